// POSIX: the hold is a flock on the file itself.
#include "held_file.h"

#include "exceptions.h"
#include "files.h"
#include "replace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Reason(int code) {
    return code == EWOULDBLOCK ? HeldFileInUse : std::strerror(code);
}

// The file a name leads to: a link resolved, else the full path by name.
std::string Resolve(const std::string& fileName) {
    struct stat link {};
    if (::lstat(fileName.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return ExpandFileName(fileName);
    char resolved[PATH_MAX];
    if (!::realpath(fileName.c_str(), resolved))
        ThrowFileError(FileMode::OpenReadWrite, ExpandFileName(fileName),
                       errno == ENOENT ? "The link leads to no file" : Reason(errno));
    return resolved;
}

bool SameFile(int fd, const std::string& name) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

HeldFile::HeldFile(const std::string& fileName) : Name(Resolve(fileName)) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat st {};
        if (::stat(Name.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                ThrowFileError(FileMode::OpenReadWrite, Name, "It is a folder");
            if (!S_ISREG(st.st_mode))
                ThrowFileError(FileMode::OpenReadWrite, Name, "It is not a regular file");
        }
        // Created without emptying: a racer that creates it too opens the same file.
        const int fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            ThrowFileError(FileMode::OpenReadWrite, Name, Reason(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            ThrowFileError(FileMode::OpenReadWrite, Name, Reason(code));
        }
        if (SameFile(fd, Name)) {
            Fd = fd;
            return;
        }
        ::close(fd); // replaced meanwhile by its holder: the name leads to a newer file now
    }
    ThrowFileError(FileMode::OpenReadWrite, Name, HeldFileInUse);
}

HeldFile::~HeldFile() {
    if (Fd >= 0)
        ::close(Fd);
}

std::int64_t HeldFile::Size() {
    struct stat st {};
    return ::fstat(Fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

void HeldFile::ReadStart(void* buffer, std::int32_t count) {
    auto* at = static_cast<char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(Fd, at + done, static_cast<size_t>(count - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EReadError("Stream read error");
        done += static_cast<std::int32_t>(n);
    }
}

void HeldFile::Replace(std::span<const std::uint8_t> bytes) {
    FileReplacement file;
    if (auto reason = file.Prepare(Name))
        ThrowFileError(FileMode::CreateReadWrite, Name, *reason);
    // The new file is locked from the moment it exists (FileReplacement locks it): when it
    // takes the name, it is held already.
    if (auto reason = file.Commit(bytes))
        ThrowFileError(FileMode::CreateReadWrite, Name, *reason);
    const int fresh = file.Release();
    if (fresh >= 0) {
        ::close(Fd);
        Fd = fresh;
    }
}

} // namespace platform
