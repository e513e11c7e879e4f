// programator-cli: the command-line chip programmer.
#include "cli/run.h"
#include "platform/terminal.h"
#include "sim/simulated_programmer.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    // The simulated programmers, offered beside the real ports.
    sim::RegisterStandardPorts();
    cli::Console console{std::cout, std::cerr, platform::IsTerminal(stderr)};
    console.ErrTakesCursorMoves = platform::EnableCursorControl(stderr);
    const int status = cli::Run(std::vector<std::string>(argv + 1, argv + argc), console);
    std::cout.flush();
    return status;
}
