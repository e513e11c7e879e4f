#include "image/image_files.h"

#include "image/hexfile.h"
#include "image/srecord.h"
#include "platform/source.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace chip {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& fileName) {
    return fs::path(std::u8string(fileName.begin(), fileName.end()));
}

Format FormatFor(const std::string& fileName, Format requested) {
    if (requested != Format::Auto)
        return requested;
    const std::u8string extension = PathOf(fileName).extension().u8string();
    std::string ext(extension.begin(), extension.end());
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".hex" || ext == ".ihx" || ext == ".ihex")
        return Format::Hex;
    if (ext == ".srec" || ext == ".s19" || ext == ".s28" || ext == ".s37" || ext == ".mot")
        return Format::SRecord;
    return Format::Auto;
}

namespace {

bool Blank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every line that is not blank is `lead`, then (for S-records) a digit, then an even number of
// hexadecimal digits, at least `digits` of them.
bool EveryLineIsARecord(std::span<const std::uint8_t> bytes, char lead, std::size_t digits) {
    std::size_t at = 0;
    bool any = false;
    while (at < bytes.size()) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        std::size_t first = at, last = end;
        while (first < last && Blank(bytes[first]))
            ++first;
        while (last > first && Blank(bytes[last - 1]))
            --last;
        if (first < last) {
            if (bytes[first] != lead)
                return false;
            ++first;
            if (lead == 'S') {
                if (first == last || !std::isdigit(bytes[first]))
                    return false;
                ++first;
            }
            const std::size_t count = last - first;
            if (count < digits || count % 2 != 0)
                return false;
            for (std::size_t i = first; i < last; ++i)
                if (!std::isxdigit(bytes[i]))
                    return false;
            any = true;
        }
        at = end + 1;
    }
    return any;
}

} // namespace

Format FormatOf(std::span<const std::uint8_t> bytes) {
    std::size_t first = 0;
    while (first < bytes.size() && Blank(bytes[first]))
        ++first;
    if (first == bytes.size())
        return Format::Raw;
    if (bytes[first] == ':' && EveryLineIsARecord(bytes, ':', 10))
        return Format::Hex;
    if (bytes[first] == 'S' && EveryLineIsARecord(bytes, 'S', 6))
        return Format::SRecord;
    return Format::Raw;
}

const char* FormatName(Format format) {
    switch (format) {
    case Format::Hex:
        return "Intel HEX";
    case Format::SRecord:
        return "S-records";
    default:
        return "raw bytes";
    }
}

std::string Quoted(const std::string& fileName) {
    // Appended piece by piece: GCC 12 at -O3 warns about overlap in "'" + text + "'".
    std::string text(1, '\'');
    text.append(fileName);
    text.push_back('\'');
    return text;
}

std::string Quoted(const fs::path& path) {
    const std::u8string text = path.u8string();
    return Quoted(std::string(text.begin(), text.end()));
}

namespace {

// The whole file, or the reason it cannot be had.
std::optional<std::string> ReadWhole(const std::string& name, std::uint64_t limit,
                                     std::vector<std::uint8_t>& bytes, bool& tooLarge,
                                     bool& interrupted) {
    const fs::path path = PathOf(name);
    if (name != StandardStream) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status))
            return Quoted(name) + ": no such file";
        if (fs::is_directory(status))
            return Quoted(name) + " is a folder, not a file";
    }
    std::string reason;
    const platform::SourceEnd end = platform::ReadSource(name, limit, bytes, reason);
    if (end == platform::SourceEnd::Interrupted) {
        interrupted = true;
        return Quoted(name) + " was not read to its end";
    }
    if (end == platform::SourceEnd::Failed)
        return Quoted(name) + " cannot be read: " + reason;
    tooLarge = bytes.size() > limit;
    return std::nullopt;
}

} // namespace

