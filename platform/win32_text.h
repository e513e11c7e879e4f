#pragma once

// Text helpers for the Win32 back ends: the program's texts are UTF-8, the system's wide.
#ifdef _WIN32

#include <string>
#include <windows.h>

namespace platform::win32 {

inline std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

inline std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                          nullptr, nullptr);
    return text;
}

// The system's words for an error code, in US English wherever the system has them (so the
// reasons read the same on every Windows), else in the system's language; without the line
// break and the full stop it ends with (the error box adds a full stop of its own).
inline std::string ErrorText(DWORD code) {
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    std::wstring wide;
    for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
                           static_cast<DWORD>(0)}) {
        wchar_t* buffer = nullptr;
        DWORD n = ::FormatMessageW(flags, nullptr, code, language,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (n && buffer)
            wide.assign(buffer, n);
        if (buffer)
            ::LocalFree(buffer);
        if (!wide.empty())
            break;
    }
    while (!wide.empty() && (wide.back() <= L' ' || wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty())
        return "System error " + std::to_string(code);
    return Narrow(wide);
}

} // namespace platform::win32

#endif
