// Windows termination requests: a console's control events, through SetConsoleCtrlHandler. A
// program without a console (the window) receives none; its session's end comes as a message.
#include "termination.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace platform {

namespace {

std::atomic<int> First{0};

BOOL WINAPI OnControl(DWORD event) {
    int signalNumber = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signalNumber = SIGINT;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signalNumber = SIGTERM;
        break;
    default:
        return FALSE;
    }
    int none = 0;
    First.compare_exchange_strong(none, signalNumber);
    return TRUE; // handled: the program ends by itself, having left the chip as it should
}

} // namespace

TerminationSignals::TerminationSignals() {
    First.store(0);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

TerminationSignals::~TerminationSignals() {
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    First.store(0);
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
