#pragma once

// What went wrong above the port, as a value: a kind that decides the exit status, the cause's name
// and which of two results is worse, and the text that says it.

#include <string>

namespace platform {

enum class ErrorKind {
    None,        // nothing went wrong
    Usage,       // the request cannot run as given; nothing was touched
    File,        // a file cannot be read, written or understood
    Port,        // the port cannot be opened, or its cable cannot carry the bus
    Bus,         // a bus line is stuck, or the port stopped working
    NoChip,      // no chip answers, or it refuses a byte
    Differs,     // the verify found differences
    Interrupted, // a stop was asked for; the bus was left idle
};

struct Error {
    ErrorKind What = ErrorKind::None;
    std::string Text;
    explicit operator bool() const { return What != ErrorKind::None; }
};

// The exit status of a result of this kind; an interrupt by the stop signal `signal` (0: none
// known) gives 128 + its number, as a shell reports a process it ended.
int ExitStatus(ErrorKind kind, int signal = 0);

// The cause's name for machines: "ok", "usage", "file", "port", "bus", "no-chip", "differs",
// "interrupted".
const char* CauseName(ErrorKind kind);

// Of two kinds, the one that says more is wrong: an interrupt, a port or bus fault, a file
// error, a chip that does not answer, a verify that found differences, a usage error, in that
// order.
ErrorKind Worse(ErrorKind a, ErrorKind b);

// The same order on exit statuses (a status 128 and above is an interrupt).
int WorseStatus(int a, int b);

} // namespace platform
