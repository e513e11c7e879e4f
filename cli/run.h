#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

inline constexpr int ExitOk = 0;
inline constexpr int ExitDiffers = 1;       // verify found differences
inline constexpr int ExitUsage = 2;         // bad arguments; nothing was touched
inline constexpr int ExitBus = 3;           // the port cannot be opened, or a bus line is stuck
inline constexpr int ExitNoChip = 4;        // no chip answers, or it refuses a byte
inline constexpr int ExitFile = 5;          // a file cannot be read, written or understood
inline constexpr int ExitInterrupted = 130; // Ctrl-C; another stop signal gives 128 + its number

// The exit status after the stop signal `signal`, as a shell reports a process it ended.
constexpr int InterruptExit(int signal) {
    return signal > 0 ? 128 + signal : ExitInterrupted;
}

// Where the program writes: results on Out, errors and the progress line on Err. The progress
// line is drawn only when Err is a terminal.
struct Console {
    std::ostream& Out;
    std::ostream& Err;
    bool ErrIsTerminal = false;
    // The terminal's width for the progress line; 0 when unknown (80 is taken).
    int Columns = 0;
    // --repeat's wait between two looks for a chip (100 ms when empty); a test's seam that moves
    // a manual clock and takes a chip out or puts one in, and ends the run by returning false
    // (a user ends it with Ctrl-C).
    std::function<bool()> Pause = {};
    // Where the progress line goes, drawn whatever ErrIsTerminal says (one port among several).
    std::ostream* ProgressTo = nullptr;
    // Err's terminal redraws lines above the last (the progress lines of several ports).
    bool ErrTakesCursorMoves = false;
    // Standard input is a terminal: "write -" says how to end what is typed there.
    bool InIsTerminal = false;
    // Standard output is a terminal: read takes no raw bytes there.
    bool OutIsTerminal = false;
};

// The whole program for the arguments after its name; returns the exit status. Bad arguments
// and bad files are found before any port is opened. SIGINT (Ctrl-C), SIGTERM and SIGHUP are
// caught while it runs: the current page's write cycle finishes, the bus is left idle and the
// port released.
int Run(const std::vector<std::string>& args, Console& console);

} // namespace cli
