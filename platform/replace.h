#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// A file written whole, or not at all, under the name the user gave.
//
// - A name that exists and is no regular file (a device, a FIFO, a socket, a link that leads to
//   one, /proc/self/fd/N, on Windows a device name such as NUL) is opened and written in place:
//   nothing is ever renamed over it.
// - A regular file, or a name that does not exist yet, gets its data in a new file in the same
//   folder, which takes the name only at Commit, so that the name holds the old contents or the
//   new ones, never a part. The new file keeps the old one's permissions.
// - A link keeps leading to the file that gets the data: the file at the end of the link is the
//   one replaced. A link that leads nowhere, or round in a circle, is refused, never replaced.
// - Nothing of ours remains when the process dies before Commit: where the system has them the
//   new file has no name until it is complete (Linux's O_TMPFILE), and every Prepare removes the
//   temporary files of our naming (".NAME.NNNNNN.part", NAME cut short where the whole would
//   not fit the system's limit for one name) that no live writer holds.
//
// The reasons returned are the system's words, without the file's name.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement(); // an uncommitted new file goes
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Readies the file for writing: everything that can be known before the data exists is
    // found here (an empty name, a folder, a missing folder, a folder that cannot be written,
    // a broken link, a device that cannot be opened). Opening a FIFO waits for its reader; a
    // termination request (TerminationSignals) ends that wait with the reason Interrupted.
    std::optional<std::string> Prepare(const std::string& fileName);

    // The reason Prepare gives when a termination request ended its wait.
    static constexpr const char* Interrupted = "interrupted while waiting for a reader";

    // Readies standard output instead of a file: written in place, like a device.
    std::optional<std::string> PrepareStandardOutput();

    // Writes the bytes and makes them the file's; the new file is gone on failure.
    std::optional<std::string> Commit(std::span<const std::uint8_t> bytes);

    // The file is written in place, not replaced.
    bool InPlace() const { return Direct; }
    // The file that gets the data: the name given, or where its link leads.
    const std::string& Destination() const { return Final; }

#ifndef _WIN32
    // The descriptor of the file being written (the new one, or the device), -1 before Prepare.
    // Holders that lock their file lock this one before it takes the name.
    int Descriptor() const {
        return Fd;
    }
    // Gives up the descriptor after a successful Commit: the caller closes it.
    int Release();
#endif

private:
    void Discard();

    std::string Final;
    std::string Temporary; // the new file's name while it has one
    bool Direct = false;
#ifdef _WIN32
    void* Handle = nullptr;
    bool Borrowed = false; // standard output's handle, which stays open
#else
    int Fd = -1;
#endif
};

} // namespace platform
