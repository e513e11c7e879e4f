#pragma once

#include "image/image.h"
#include "platform/error.h"
#include "platform/replace.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace chip {

enum class Format { Auto, Raw, Hex, SRecord };

// By the name: Intel HEX for ".hex", ".ihx" and ".ihex", Motorola S-records for ".srec", ".s19",
// ".s28", ".s37" and ".mot" (any case), Auto for any other name; an explicit choice stands.
Format FormatFor(const std::string& fileName, Format requested);

// By the contents, for a name that says nothing: Intel HEX when the first byte that is not
// blank is ':' and every line is written as a record (":" and an even number of hexadecimal
// digits, ten at least), S-records likewise for 'S', a digit and hexadecimal digits; raw bytes
// otherwise.
Format FormatOf(std::span<const std::uint8_t> bytes);

// "raw bytes", "Intel HEX", "S-records": for the summary line.
const char* FormatName(Format format);

// Standard input for `write` and `verify`, standard output for `read`.
inline constexpr const char* StandardStream = "-";

// "'name'" as messages show a file. File names are UTF-8 text on every system.
std::string Quoted(const std::string& fileName);
std::string Quoted(const std::filesystem::path& path);

// A file name, UTF-8 on every system, as a path.
std::filesystem::path PathOf(const std::string& fileName);

// Reads the image that `write` or `verify` takes, whole, before anything else happens: a raw file
// placed at `offset` (only its first `length` bytes when given), or an Intel HEX or S-record
// file at its own addresses; "-" is standard input. The format is `format`, else the name's,
// else the contents'; `used` is set to the one taken. Returns the error, naming the file, when
// it is missing, a folder, unreadable, empty, has fewer bytes than `length`, holds more than the
// chip has from `offset`, or is not a valid file of its format for the chip: a File error; an
// Interrupted one when a termination request came while the source kept us waiting. The file
// is only read.
// The chip is the one named `chipName`, of `capacity` bytes.
platform::Error LoadImage(const std::string& fileName, Format format, std::uint32_t offset,
                          std::optional<std::uint32_t> length, std::uint32_t capacity,
                          const std::string& chipName, Image& image, Format* used = nullptr);

// True when two file names lead to one file: by its identity when both are there (links, hard
// links), else by the resolved names.
bool SameFile(const std::string& a, const std::string& b);

// A file written whole or not at all, by the rules of platform::FileReplacement: a device or a
// FIFO in place, a regular file replaced through a new file at Commit (a link keeps leading to
// it, and it keeps its permissions). Until Commit the file is untouched; the new one is removed
// unless committed.
class OutputFile {
public:
    // Readies the file; the reason, naming the file, when it cannot be written.
    std::optional<std::string> Create(const std::string& fileName);
    std::optional<std::string> Create(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return Create(std::string(text.begin(), text.end()));
    }
    std::optional<std::string> Commit(std::span<const std::uint8_t> bytes);

private:
    std::string Target; // as the user named it, for messages
    platform::FileReplacement File;
};

} // namespace chip
