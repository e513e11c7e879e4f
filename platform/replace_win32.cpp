// Win32 file replacement: a new file beside the target, moved over it when complete.
#include "replace.h"

#include "files.h"
#include "win32_text.h"

#include <windows.h>

#include <random>

namespace platform {

namespace {

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring BaseOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// What a temporary name keeps of the base name: all of it where ".NAME.NNNNNN.part" fits the
// limit for one name, else as much as fits. Two long names that begin alike share it, which
// does no harm: the digits tell their files apart, and a file someone holds is never deleted.
std::wstring TemporaryStem(const std::wstring& base) {
    constexpr std::size_t added = 13; // ".", ".NNNNNN", ".part"
    return win32::Widen(NameStart(win32::Narrow(base), NameLimit - added));
}

// Removes the temporary files of our naming that nobody holds: a live writer's is open without
// sharing, so the system refuses to delete it.
void RemoveStaleTemporaries(const std::wstring& folder, const std::wstring& stem) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"\\." + stem + L".??????.part";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
        ::DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace

FileReplacement::~FileReplacement() {
    Discard();
}

void FileReplacement::Discard() {
    if (Handle && !Borrowed)
        ::CloseHandle(AsHandle(Handle));
    Handle = nullptr;
    Borrowed = false;
    if (!Temporary.empty())
        ::DeleteFileW(win32::Widen(Temporary).c_str());
    Temporary.clear();
}

std::optional<std::string> FileReplacement::Prepare(const std::string& fileName) {
    Discard();
    Direct = false;
    Final = fileName;
    if (fileName.empty())
        return win32::ErrorText(ERROR_FILE_NOT_FOUND);
    if (NamesADevice(fileName)) {
        Direct = true;
        HANDLE handle = ::CreateFileW(win32::Widen(fileName).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return win32::ErrorText(::GetLastError());
        Handle = handle;
        return std::nullopt;
    }
    Final = ExpandFileName(fileName);
    const std::wstring wide = win32::Widen(Final);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return win32::ErrorText(ERROR_DIRECTORY);
    const std::wstring folder = FolderOf(wide);
    const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES ||
        !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "there is no folder '" + win32::Narrow(folder) + "'";
    const std::wstring stem = TemporaryStem(BaseOf(wide));
    RemoveStaleTemporaries(folder, stem);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring digits = std::to_wstring(random() % 1000000);
        digits.insert(0, 6 - digits.size(), L'0');
        const std::wstring candidate = folder + L"\\." + stem + L"." + digits + L".part";
        HANDLE handle = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            Handle = handle;
            Temporary = win32::Narrow(candidate);
            return std::nullopt;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return win32::ErrorText(::GetLastError());
    }
    return "no free name for the temporary file";
}

std::optional<std::string> FileReplacement::PrepareStandardOutput() {
    Discard();
    Direct = true;
    Final.assign(1, '-'); // not = "-": GCC 12 at -O3 warns of an overlap there
    HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return win32::ErrorText(ERROR_INVALID_HANDLE);
    Handle = handle;
    Borrowed = true;
    return std::nullopt;
}

std::optional<std::string> FileReplacement::Commit(std::span<const std::uint8_t> bytes) {
    if (!Handle)
        return win32::ErrorText(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(AsHandle(Handle), bytes.data() + done,
                         static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
            n == 0) {
            const DWORD code = ::GetLastError();
            Discard();
            return win32::ErrorText(code ? code : ERROR_DISK_FULL);
        }
        done += n;
    }
    if (Direct)
        return std::nullopt;
    ::FlushFileBuffers(AsHandle(Handle));
    ::CloseHandle(AsHandle(Handle));
    Handle = nullptr;
    if (!::MoveFileExW(win32::Widen(Temporary).c_str(), win32::Widen(Final).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        Discard();
        return win32::ErrorText(code);
    }
    Temporary.clear();
    return std::nullopt;
}

} // namespace platform
