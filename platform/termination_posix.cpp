// POSIX termination signals: sigaction handlers that write the signal's number into a self-pipe
// (a socket pair), so that an event loop or a poll() wakes up, and remember the first one.
#include "termination.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array kSignals = {SIGTERM, SIGHUP, SIGINT};

// The end of the socket pair that the handler writes into; -1 while no object lives.
std::atomic<int> HandlerWriteEnd{-1};
std::atomic<int> ReadEnd{-1};
std::atomic<int> First{0};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// The objects alive, nested; only the outermost installs and restores the handlers.
std::atomic<int> Depth{0};

std::array<bool, kSignals.size()> Replaced{};
std::array<struct sigaction, kSignals.size()> Previous{};

// Nothing here but what a signal handler may do: remember the first signal, and one byte, its
// number, into the socket. When the socket is full a request is pending already, and the byte
// is dropped.
void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    int none = 0;
    First.compare_exchange_strong(none, signalNumber, std::memory_order_relaxed);
    const auto byte = static_cast<unsigned char>(signalNumber);
    const int fd = HandlerWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool MakeNonBlockingAndPrivate(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

TerminationSignals::TerminationSignals() {
    if (Depth.fetch_add(1) > 0)
        return; // within another: its handlers and what it received stay
    First.store(0);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
        if (MakeNonBlockingAndPrivate(ends[0]) && MakeNonBlockingAndPrivate(ends[1])) {
            ReadEnd.store(ends[0]);
            HandlerWriteEnd.store(ends[1]);
        } else {
            ::close(ends[0]);
            ::close(ends[1]);
        }
    }
    // Without the pipe the handlers still record the request; only a wait cannot watch it.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        Replaced[i] = false;
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us: stays so, and is never caught meanwhile
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        Replaced[i] = ::sigaction(kSignals[i], &action, &Previous[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    if (Depth.fetch_sub(1) > 1)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (Replaced[i])
            ::sigaction(kSignals[i], &Previous[i], nullptr);
    const int write = HandlerWriteEnd.exchange(-1);
    const int read = ReadEnd.exchange(-1);
    for (int fd : {read, write})
        if (fd >= 0)
            ::close(fd);
    First.store(0);
}

void TerminationSignals::HoldUntilExit() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kSignals)
        sigaddset(&held, signalNumber);
    ::sigprocmask(SIG_BLOCK, &held, nullptr);
}

int TerminationSignals::Received() {
    return First.load();
}

int TerminationSignals::Descriptor() {
    return ReadEnd.load();
}

int TerminationSignals::Drain(int* numbers, int room) {
    const int fd = ReadEnd.load();
    int count = 0;
    unsigned char byte = 0;
    while (fd >= 0 && count < room && ::read(fd, &byte, 1) == 1)
        numbers[count++] = byte;
    return count;
}

} // namespace platform
