#include "hexfile.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace chip {

namespace {

using Problem = std::optional<std::string>;

std::string At(std::size_t line) {
    return "line " + std::to_string(line) + ": ";
}

// The next line of `text` without its line end and trailing blanks; `text` keeps the rest.
std::string_view NextLine(std::string_view& text) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// The bytes of the record ":LLAAAATT<data>CC", once they agree with its byte count LL and its
// checksum CC.
Problem DecodeRecord(std::string_view line, std::vector<std::uint8_t>& record) {
    if (line.front() != ':')
        return "a record must begin with ':'";
    line.remove_prefix(1);
    if (line.size() < 10 || line.size() % 2 != 0)
        return "the record is cut short or has a stray character";
    if (Problem problem = AppendHexBytes(line, record))
        return problem;
    const std::size_t count = record[0];
    if (record.size() != count + 5)
        return "the byte count says " + std::to_string(count) + " data bytes, the record has " +
               std::to_string(record.size() - 5);
    unsigned sum = 0;
    for (auto b : record)
        sum += b;
    if (sum % 256 != 0) {
        const unsigned rest = sum - record.back();
        return "bad checksum " + Hex(record.back(), 2) + " (the record needs " +
               Hex((256 - rest % 256) % 256, 2) + ")";
    }
    return std::nullopt;
}

// What the records read so far say.
struct Contents {
    std::uint32_t Capacity = 0;
    std::map<std::uint32_t, std::uint8_t> Bytes;
    std::uint32_t Base = 0; // from the last extended address record
    bool Ended = false;     // the end-of-file record has been read
};

// A data record's bytes from Base + offset on, each address below the capacity and given once.
Problem AddData(std::uint32_t offset, std::span<const std::uint8_t> data, Contents& contents) {
    const std::uint64_t first = std::uint64_t{contents.Base} + offset;
    if (data.empty())
        return std::nullopt;
    if (first + data.size() > contents.Capacity)
        return "data at " + Hex(static_cast<std::uint32_t>(first), 4) + ".." +
               Hex(static_cast<std::uint32_t>(first + data.size() - 1), 4) +
               " lies past the end of the chip (" + std::to_string(contents.Capacity) + " bytes)";
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto address = static_cast<std::uint32_t>(first + i);
        if (!contents.Bytes.emplace(address, data[i]).second)
            return "address " + Hex(address, 4) + " is given a second time";
    }
    return std::nullopt;
}

// What one decoded record says, by its type.
Problem Apply(const std::vector<std::uint8_t>& record, Contents& contents) {
    const std::uint32_t offset = static_cast<std::uint32_t>(record[1] << 8 | record[2]);
    const std::uint8_t type = record[3];
    const std::span<const std::uint8_t> data(record.data() + 4, record[0]);
    switch (type) {
    case 0x00:
        return AddData(offset, data, contents);
    case 0x01:
        if (!data.empty())
            return "an end-of-file record carries no data";
        contents.Ended = true;
        return std::nullopt;
    case 0x02:
    case 0x04:
        if (data.size() != 2)
            return "an address record carries two bytes";
        contents.Base = static_cast<std::uint32_t>(data[0] << 8 | data[1])
                        << (type == 0x02 ? 4 : 16);
        return std::nullopt;
    case 0x03:
    case 0x05:
        return std::nullopt; // a start address: nothing to program
    default:
        return "record type " + Hex(type, 2) + " is not an Intel HEX record type";
    }
}

// Consecutive addresses joined into segments.
Image Segments(const std::map<std::uint32_t, std::uint8_t>& bytes) {
    Image image;
    for (auto [address, value] : bytes) {
        if (image.empty() || image.back().End() != address)
            image.push_back({address, {}});
        image.back().Bytes.push_back(value);
    }
    return image;
}

} // namespace

std::optional<std::string> ParseIntelHex(std::string_view text, std::uint32_t capacity,
                                         Image& image) {
    Contents contents;
    contents.Capacity = capacity;
    for (std::size_t lineNumber = 1; !text.empty() && !contents.Ended; ++lineNumber) {
        const std::string_view line = NextLine(text);
        if (line.empty())
            continue;
        std::vector<std::uint8_t> record;
        Problem problem = DecodeRecord(line, record);
        if (!problem)
            problem = Apply(record, contents);
        if (problem)
            return At(lineNumber) + *problem;
    }
    if (!contents.Ended)
        return "the file has no end-of-file record (cut short?)";
    if (contents.Bytes.empty())
        return "the file holds no data";
    image = Segments(contents.Bytes);
    return std::nullopt;
}

std::string FormatIntelHex(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::string out;
    auto record = [&out](std::uint32_t offset, std::uint8_t type,
                         std::span<const std::uint8_t> bytes) {
        unsigned sum = static_cast<unsigned>(bytes.size()) + (offset >> 8) + (offset & 0xFF) + type;
        char field[16];
        std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()),
                      offset & 0xFFFF, type);
        out += field;
        for (auto b : bytes) {
            std::snprintf(field, sizeof field, "%02X", b);
            out += field;
            sum += b;
        }
        std::snprintf(field, sizeof field, "%02X\n", (256 - sum % 256) % 256);
        out += field;
    };
    std::uint32_t upper = 0;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        if ((at >> 16) != upper) {
            upper = at >> 16;
            const std::uint8_t ela[2] = {static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper)};
            record(0, 0x04, ela);
        }
        // A record stays within its 64 KiB segment and takes at most 16 bytes.
        const std::size_t room = 0x10000 - (at & 0xFFFF);
        const std::size_t n = std::min<std::size_t>({16, data.size() - i, room});
        record(at & 0xFFFF, 0x00, data.subspan(i, n));
        i += n;
    }
    record(0, 0x01, {});
    return out;
}

} // namespace chip
