#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace platform {

// The program's arguments after its name, as UTF-8 text. On Windows they are taken as UTF-16
// from the system (GetCommandLineW), since the narrow ones are in the code page, which cannot
// spell every name ("čip.bin" would come as "cip.bin"); elsewhere as given.
std::vector<std::string> Arguments(int argc, char** argv);

// Standard output and error for UTF-8 text. On a Windows console the text is written as UTF-16
// (WriteConsoleW), so that every character shows; to a pipe or a file, and on POSIX, byte for
// byte. Line-buffered.
std::ostream& StandardOutput();
std::ostream& StandardError();

// True when `fileName` leads to the file that standard output writes to: /dev/stdout,
// /proc/self/fd/1, or the file or pipe it was redirected to.
bool IsStandardOutput(const std::string& fileName);

// A reader that closes its end of a pipe (`| head -1`) makes each later write fail (EPIPE)
// instead of ending the program with SIGPIPE, so that the program can say that its output
// cannot be written. Nothing to do on Windows, which has no such signal.
void ReportClosedPipes();

} // namespace platform
