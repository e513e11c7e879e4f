#include "executable.h"

#ifdef _WIN32
#include "win32_text.h"
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>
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

std::string UserDataFolder(const std::string& name) {
#ifdef _WIN32
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    if (!local || !*local)
        return {};
    std::string base = win32::Narrow(local);
    if (base.back() != '\\' && base.back() != '/')
        base += '\\';
    return base + name + "\\";
#else
    // The XDG base directory rules: a relative XDG_DATA_HOME is invalid and ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/share";
    }
    if (base.back() != '/')
        base += '/';
    return base + name + "/";
#endif
}

bool FolderWritable(const std::string& folder) {
#ifdef _WIN32
    // The attributes and access lists of Windows folders say little on their own (Program
    // Files has no read-only flag): try a file that deletes itself.
    const std::wstring probe =
        win32::Widen(folder) + L".write-test-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(h);
    return true;
#else
    // Asked with the effective ids, as creating a file is; a read-only mount says no as well.
    const std::string path = folder.empty() ? std::string(".") : folder;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
#endif
}

std::string WritableFolderOr(const std::string& folder, const std::string& name) {
    if (FolderWritable(folder))
        return folder;
    const std::string data = UserDataFolder(name);
    if (data.empty())
        return folder;
    std::error_code ignored; // a folder that cannot be made shows in the create error
#ifdef _WIN32
    std::filesystem::create_directories(std::filesystem::path(win32::Widen(data)), ignored);
#else
    std::filesystem::create_directories(std::filesystem::path(data), ignored);
#endif
    return data;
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
