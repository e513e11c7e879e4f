#pragma once

#include <string>

namespace platform {

// The full path of the running executable (UTF-8): /proc/self/exe on Linux, GetModuleFileName
// on Windows. Empty if the system cannot tell.
std::string ExecutablePath();

// The folder of the running executable, with its trailing separator.
std::string ExecutableFolder();

// The part of `path` up to and including its last separator ("/", and on Windows also "\" and
// the ":" of a drive); empty when there is none.
std::string ExtractFilePath(const std::string& path);

} // namespace platform
