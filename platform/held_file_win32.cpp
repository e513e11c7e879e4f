// Windows: the hold is "<file>.lock" beside the file, opened without sharing. While it is held
// nobody else can open it, so nobody can still hold it once it is deleted at the release; a
// deletion that comes after another has taken it fails, and the lock file stays for them.
#include "held_file.h"

#include "exceptions.h"
#include "files.h"
#include "replace.h"

#include <windows.h>

#include "win32_text.h"

namespace platform {

HeldFile::HeldFile(const std::string& fileName) : Name(ExpandFileName(fileName)) {
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(Name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        ThrowFileError(FileMode::OpenReadWrite, Name, "It is a folder");
    if (NamesADevice(Name))
        ThrowFileError(FileMode::OpenReadWrite, Name, "It is not a regular file");
    Lock = std::make_unique<TFileStream>(Name + ".lock", FileMode::CreateReadWrite);
    try {
        if (!FileExists(Name)) {
            TFileStream create(Name, FileMode::CreateReadWrite);
        }
        TFileStream check(Name, FileMode::OpenReadWrite); // a file that cannot be saved shows now
    } catch (...) {
        Lock.reset();
        RemoveFile(Name + ".lock");
        throw;
    }
}

HeldFile::~HeldFile() {
    if (Lock) {
        Lock.reset();
        RemoveFile(Name + ".lock"); // fails, and stays, where another has taken it meanwhile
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
