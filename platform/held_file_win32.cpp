// Windows: the hold is "<file>.lock" beside the file, opened without sharing. While it is held
// nobody else can open it, so nobody can still hold it once it is deleted at the release; a
// deletion that comes after another has taken it fails, and the lock file stays for them.
#include "held_file.h"

#include "exceptions.h"
#include "files.h"
#include "replace.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "win32_text.h"

namespace platform {

namespace {

// "<file>.lock". A name too long to take ".lock" as well keeps its start instead, then "~" and
// a hash of the whole name (in lower case, as Windows compares names) before ".lock": within
// the limit for one name, and still a lock of its own for each file.
std::string LockName(const std::string& file) {
    constexpr std::size_t suffix = 5; // ".lock"
    const std::size_t slash = file.find_last_of("\\/");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = file.substr(start);
    if (base.size() + suffix <= NameLimit)
        return file + ".lock";
    std::wstring lower = win32::Widen(base);
    ::CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const wchar_t c : lower) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 16777619u;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    return file.substr(0, start) + NameStart(base, NameLimit - suffix - 9) + "~" + digits + ".lock";
}

} // namespace

HeldFile::HeldFile(const std::string& fileName) : Name(ExpandFileName(fileName)) {
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(Name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        ThrowFileError(FileMode::OpenReadWrite, Name, "It is a folder");
    if (NamesADevice(Name))
        ThrowFileError(FileMode::OpenReadWrite, Name, "It is not a regular file");
    Lock = std::make_unique<TFileStream>(LockName(Name), FileMode::CreateReadWrite);
    try {
        if (!FileExists(Name)) {
            TFileStream create(Name, FileMode::CreateReadWrite);
        }
        TFileStream check(Name, FileMode::OpenReadWrite); // a file that cannot be saved shows now
    } catch (...) {
        Lock.reset();
        RemoveFile(LockName(Name));
        throw;
    }
}

HeldFile::~HeldFile() {
    if (Lock) {
        Lock.reset();
        RemoveFile(LockName(Name)); // fails, and stays, where another has taken it meanwhile
    }
}

std::int64_t HeldFile::Size() {
    TFileStream file(Name, FileMode::OpenRead);
    return file.Size();
}

void HeldFile::ReadStart(void* buffer, std::int32_t count) {
    TFileStream file(Name, FileMode::OpenRead);
    file.ReadBuffer(buffer, count);
}

void HeldFile::Replace(std::span<const std::uint8_t> bytes) {
    FileReplacement file;
    if (auto reason = file.Prepare(Name))
        ThrowFileError(FileMode::CreateReadWrite, Name, *reason);
    if (auto reason = file.Commit(bytes))
        ThrowFileError(FileMode::CreateReadWrite, Name, *reason);
}

} // namespace platform
