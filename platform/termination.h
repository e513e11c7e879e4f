#pragma once

namespace platform {

// The operating system's requests to end the program, caught for the life of the object: on
// POSIX the signals SIGINT (Ctrl-C), SIGTERM (kill, a shutdown) and SIGHUP (the terminal
// closed); on Windows a console's Ctrl-C, Ctrl-Break and close, as SIGINT, SIGINT and SIGTERM. A
// signal that was ignored when the program started (nohup, a background job) stays ignored. The
// handlers restart the system calls they interrupt; a program that waits watches Descriptor().
//
// Objects nest (made and gone on one thread): one made while another lives joins it, keeps
// what was received, and leaves the handlers in place when it goes; the previous handlers come
// back when the outermost goes. A program makes one first thing in main(), so that no request
// can end it by the default action before its own code decides; the work within it may make
// its own.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The program's exit status is decided: from now until the process ends, a request neither
    // ends it nor is seen (on POSIX the signals are blocked, and those pending die with the
    // process; on Windows they are ignored), whatever the objects do when they go. Called on the
    // main thread once no other thread runs.
    static void HoldUntilExit();

    // The first request's signal number; 0 while there was none (or no object lives).
    static int Received();

    // POSIX: the reading end of the handler's self-pipe, readable once a request has come, with
    // one byte (the signal's number) for each; a wait that polls it beside what it waits for ends
    // at the request. -1 where there is none (Windows, or no object lives).
    static int Descriptor();

    // Takes the bytes waiting in the self-pipe: the signal numbers received since the last call,
    // up to `room` of them into `numbers`; returns how many.
    static int Drain(int* numbers, int room);
};

} // namespace platform
