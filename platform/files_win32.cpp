// Win32 file streams: CreateFile with share mode 0, so nobody else opens the file while a
// stream holds it.
#include "files.h"

#include "exceptions.h"
#include "win32_text.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

namespace {

// A file that someone else holds gives the one reason files.h promises, whatever the system's
// own words for it (they differ between versions and languages).
std::string Reason(DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return FileInUseReason;
    return win32::ErrorText(code);
}

[[noreturn]] void Fail(FileMode mode, const std::string& fullName, DWORD code) {
    ThrowFileError(mode, fullName, Reason(code));
}

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, FileMode mode)
    : Name(ExpandFileName(fileName)) {
    const DWORD access = mode == FileMode::OpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = mode == FileMode::CreateReadWrite ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE handle = ::CreateFileW(win32::Widen(Name).c_str(), access, 0, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        Fail(mode, Name, ::GetLastError());
    Handle = handle;
}

TFileStream::~TFileStream() {
    ::CloseHandle(AsHandle(Handle));
}

void TFileStream::SeekToStart() {
    LARGE_INTEGER zero{};
    ::SetFilePointerEx(AsHandle(Handle), zero, nullptr, FILE_BEGIN);
}

std::int64_t TFileStream::Size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(AsHandle(Handle), &size))
        return -1;
    return size.QuadPart;
}

void TFileStream::ReadBuffer(void* buffer, std::int32_t count) {
    auto* at = static_cast<char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!::ReadFile(AsHandle(Handle), at + done, static_cast<DWORD>(count - done), &n,
                        nullptr) ||
            n == 0)
            throw EReadError("Stream read error");
        done += static_cast<std::int32_t>(n);
    }
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    const auto* at = static_cast<const char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!::WriteFile(AsHandle(Handle), at + done, static_cast<DWORD>(count - done), &n,
                         nullptr) ||
            n == 0)
            break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

namespace {

// The full form of a path, or nothing when the system cannot make one.
std::wstring FullPath(const std::wstring& name) {
    DWORD n = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return {};
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

// True when the full form of a name leads into the device namespace: the reserved names (NUL,
// CON, COMn ...) expand to \\.\NAME, and \\.\ and \\?\ (other than a drive or a share after
// it) name devices and pipes directly. Found from the text alone, since opening a device to ask
// would already act on it.
bool NamesADeviceW(const std::wstring& name) {
    const std::wstring full = FullPath(name);
    if (full.starts_with(L"\\\\.\\"))
        return true;
    if (!full.starts_with(L"\\\\?\\"))
        return false;
    const std::wstring_view rest = std::wstring_view(full).substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == L':';
    return !drive && !rest.starts_with(L"UNC\\");
}

} // namespace

bool NamesADevice(const std::string& fileName) {
    return !fileName.empty() && NamesADeviceW(win32::Widen(fileName));
}

bool FileExists(const std::string& fileName) {
    if (fileName.empty())
        return false;
    const std::wstring wide = win32::Widen(fileName);
    if (NamesADeviceW(wide))
        return false;
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// A handle of the regular file (a disk file), never of a device, a pipe or a folder; nothing
// with the reason.
HANDLE OpenRegular(const std::string& fileName, DWORD access, DWORD disposition, std::string& why) {
    const std::wstring wide = win32::Widen(fileName);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (NamesADeviceW(wide) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
        why = NamesADeviceW(wide) ? "it is not a regular file" : "it is a folder";
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = FileErrorReason(Reason(::GetLastError()));
        return handle;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        why = "it is not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

std::optional<std::string> ReadRegularFile(const std::string& fileName, std::string& contents) {
    std::string why;
    HANDLE handle = OpenRegular(fileName, GENERIC_READ, OPEN_EXISTING, why);
    if (handle == INVALID_HANDLE_VALUE)
        return why;
    contents.clear();
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
            why = FileErrorReason(Reason(::GetLastError()));
            ::CloseHandle(handle);
            return why;
        }
        if (n == 0)
            break;
        contents.append(buffer, n);
    }
    ::CloseHandle(handle);
    return std::nullopt;
}

std::optional<std::string> AppendToRegularFile(const std::string& fileName,
                                               std::string_view bytes) {
    std::string why;
    HANDLE handle = OpenRegular(fileName, FILE_APPEND_DATA, OPEN_ALWAYS, why);
    if (handle == INVALID_HANDLE_VALUE)
        return why;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                         nullptr) ||
            n == 0) {
            why = FileErrorReason(Reason(::GetLastError()));
            ::CloseHandle(handle);
            return why;
        }
        done += n;
    }
    ::CloseHandle(handle);
    return std::nullopt;
}

bool RemoveFile(const std::string& fileName) {
    // A file that a stream holds is refused by the system (a sharing violation).
    return ::DeleteFileW(win32::Widen(fileName).c_str()) != 0;
}

std::string ExpandFileName(const std::string& fileName) {
    const std::wstring full = FullPath(win32::Widen(fileName));
    return full.empty() ? fileName : win32::Narrow(full);
}

} // namespace platform
