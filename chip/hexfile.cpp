#include "hexfile.h"

#include "platform/convert.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace chip {

std::uint64_t ByteCount(const Image& image) {
    std::uint64_t n = 0;
    for (const auto& s : image)
        n += s.Bytes.size();
    return n;
}

namespace {

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string At(std::size_t line) {
    return "line " + std::to_string(line) + ": ";
}

} // namespace

std::optional<std::string> ParseIntelHex(std::string_view text, std::uint32_t capacity,
                                         Image& image) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::uint32_t base = 0;
    bool ended = false;
    std::size_t lineNumber = 0;
    while (!text.empty() && !ended) {
        const std::size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.front() != ':')
            return At(lineNumber) + "a record must begin with ':'";
        line.remove_prefix(1);
        if (line.size() < 10 || line.size() % 2 != 0)
            return At(lineNumber) + "the record is cut short or has a stray character";
        std::vector<std::uint8_t> record;
        for (std::size_t i = 0; i < line.size(); i += 2) {
            const int high = platform::HexDigit(line[i]), low = platform::HexDigit(line[i + 1]);
            if (high < 0 || low < 0)
                return At(lineNumber) + "'" + std::string(line.substr(i, 2)) +
                       "' is not a hexadecimal byte";
            record.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        const std::size_t count = record[0];
        if (record.size() != count + 5)
            return At(lineNumber) + "the byte count says " + std::to_string(count) +
                   " data bytes, the record has " + std::to_string(record.size() - 5);
        unsigned sum = 0;
        for (auto b : record)
            sum += b;
        if (sum % 256 != 0) {
            unsigned rest = 0;
            for (std::size_t i = 0; i + 1 < record.size(); ++i)
                rest += record[i];
            return At(lineNumber) + "bad checksum " + Hex(record.back(), 2) +
                   " (the record needs " + Hex((256 - rest % 256) % 256, 2) + ")";
        }
        const std::uint32_t offset = static_cast<std::uint32_t>(record[1] << 8 | record[2]);
        const std::uint8_t type = record[3];
        const std::uint8_t* data = record.data() + 4;
        switch (type) {
        case 0x00: {
            const std::uint64_t first = std::uint64_t{base} + offset;
            if (count == 0)
                break;
            if (first + count > capacity)
                return At(lineNumber) + "data at " + Hex(static_cast<std::uint32_t>(first), 4) +
                       ".." + Hex(static_cast<std::uint32_t>(first + count - 1), 4) +
                       " lies past the end of the chip (" + std::to_string(capacity) + " bytes)";
            for (std::size_t i = 0; i < count; ++i) {
                const auto address = static_cast<std::uint32_t>(first + i);
                if (!bytes.emplace(address, data[i]).second)
                    return At(lineNumber) + "address " + Hex(address, 4) +
                           " is given a second time";
            }
            break;
        }
        case 0x01:
            if (count != 0)
                return At(lineNumber) + "an end-of-file record carries no data";
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2)
                return At(lineNumber) + "an address record carries two bytes";
            base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break; // a start address: nothing to program
        default:
            return At(lineNumber) + "record type " + Hex(type, 2) +
                   " is not an Intel HEX record type";
        }
    }
    if (!ended)
        return "the file has no end-of-file record (cut short?)";
    if (bytes.empty())
        return "the file holds no data";
    image.clear();
    for (auto [address, value] : bytes) {
        if (image.empty() || image.back().End() != address)
            image.push_back({address, {}});
        image.back().Bytes.push_back(value);
    }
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
