#pragma once

#include <cstdio>

namespace platform {

// True when `stream` goes to a terminal (a console window on Windows), not a file or a pipe.
bool IsTerminal(std::FILE* stream);

// Makes the terminal behind `stream` take the ANSI cursor movements (ESC [ n F, ESC [ J, ESC [ K)
// that redraw several lines in place; false when it cannot (no terminal, or a Windows console
// without virtual terminal processing). POSIX terminals take them as they are.
bool EnableCursorControl(std::FILE* stream);
// The width in columns of the terminal `stream` goes to; 0 when it is none or cannot tell.
int TerminalColumns(std::FILE* stream);

} // namespace platform
