// programator-cli: the command-line chip programmer.
#include "cli/run.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "platform/termination.h"
#include "sim/simulated_programmer.h"

#include <cstdio>

int main(int argc, char** argv) {
    // The stop signals are caught before anything else happens and until the exit status is
    // decided, so that the status is always one that --help lists, never a signal's default
    // action; cli::Run's own object joins this one.
    platform::TerminationSignals signals;
    // The simulated programmers, offered beside the real ports.
    sim::RegisterStandardPorts();
    platform::ReportClosedPipes();
    std::ostream& out = platform::StandardOutput();
    std::ostream& err = platform::StandardError();
    cli::Console console{out, err, platform::IsTerminal(stderr), platform::TerminalColumns(stderr)};
    console.ErrTakesCursorMoves = platform::EnableCursorControl(stderr);
    console.InIsTerminal = platform::IsTerminal(stdin);
    console.OutIsTerminal = platform::IsTerminal(stdout);
    int status = cli::Run(platform::Arguments(argc, argv), console);
    // Results that went nowhere (a full disk, a closed pipe) are a failure, not a success.
    if (!out.flush() && status == cli::ExitOk) {
        err << "programator-cli: error: the output cannot be written\n";
        status = cli::ExitFile;
    }
    err.flush();
    // The status stands: a request from here on changes nothing.
    platform::TerminationSignals::HoldUntilExit();
    return status;
}
