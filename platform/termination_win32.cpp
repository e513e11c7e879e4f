// Windows termination requests: the C runtime's signals SIGINT (a console's Ctrl-C, which the
// runtime turns into it, or raise), SIGBREAK (Ctrl-Break, taken as SIGINT) and SIGTERM (raise),
// and the console's close, log-off and shutdown events, taken as SIGTERM. A program without a
// console (the window) receives no console event; its session's end comes as a message.
#include "termination.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <csignal>

namespace platform {

namespace {

std::atomic<int> First{0};

void Record(int signalNumber) {
    int none = 0;
    First.compare_exchange_strong(none, signalNumber);
}

extern "C" void OnSignal(int signalNumber) {
    Record(signalNumber == SIGBREAK ? SIGINT : signalNumber);
    // The runtime puts the default back before calling a handler: a second one must still be
    // caught.
    std::signal(signalNumber, OnSignal);
}

BOOL WINAPI OnClose(DWORD event) {
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE; // Ctrl-C and Ctrl-Break: the runtime's, which raises SIGINT and SIGBREAK
    Record(SIGTERM);
    return TRUE;
}

constexpr std::array kSignals = {SIGINT, SIGBREAK, SIGTERM};
std::array<void (*)(int), kSignals.size()> Previous{};

// The objects alive, nested; only the outermost installs and restores the handlers.
std::atomic<int> Depth{0};
// HoldUntilExit was called: the requests stay ignored, whatever goes.
std::atomic<bool> Held{false};

BOOL WINAPI IgnoreAll(DWORD) {
    return TRUE;
}

} // namespace

TerminationSignals::TerminationSignals() {
    if (Depth.fetch_add(1) > 0)
        return; // within another: its handlers and what it received stay
    First.store(0);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        Previous[i] = std::signal(kSignals[i], OnSignal);
        // The runtime cannot ask without setting: one that was ignored is ignored again at once.
        if (Previous[i] == SIG_IGN)
            std::signal(kSignals[i], SIG_IGN);
    }
    ::SetConsoleCtrlHandler(OnClose, TRUE);
}

TerminationSignals::~TerminationSignals() {
    if (Depth.fetch_sub(1) > 1 || Held.load())
        return;
    ::SetConsoleCtrlHandler(OnClose, FALSE);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        std::signal(kSignals[i], Previous[i] == SIG_ERR ? SIG_DFL : Previous[i]);
    First.store(0);
}

void TerminationSignals::HoldUntilExit() {
    Held.store(true);
    for (int signalNumber : kSignals)
        std::signal(signalNumber, SIG_IGN);
    // Handlers run last-installed first: this one takes every console event from now on.
    ::SetConsoleCtrlHandler(IgnoreAll, TRUE);
}

int TerminationSignals::Received() {
    return First.load();
}

int TerminationSignals::Descriptor() {
    return -1;
}

int TerminationSignals::Drain(int*, int) {
    return 0;
}

} // namespace platform
