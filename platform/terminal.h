#pragma once

#include <cstdio>

namespace platform {

// True when `stream` goes to a terminal (a console window on Windows), not a file or a pipe.
bool IsTerminal(std::FILE* stream);

} // namespace platform
