#pragma once

// Runs another program and waits for it: the portable part of the tests that need a second
// process.
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32_text.h"
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace testing_support {

// The exit code of `program` run with `arguments`, or -1 if it could not be started or did not
// end by itself. No argument may contain a double quote.
inline int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    std::string line = "\"" + program + "\"";
    for (const auto& argument : arguments)
        line += " \"" + argument + "\"";
    std::wstring wide = platform::win32::Widen(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return -1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool known = ::GetExitCodeProcess(process.hProcess, &code) != 0;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return known ? static_cast<int>(code) : -1;
#else
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

} // namespace testing_support
