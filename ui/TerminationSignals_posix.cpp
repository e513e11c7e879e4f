#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals = {SIGTERM, SIGHUP, SIGINT};

// The end of the socket pair that the handler writes into; -1 while no object lives.
std::atomic<int> HandlerWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// Nothing here but what a signal handler may do: one byte, the signal's number, into the
// socket. When the socket is full a request is pending already, and the byte is dropped.
void OnSignal(int signalNumber) {
    const int savedErrno = errno;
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

struct TTerminationSignals::Handlers {
    int ReadEnd = -1;
    int WriteEnd = -1;
    QSocketNotifier* Notifier = nullptr;
    std::array<bool, kSignals.size()> Replaced{};
    std::array<struct sigaction, kSignals.size()> Previous{};
};

TTerminationSignals::TTerminationSignals(QObject* parent)
    : QObject(parent), Installed(std::make_unique<Handlers>()) {
    Q_ASSERT(HandlerWriteEnd.load() < 0); // one object at a time
    Handlers& h = *Installed;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        qWarning("termination signals keep their default action: %s", std::strerror(errno));
        return;
    }
    h.ReadEnd = ends[0];
    h.WriteEnd = ends[1];
    if (!MakeNonBlockingAndPrivate(h.ReadEnd) || !MakeNonBlockingAndPrivate(h.WriteEnd)) {
        qWarning("termination signals keep their default action: %s", std::strerror(errno));
        return;
    }
    HandlerWriteEnd.store(h.WriteEnd);

    h.Notifier = new QSocketNotifier(h.ReadEnd, QSocketNotifier::Read, this);
    connect(h.Notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char bytes[16];
        ssize_t got;
        bool any = false;
        while ((got = ::read(Installed->ReadEnd, bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < got; ++i)
                emit Received(bytes[i]);
            any = true;
        }
        if (any)
            QCoreApplication::quit();
    });

    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us (nohup, a background job): stays so
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        h.Replaced[i] = ::sigaction(kSignals[i], &action, &h.Previous[i]) == 0;
    }
}

TTerminationSignals::~TTerminationSignals() {
    Handlers& h = *Installed;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (h.Replaced[i])
            ::sigaction(kSignals[i], &h.Previous[i], nullptr);
    HandlerWriteEnd.store(-1);
    delete h.Notifier;
    for (int fd : {h.ReadEnd, h.WriteEnd})
        if (fd >= 0)
            ::close(fd);
}
