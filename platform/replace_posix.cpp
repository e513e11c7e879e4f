// POSIX file replacement: a new file in the target's folder, nameless until complete where
// Linux's O_TMPFILE is there, locked while we write it, renamed over the target.
#include "replace.h"

#include "files.h"
#include "termination.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Reason(int code) {
    return std::strerror(code);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a temporary name keeps of the base name: all of it where ".NAME.NNNNNN.part" fits the
// folder's limit for one name, else as much as fits. Two long names that begin alike share it,
// which does no harm: the digits tell their files apart, and only files nobody holds are ever
// taken for a dead writer's.
std::string TemporaryStem(const std::string& folder, const std::string& base) {
    constexpr std::size_t added = 13; // ".", ".NNNNNN", ".part"
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t most =
        limit > 0 ? std::min(static_cast<std::size_t>(limit), NameLimit) : NameLimit;
    return NameStart(base, most > added ? most - added : 0);
}

// ".STEM.NNNNNN.part" for the stem of a base name.
bool IsOurTemporary(const std::string& entry, const std::string& stem) {
    const std::string head = "." + stem + ".";
    const std::string tail = ".part";
    if (entry.size() != head.size() + 6 + tail.size() || !entry.starts_with(head) ||
        !entry.ends_with(tail))
        return false;
    for (std::size_t i = head.size(); i < head.size() + 6; ++i)
        if (entry[i] < '0' || entry[i] > '9')
            return false;
    return true;
}

std::string TemporaryName(const std::string& folder, const std::string& stem) {
    static std::random_device random;
    std::string digits = std::to_string(random() % 1000000);
    digits.insert(0, 6 - digits.size(), '0');
    return folder + "/." + stem + "." + digits + ".part";
}

// Removes what a writer that died left: temporary files of our naming that nobody holds (a live
// writer locks its file from the moment it exists).
void RemoveStaleTemporaries(const std::string& folder, const std::string& stem) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsOurTemporary(name, stem))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, int& code) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

FileReplacement::~FileReplacement() {
    Discard();
}

void FileReplacement::Discard() {
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
    if (!Temporary.empty())
        ::unlink(Temporary.c_str());
    Temporary.clear();
}

int FileReplacement::Release() {
    const int fd = Fd;
    Fd = -1;
    return fd;
}

std::optional<std::string> FileReplacement::Prepare(const std::string& fileName) {
    Discard();
    Direct = false;
    Final = fileName;
    if (fileName.empty())
        return Reason(ENOENT);
    struct stat st {};
    bool exists = ::stat(fileName.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A device, a FIFO or a socket, or a link to one: written in place, under the name as
        // given, since a name such as /proc/self/fd/1 leads somewhere that has no path.
        Direct = true;
        int fd;
        if (S_ISFIFO(st.st_mode)) {
            // A FIFO opens for writing once it has a reader. Waited for here without blocking in
            // open(), which a signal's handler would only restart: a termination request ends
            // the wait.
            while ((fd = ::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                   errno == ENXIO) {
                if (TerminationSignals::Received() != 0)
                    return std::string(Interrupted);
                pollfd stop{TerminationSignals::Descriptor(), POLLIN, 0};
                ::poll(&stop, stop.fd >= 0 ? 1 : 0, 20);
            }
            if (fd >= 0)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        } else {
            do
                fd = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            while (fd < 0 && errno == EINTR);
        }
        if (fd < 0)
            return Reason(errno);
        Fd = fd;
        return std::nullopt;
    }
    struct stat link {};
    if (::lstat(fileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The file at the end of the link gets the data; a link to nothing stays as it is.
        char resolved[PATH_MAX];
        if (!exists || !::realpath(fileName.c_str(), resolved))
            return errno == ENOENT ? std::string("the link leads to no file") : Reason(errno);
        Final = resolved;
    } else if (!exists && errno != ENOENT) {
        return Reason(errno);
    }
    if (exists && S_ISDIR(st.st_mode))
        return Reason(EISDIR);
    const std::string folder = FolderOf(Final);
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        return "there is no folder '" + folder + "'";
    const std::string stem = TemporaryStem(folder, BaseOf(Final));
    RemoveStaleTemporaries(folder, stem);
#ifdef O_TMPFILE
    Fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return Reason(errno);
#endif
    for (int attempt = 0; Fd < 0 && attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(folder, stem);
        Fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Fd >= 0)
            Temporary = candidate;
        else if (errno != EEXIST)
            return Reason(errno);
    }
    if (Fd < 0)
        return "no free name for the temporary file";
    ::flock(Fd, LOCK_EX | LOCK_NB); // ours alone: no other Prepare takes it for a dead one's
    if (exists) {
        // The file being replaced keeps who owns it and who may read and write it.
        struct stat now {};
        if (::fstat(Fd, &now) == 0 && (now.st_uid != st.st_uid || now.st_gid != st.st_gid))
            [[maybe_unused]]
            const int owned = ::fchown(Fd, st.st_uid, st.st_gid);
        ::fchmod(Fd, st.st_mode & 07777);
    }
    return std::nullopt;
}

std::optional<std::string> FileReplacement::PrepareStandardOutput() {
    Discard();
    Direct = true;
    Final.assign(1, '-'); // not = "-": GCC 12 at -O3 warns of an overlap there
    Fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (Fd < 0)
        return Reason(errno);
    return std::nullopt;
}

std::optional<std::string> FileReplacement::Commit(std::span<const std::uint8_t> bytes) {
    if (Fd < 0)
        return Reason(EBADF);
    int code = 0;
    if (!WriteAll(Fd, bytes, code)) {
        Discard();
        return Reason(code);
    }
    if (Direct)
        return std::nullopt;
    if (::fsync(Fd) != 0) {
        code = errno;
        Discard();
        return Reason(code);
    }
    const std::string folder = FolderOf(Final);
    const std::string stem = TemporaryStem(folder, BaseOf(Final));
    if (Temporary.empty()) {
        // A nameless file gets a temporary name first: a link cannot be made over a file.
        const std::string self = "/proc/self/fd/" + std::to_string(Fd);
        for (int attempt = 0; Temporary.empty() && attempt < 100; ++attempt) {
            const std::string candidate = TemporaryName(folder, stem);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                Temporary = candidate;
            else if (errno != EEXIST) {
                code = errno;
                Discard();
                return Reason(code);
            }
        }
        if (Temporary.empty()) {
            Discard();
            return "no free name for the temporary file";
        }
    }
    if (::rename(Temporary.c_str(), Final.c_str()) != 0) {
        code = errno;
        Discard();
        return Reason(code);
    }
    Temporary.clear();
    return std::nullopt;
}

} // namespace platform
