#pragma once

#include <string>

namespace platform {

// The full path of the running executable (UTF-8): /proc/self/exe on Linux, GetModuleFileName
// on Windows. Empty if the system cannot tell.
std::string ExecutablePath();

// The folder of the running executable, with its trailing separator.
std::string ExecutableFolder();

// The user's data folder for the program `name`, with its trailing separator: on Windows
// %LOCALAPPDATA%\name; elsewhere $XDG_DATA_HOME/name, or ~/.local/share/name where
// XDG_DATA_HOME is unset, empty or not an absolute path. Empty when the system names no home.
std::string UserDataFolder(const std::string& name);

// True when this process may create files in `folder`.
bool FolderWritable(const std::string& folder);

// `folder` (with its trailing separator) when this process may create files in it; otherwise the
// user's data folder for `name`, made with its parents if missing. An installed program's
// folder is the system's, so its files go where the user keeps such files. `folder` again when
// there is no user data folder either, so that the error then names the program's own place.
std::string WritableFolderOr(const std::string& folder, const std::string& name);

// The part of `path` up to and including its last separator ("/", and on Windows also "\" and
// the ":" of a drive); empty when there is none.
std::string ExtractFilePath(const std::string& path);

} // namespace platform
