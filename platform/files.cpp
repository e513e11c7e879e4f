#include "files.h"

#include "exceptions.h"

namespace platform {

void ThrowFileError(FileMode mode, const std::string& fullName, const std::string& reason) {
    const std::string text = "\"" + fullName + "\". " + reason;
    if (mode == FileMode::CreateReadWrite)
        throw EFCreateError("Cannot create file " + text);
    throw EFOpenError("Cannot open file " + text);
}

} // namespace platform
