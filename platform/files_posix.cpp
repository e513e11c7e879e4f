// POSIX file streams. Sharing is denied with an exclusive, non-blocking flock on every stream, so
// two streams of ours on one file exclude each other whether they live in one process or in
// two, and so does any other program that locks the file.
#include "files.h"

#include "exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string Reason(int code) {
    if (code == EWOULDBLOCK)
        return FileInUseReason;
    return std::strerror(code);
}

[[noreturn]] void Fail(FileMode mode, const std::string& fullName, int code) {
    ThrowFileError(mode, fullName, Reason(code));
}

// Opens without blocking (a FIFO without a writer would otherwise hang the open), then lets the
// descriptor block again like any file.
int OpenDescriptor(const std::string& name, int flags) {
    int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) {
        int status = ::fcntl(fd, F_GETFL);
        if (status != -1)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, FileMode mode)
    : Name(ExpandFileName(fileName)) {
    const int flags = mode == FileMode::OpenRead          ? O_RDONLY
                      : mode == FileMode::CreateReadWrite ? O_RDWR | O_CREAT
                                                          : O_RDWR;
    // No O_TRUNC: a file that another stream holds must not be emptied, so the lock comes first
    // and the truncation after it.
    Fd = OpenDescriptor(Name, flags);
    if (Fd < 0)
        Fail(mode, Name, errno);
    int code = 0;
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        code = errno;
    else if (S_ISDIR(st.st_mode))
        code = EISDIR; // a folder opened read-only is no file to stream
    else if (::flock(Fd, LOCK_EX | LOCK_NB) != 0)
        code = errno;
    else if (mode == FileMode::CreateReadWrite && ::ftruncate(Fd, 0) != 0)
        code = errno;
    if (code != 0) {
        ::close(Fd);
        Fd = -1;
        Fail(mode, Name, code);
    }
}

TFileStream::~TFileStream() {
    if (Fd >= 0)
        ::close(Fd); // releases the lock
}

void TFileStream::SeekToStart() {
    ::lseek(Fd, 0, SEEK_SET);
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(Fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::ReadBuffer(void* buffer, std::int32_t count) {
    auto* at = static_cast<char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(Fd, at + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EReadError("Stream read error");
        done += static_cast<std::int32_t>(n);
    }
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    const auto* at = static_cast<const char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(Fd, at + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

bool FileExists(const std::string& fileName) {
    // Only a regular file (or a link to one) counts. A FIFO or a device such as /dev/zero has no
    // size to upload, so a run would write nothing and then find the empty read-back "equal".
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_size != 0)
        return true;
    // The same holds for the files the kernel makes up on reading (/proc, /sys): regular, of
    // size 0, yet with text to read. A stored empty file reads nothing.
    int fd = OpenDescriptor(fileName, O_RDONLY);
    if (fd < 0)
        return true; // it exists; opening it will say why it cannot be read
    char byte = 0;
    ssize_t n = 0;
    do
        n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n <= 0;
}

namespace {

// What a name leads to when it is no regular file, as a reason; nothing for a regular file.
std::optional<std::string> NotRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return std::nullopt;
    return std::string(S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
}

// A descriptor of the regular file, opened so that the open never waits; -1 with the reason.
int OpenRegular(const std::string& fileName, int flags, std::string& why) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0)
        if (auto reason = NotRegular(st)) {
            why = *reason;
            return -1;
        }
    const int fd = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        why = FileErrorReason(std::strerror(errno));
        return -1;
    }
    // Replaced by something else since the look: the descriptor tells.
    if (::fstat(fd, &st) != 0 || NotRegular(st)) {
        why = NotRegular(st).value_or(FileErrorReason(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<std::string> ReadRegularFile(const std::string& fileName, std::string& contents) {
    std::string why;
    const int fd = OpenRegular(fileName, O_RDONLY, why);
    if (fd < 0)
        return why;
    contents.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = FileErrorReason(std::strerror(errno));
            ::close(fd);
            return why;
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> AppendToRegularFile(const std::string& fileName,
                                               std::string_view bytes) {
    std::string why;
    const int fd = OpenRegular(fileName, O_WRONLY | O_APPEND | O_CREAT, why);
    if (fd < 0)
        return why;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? FileErrorReason(std::strerror(errno)) : "nothing could be written";
            ::close(fd);
            return why;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return FileErrorReason(std::strerror(errno));
    return std::nullopt;
}

bool RemoveFile(const std::string& fileName) {
    // A file held by a stream cannot be deleted on Windows; here its lock tells us that it is
    // held, and we leave it in place the same way. When the file cannot even be opened to ask,
    // the deletion goes ahead as the folder's permissions allow.
    int fd = OpenDescriptor(fileName, O_RDONLY);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return false;
    }
    const bool removed = ::unlink(fileName.c_str()) == 0;
    if (fd >= 0)
        ::close(fd);
    return removed;
}

std::string ExpandFileName(const std::string& fileName) {
    std::string path = fileName;
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(4096);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE)
            cwd.resize(cwd.size() * 2);
        path = std::string(cwd.data()) + "/" + path;
    }
    // Resolve "." and ".." by name; a ".." at the root stays at the root.
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos)
            next = path.size();
        std::string part = path.substr(at, next - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::string full;
    for (const auto& part : parts)
        full += "/" + part;
    if (full.empty() || (!path.empty() && path.back() == '/'))
        full += "/";
    return full;
}

} // namespace platform
