#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// How a file stream opens its file. Every mode denies sharing: while the stream lives, no other
// open of the file that asks for the same (a stream of ours in this process, or another program
// that locks the file) succeeds. On Windows that is the share mode 0 of CreateFile; on POSIX an
// exclusive flock, which every stream of ours takes.
enum class FileMode {
    OpenRead,        // an existing file, for reading
    CreateReadWrite, // created, or emptied if it exists, for reading and writing
    OpenReadWrite,   // an existing file, for reading and writing
};

// A file stream of the framework: it throws EFOpenError ("Cannot open file "%s". %s") or, for
// FileMode::CreateReadWrite, EFCreateError ("Cannot create file "%s". %s"), with the file's full
// path and the system's reason in words, when the file cannot be had; and EReadError ("Stream
// read error") from ReadBuffer on a short read. Nothing else throws. The file closes with the
// stream.
class TFileStream {
public:
    TFileStream(const std::string& fileName, FileMode mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // The full path the stream was opened under.
    const std::string& FileName() const { return Name; }

    void SeekToStart();
    // The file's size as it is now, asked of the system at each call; -1 if the system cannot
    // tell.
    std::int64_t Size();
    // Reads exactly `count` bytes at the current position, or throws EReadError.
    void ReadBuffer(void* buffer, std::int32_t count);
    // Writes up to `count` bytes at the current position; returns how many were written (0 on
    // any failure).
    std::int32_t Write(const void* buffer, std::int32_t count);

private:
    std::string Name;
#ifdef _WIN32
    void* Handle = nullptr;
#else
    int Fd = -1;
#endif
};

// True when `fileName` names an existing file of stored bytes: a folder, a device, a FIFO, a
// socket or a file the system generates when read (/proc, /sys) is no file here.
bool FileExists(const std::string& fileName);

// A file of records the program keeps (a counter, a log), read or appended to without waiting
// on anything: the name must lead to a regular file. A FIFO, a device or a folder is refused
// before it is opened where the system tells so (a look, not an open), and again from the
// descriptor after an open that cannot wait (a FIFO without a writer, a terminal). Each returns
// the reason, for a message line after a colon ("it is not a regular file", "no such file or
// directory"), or nothing.
std::optional<std::string> ReadRegularFile(const std::string& fileName, std::string& contents);
// Appends `bytes`, creating the file when it is missing (so "" only makes sure it is there and
// writable).
std::optional<std::string> AppendToRegularFile(const std::string& fileName, std::string_view bytes);

// Deletes the file; true when it is gone. A file that a stream holds is left alone, on every
// system (Windows refuses to delete it, and on POSIX we refuse the same).
bool RemoveFile(const std::string& fileName);

#ifdef _WIN32
// True when the name leads into Windows' device namespace (NUL, CON, COM1, \\.\pipe\...): found
// from the text alone, since opening a device to ask would already act on it.
bool NamesADevice(const std::string& fileName);
#endif

// The full path of `fileName`: a relative path is taken against the current folder, "." and
// ".." are resolved by name (links are not followed), and repeated separators are merged.
std::string ExpandFileName(const std::string& fileName);

// The longest leading part of a name in UTF-8 that takes at most `bytes` bytes, never cut
// inside a character: what names made from a file's name (its temporary files, its lock) keep
// of it, so that they stay within the system's limit for one name.
std::string NameStart(const std::string& name, std::size_t bytes);

// The system's limit for one name (NAME_MAX), in bytes of UTF-8 on every system: Windows counts
// 255 UTF-16 units, which never take fewer bytes.
inline constexpr std::size_t NameLimit = 255;

// The reason text for a file that someone else holds, the sentence Windows gives for a sharing
// violation (without its full stop, which the error box adds).
inline constexpr const char* FileInUseReason =
    "The process cannot access the file because it is being used by another process";

// Throws the stream's error for a file that cannot be had in `mode`: EFCreateError ("Cannot
// create file "%s". %s") for FileMode::CreateReadWrite, EFOpenError ("Cannot open file "%s".
// %s") otherwise. For the systems' back ends.
[[noreturn]] void ThrowFileError(FileMode mode, const std::string& fullName,
                                 const std::string& reason);

// The system's reason in such an error, for a message line that goes on after a colon: "Cannot
// create file "/a/b". No such file or directory" gives "no such file or directory".
std::string FileErrorReason(const std::string& error);

} // namespace platform
