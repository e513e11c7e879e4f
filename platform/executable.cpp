#include "executable.h"

#ifdef _WIN32
#include "win32_text.h"
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <vector>

namespace platform {

std::string ExecutablePath() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return win32::Narrow(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2); // the name was cut off
    }
#else
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2); // the name may have been cut off
    }
#endif
}

std::string ExecutableFolder() {
    return ExtractFilePath(ExecutablePath());
}

std::string ExtractFilePath(const std::string& path) {
#ifdef _WIN32
    const char* separators = "\\/:";
#else
    const char* separators = "/";
#endif
    const std::size_t last = path.find_last_of(separators);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

} // namespace platform
