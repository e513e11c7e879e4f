// Windows: the hold is "<file>.lock" beside the file, opened without sharing.
#include "held_file.h"

#include "exceptions.h"
#include "files.h"
#include "replace.h"

#include <vector>

namespace platform {

HeldFile::HeldFile(const std::string& fileName) : Name(ExpandFileName(fileName)) {
    Lock = std::make_unique<TFileStream>(Name + ".lock", FileMode::CreateReadWrite);
    if (!FileExists(Name)) {
        TFileStream create(Name, FileMode::CreateReadWrite);
    }
    TFileStream check(Name, FileMode::OpenReadWrite); // a file that cannot be saved shows now
}

HeldFile::~HeldFile() = default;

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
