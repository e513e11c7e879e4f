#pragma once

// The reason text the platform layer gives for a system error: what a test expects after
// "Cannot open file "...". ". The test names the error by its code on each system, so it
// compares codes whatever words the system has for them.
//
//     SYSTEM_REASON(ENOENT, ERROR_PATH_NOT_FOUND)
#ifdef _WIN32
#include "platform/win32_text.h"
#define SYSTEM_REASON(posixCode, win32Code) (platform::win32::ErrorText(win32Code))
#else
#include <cerrno>
#include <cstring>
#include <string>
#define SYSTEM_REASON(posixCode, win32Code) (std::string(std::strerror(posixCode)))
#endif
