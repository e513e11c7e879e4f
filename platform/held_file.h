#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class TFileStream;

// The reason a held file gives to a second holder: on Windows the system's sentence for a
// sharing violation, as every held file there; on POSIX words of our own, since the system has
// none for a lock that someone holds.
#ifdef _WIN32
inline constexpr const char* HeldFileInUse =
    "The process cannot access the file because it is being used by another process";
#else
inline constexpr const char* HeldFileInUse = "Another program holds it";
#endif

// A file that one holder at a time owns for as long as it lives, and replaces whole while it
// owns it (through platform::FileReplacement): the simulated chips' contents.
//
// The file is the one the name leads to: links are resolved, so two names of one file are one
// file. A file that does not exist is created empty. A second holder, in this process or
// another, is refused with HeldFileInUse as the reason.
//
// On POSIX the hold is an exclusive flock on the file itself, taken again on each new file
// before it takes the name, and checked after taking it: a holder that locked a file the name no
// longer leads to tries again. Nothing beside the file is needed, so nothing is left. On Windows,
// where a file that is open cannot be replaced, the hold is "<file>.lock" beside it (for a name
// too long for that, its start and a hash of the whole), opened without sharing, so that
// nobody else can have it open, and deleted at the release.
class HeldFile {
public:
    // Throws EFOpenError ("Cannot open file "%s". %s") or EFCreateError, with the full path.
    explicit HeldFile(const std::string& fileName);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The full path of the file held, links resolved.
    const std::string& FileName() const { return Name; }
    // The file's size; -1 when the system cannot tell.
    std::int64_t Size();
    // The first `count` bytes; throws EReadError on a short read.
    void ReadStart(void* buffer, std::int32_t count);
    // Replaces the file's contents whole; throws EFCreateError with the reason.
    void Replace(std::span<const std::uint8_t> bytes);

private:
    std::string Name;
#ifdef _WIN32
    std::unique_ptr<TFileStream> Lock;
#else
    int Fd = -1;
#endif
};

} // namespace platform
