#include "files.h"

#include "exceptions.h"

namespace platform {

void ThrowFileError(FileMode mode, const std::string& fullName, const std::string& reason) {
    const std::string text = "\"" + fullName + "\". " + reason;
    if (mode == FileMode::CreateReadWrite)
        throw EFCreateError("Cannot create file " + text);
    throw EFOpenError("Cannot open file " + text);
}

std::string FileErrorReason(const std::string& error) {
    const std::size_t end = error.find("\". ");
    std::string reason = end == std::string::npos ? error : error.substr(end + 3);
    // "It is a folder" goes on in lower case; an abbreviation ("NUL") stays as it is.
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' &&
        !(reason[1] >= 'A' && reason[1] <= 'Z'))
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

std::string NameStart(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes)
        return name;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end; // name[end] continues a character: the cut goes before that character
    return name.substr(0, end);
}

} // namespace platform
