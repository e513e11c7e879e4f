#pragma once

#include "chip/chips.h"
#include "chip/image.h"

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

// A file written whole or not at all: the data goes to a new file beside it, which replaces the
// file only at Commit. Until then the file is untouched; the new one is removed unless
// committed. A link is followed, and a file that is replaced keeps its permissions.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the new file; the reason, naming the file, when that cannot be done.
    std::optional<std::string> Create(const std::filesystem::path& path);
    std::optional<std::string> Commit(std::span<const std::uint8_t> bytes);

private:
    void Discard();

    std::filesystem::path Target;      // as the user named it, for messages
    std::filesystem::path Destination; // the file replaced: Target, or where its link leads
    std::filesystem::path Temporary;
    std::FILE* Stream = nullptr;
};

} // namespace chip
