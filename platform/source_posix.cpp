// POSIX sources: opened without blocking (a FIFO without a writer would hang the open), then
// read as poll() says, beside the termination service's self-pipe.
#include "source.h"

#include "termination.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

SourceEnd ReadSource(const std::string& fileName, std::uint64_t limit,
                     std::vector<std::uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    const bool standard = fileName == "-";
    const int fd = standard
                       ? STDIN_FILENO
                       : ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return SourceEnd::Failed;
    }
    SourceEnd end = SourceEnd::Read;
    std::uint8_t buffer[65536];
    for (;;) {
        if (TerminationSignals::Received() != 0) {
            end = SourceEnd::Interrupted;
            break;
        }
        // On Linux a FIFO opened without a writer reports nothing until one comes.
        pollfd wait[2] = {{fd, POLLIN, 0}, {TerminationSignals::Descriptor(), POLLIN, 0}};
        const int ready = ::poll(wait, wait[1].fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            reason = std::strerror(errno);
            end = SourceEnd::Failed;
            break;
        }
        if (wait[1].revents != 0 || TerminationSignals::Received() != 0) {
            end = SourceEnd::Interrupted;
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            reason = std::strerror(errno);
            end = SourceEnd::Failed;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > limit)
            break;
    }
    if (!standard)
        ::close(fd);
    return end;
}

} // namespace platform