namespace {

std::optional<std::string> Load(const std::string& path, Format format, std::uint32_t offset,
                                std::optional<std::uint32_t> length, std::uint32_t capacity,
                                const std::string& chipName, Image& image, Format* used,
                                bool& interrupted) {
    Format chosen = FormatFor(path, format);
    // Far more than any chip's image can take, even as text; a raw file is cut to size later.
    const std::uint64_t limit = 64ull * capacity;
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    auto error = ReadWhole(path, limit, bytes, tooLarge, interrupted);
    if (error)
        return error;
    if (bytes.empty())
        return Quoted(path) + " is empty";
    if (chosen == Format::Auto)
        chosen = tooLarge ? Format::Raw : FormatOf(bytes);
    if (used)
        *used = chosen;
    if (chosen == Format::Hex || chosen == Format::SRecord) {
        const char* name = chosen == Format::Hex ? "an Intel HEX file" : "an S-record file";
        if (tooLarge)
            return Quoted(path) + " is far too large for " + name + " of the " + chipName;
        if (format == Format::Auto && FormatFor(path, format) == Format::Auto &&
            (offset != 0 || length))
            return Quoted(path) + " is " + name +
                   ": --offset and --length do not apply, its records carry their own addresses";
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (auto problem = chosen == Format::Hex ? ParseIntelHex(text, capacity, image)
                                                 : ParseSRecords(text, capacity, image))
            return Quoted(path) + ", " + *problem;
        return std::nullopt;
    }
    tooLarge = bytes.size() > capacity;
    if (length) {
        if (bytes.size() < *length)
            return Quoted(path) + " holds " + std::to_string(bytes.size()) +
                   " bytes, fewer than --length " + std::to_string(*length);
        bytes.resize(*length);
    } else if (tooLarge || bytes.size() > capacity - offset) {
        std::error_code ec;
        const std::uintmax_t onDisk = fs::file_size(PathOf(path), ec);
        const std::string size = !tooLarge ? std::to_string(bytes.size())
                                 : ec      ? "more than " + std::to_string(capacity)
                                           : std::to_string(onDisk);
        return Quoted(path) + " holds " + size + " bytes, but the " + chipName + " has " +
               std::to_string(capacity - offset) + " from offset " + std::to_string(offset) +
               " (--length writes only the first bytes)";
    }
    image = {Segment{offset, std::move(bytes)}};
    return std::nullopt;
}

} // namespace

platform::Error LoadImage(const std::string& path, Format format, std::uint32_t offset,
                          std::optional<std::uint32_t> length, std::uint32_t capacity,
                          const std::string& chipName, Image& image, Format* used) {
    bool interrupted = false;
    auto problem = Load(path, format, offset, length, capacity, chipName, image, used, interrupted);
    if (!problem)
        return {};
    return {interrupted ? platform::ErrorKind::Interrupted : platform::ErrorKind::File,
            std::move(*problem)};
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const fs::path pa = PathOf(a), pb = PathOf(b);
    if (fs::exists(pa, ec) && fs::exists(pb, ec))
        return fs::equivalent(pa, pb, ec);
    // Not both there yet: the same name once links and ".." are resolved.
    const fs::path ca = fs::weakly_canonical(pa, ec);
    if (ec)
        return false;
    const fs::path cb = fs::weakly_canonical(pb, ec);
    return !ec && ca == cb;
}

std::optional<std::string> OutputFile::Create(const std::string& name) {
    Target = name;
    std::error_code ec;
    if (fs::is_directory(PathOf(name), ec))
        return Quoted(name) + " is a folder, not a file";
    if (name == StandardStream)
        return File.PrepareStandardOutput();
    // A file whose owner may not write it was made so on purpose: a backup, kept from being
    // replaced by a read although its folder would allow it.
    const fs::file_status status = fs::status(PathOf(name), ec);
    if (!ec && fs::is_regular_file(status) &&
        (status.permissions() & fs::perms::owner_write) == fs::perms::none)
        return Quoted(name) +
               " is write-protected (read-only for its owner): it is kept as it is; make it "
               "writable or name another file";
    if (auto reason = File.Prepare(name))
        return Quoted(name) + " cannot be written: " + *reason;
    return std::nullopt;
}

std::optional<std::string> OutputFile::Commit(std::span<const std::uint8_t> bytes) {
    if (auto reason = File.Commit(bytes))
        return Quoted(Target) + " cannot be written: " + *reason;
    return std::nullopt;
}

} // namespace chip
