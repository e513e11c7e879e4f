#include "chip/image_files.h"

#include "chip/hexfile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace chip {

namespace fs = std::filesystem;

Format FormatFor(const fs::path& path, Format requested) {
    if (requested != Format::Auto)
        return requested;
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".hex" ? Format::Hex : Format::Raw;
}

std::string Quoted(const fs::path& path) {
    // Appended piece by piece: GCC 12 at -O3 warns about overlap in "'" + text + "'".
    std::string text(1, '\'');
    text.append(path.string());
    text.push_back('\'');
    return text;
}

namespace {

std::string SystemReason(int code) {
    return std::strerror(code);
}

// The whole file, or the reason it cannot be had.
std::optional<std::string> ReadWhole(const fs::path& path, std::uint64_t limit,
                                     std::vector<std::uint8_t>& bytes, bool& tooLarge) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        return Quoted(path) + ": no such file";
    if (fs::is_directory(status))
        return Quoted(path) + " is a folder, not a file";
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f)
        return Quoted(path) + " cannot be read: " + SystemReason(errno);
    bytes.clear();
    tooLarge = false;
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > limit) {
            tooLarge = true;
            break;
        }
        if (n < sizeof buffer)
            break;
    }
    const bool failed = std::ferror(f) != 0;
    const int code = errno;
    std::fclose(f);
    if (failed)
        return Quoted(path) + " cannot be read: " + SystemReason(code);
    return std::nullopt;
}

} // namespace

std::optional<std::string> LoadImage(const fs::path& path, Format format, std::uint32_t offset,
                                     std::optional<std::uint32_t> length, const ChipInfo& chip,
                                     Image& image) {
    const bool hex = FormatFor(path, format) == Format::Hex;
    // Far more than any chip's image can take, even as text.
    const std::uint64_t limit = hex ? 64ull * chip.Capacity : chip.Capacity;
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    if (auto error = ReadWhole(path, limit, bytes, tooLarge))
        return error;
    if (bytes.empty())
        return Quoted(path) + " is empty";
    if (hex) {
        if (tooLarge)
            return Quoted(path) + " is far too large for an Intel HEX file of the " + chip.Name;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (auto error = ParseIntelHex(text, chip.Capacity, image))
            return Quoted(path) + ", " + *error;
        return std::nullopt;
    }
    if (length) {
        if (bytes.size() < *length)
            return Quoted(path) + " holds " + std::to_string(bytes.size()) +
                   " bytes, fewer than --length " + std::to_string(*length);
        bytes.resize(*length);
    } else if (tooLarge || bytes.size() > chip.Capacity - offset) {
        std::error_code ec;
        const std::uintmax_t onDisk = fs::file_size(path, ec);
        const std::string size = !tooLarge ? std::to_string(bytes.size())
                                 : ec      ? "more than " + std::to_string(chip.Capacity)
                                           : std::to_string(onDisk);
        return Quoted(path) + " holds " + size + " bytes, but the " + chip.Name + " has " +
               std::to_string(chip.Capacity - offset) + " from offset " + std::to_string(offset) +
               " (--length writes only the first bytes)";
    }
    image = {Segment{offset, std::move(bytes)}};
    return std::nullopt;
}

std::optional<std::string> OutputFile::Create(const fs::path& path) {
    Target = path;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return Quoted(path) + " is a folder, not a file";
    const std::u8string name = path.u8string();
    if (auto reason = File.Prepare(std::string(name.begin(), name.end())))
        return Quoted(path) + " cannot be written: " + *reason;
    return std::nullopt;
}

std::optional<std::string> OutputFile::Commit(std::span<const std::uint8_t> bytes) {
    if (auto reason = File.Commit(bytes))
        return Quoted(Target) + " cannot be written: " + *reason;
    return std::nullopt;
}

} // namespace chip
