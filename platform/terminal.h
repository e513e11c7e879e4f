#pragma once

#include <cstdio>

namespace platform {

// True when `stream` goes to a terminal (a console window on Windows), not a file or a pipe.
bool IsTerminal(std::FILE* stream);

// The width in columns of the terminal `stream` goes to; 0 when it is none or cannot tell.
int TerminalColumns(std::FILE* stream);

} // namespace platform
