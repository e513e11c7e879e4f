#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// What a file the program keeps its records in (the counter file, the log, their locks) is when
// it is no regular file, as words after its name: "is a FIFO (a named pipe)", "leads to a
// device" (through a link), "is a folder"; nothing for a regular file or a name that leads to
// nothing yet. Looked at, never opened: opening a FIFO waits, opening a device acts on it.
std::optional<std::string> NotARegularFile(const std::filesystem::path& path);

// A file that a process holds alone while the object lives, among threads and programs alike:
// `path` + ".lock", which stays on disk. Waits while someone else holds it.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Why the lock could not be had (after 30 s of trying, or the folder is not writable).
    const std::optional<std::string>& Problem() const { return Why; }

private:
    struct Held;
    Held* Hold = nullptr;
    std::optional<std::string> Why;
};

} // namespace platform
