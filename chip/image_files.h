#pragma once

#include "chip/chips.h"
#include "chip/image.h"
#include "platform/replace.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace chip {

enum class Format { Auto, Raw, Hex };

// Intel HEX for a name ending in ".hex" (any case), raw bytes otherwise; an explicit choice
// stands.
Format FormatFor(const std::filesystem::path& path, Format requested);

// "'name'" as messages show a file.
std::string Quoted(const std::filesystem::path& path);

// Reads the image that `write` or `verify` takes: a raw file placed at `offset` (only its first
// `length` bytes when given), or an Intel HEX file at its own addresses. Returns the reason,
// naming the file, when it is missing, a folder, unreadable, empty, has fewer bytes than
// `length`, holds more than the chip has from `offset`, or is not valid Intel HEX for the chip.
// The file is only read.
std::optional<std::string> LoadImage(const std::filesystem::path& path, Format format,
                                     std::uint32_t offset, std::optional<std::uint32_t> length,
                                     const ChipInfo& chip, Image& image);

// A file written whole or not at all, by the rules of platform::FileReplacement: a device or a
// FIFO in place, a regular file replaced through a new file at Commit (a link keeps leading to
// it, and it keeps its permissions). Until Commit the file is untouched; the new one is removed
// unless committed.
class OutputFile {
public:
    // Readies the file; the reason, naming the file, when it cannot be written.
    std::optional<std::string> Create(const std::filesystem::path& path);
    std::optional<std::string> Commit(std::span<const std::uint8_t> bytes);

private:
    std::filesystem::path Target; // as the user named it, for messages
    platform::FileReplacement File;
};

} // namespace chip
