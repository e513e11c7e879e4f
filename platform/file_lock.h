#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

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
