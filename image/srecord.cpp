/*
 * Translates between S-record text and an image of segments. Reading goes line by line: a record's
 * count and checksum are proved before its address and data are used, and the data bytes gather in
 * a map sorted by address, so records may come in any order. The caller's image is changed only
 * after the whole text has passed. Writing picks one address width from the end of the data and
 * uses it for the data and end records alike.
 */
#include "srecord.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace chip {

namespace {

using Problem = std::optional<std::string>;

std::string At(std::size_t line) {
    return "line " + std::to_string(line) + ": ";
}

// How many address bytes a record type carries; 0 for a type that does not exist.
int AddressBytes(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

// The bytes after "St" (count, address, data, checksum), once they agree with the count and
// the checksum.
Problem DecodeRecord(std::string_view line, std::vector<std::uint8_t>& record) {
    if (line.size() < 2 || line[0] != 'S')
        return "a record must begin with 'S' and its type";
    if (AddressBytes(line[1]) == 0)
        return "unknown record type 'S" + std::string(1, line[1]) + "'";
    line.remove_prefix(2);
    if (line.size() % 2 != 0)
        return "the record is cut short or has a stray character";
    if (Problem problem = AppendHexBytes(line, record))
        return problem;
    // The count covers what follows it, so the whole record is one byte longer: "S9030000FC"
    // decodes to 03 00 00 FC, four bytes for a count of 3. The test for empty comes first because
    // record[0] is read next.
    if (record.empty() || record.size() != record[0] + 1u)
        return "the record is cut short or longer than its count says";
    unsigned sum = 0;
    // The sum takes in the count byte and leaves out the checksum: 03 + 00 + 00 is 03, whose low
    // byte inverted is FC.
    for (std::size_t i = 0; i + 1 < record.size(); ++i)
        sum += record[i];
    const unsigned needed = ~sum & 0xFF;
    if (record.back() != needed)
        return "bad checksum " + Hex(record.back(), 2) + " (the record needs " + Hex(needed, 2) +
               ")";
    return std::nullopt;
}

} // namespace

Problem ParseSRecords(std::string_view text, std::uint32_t capacity, Image& image) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::size_t dataRecords = 0;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        // A last line without a newline leaves `cut` at npos; `text` is then emptied by hand,
        // since npos + 1 wraps to 0 and would give the same line again.
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        std::vector<std::uint8_t> record;
        if (auto error = DecodeRecord(line, record))
            return At(number) + *error;
        const char type = line[1];
        const int width = AddressBytes(type);
        // Count, address and checksum are the least a record can hold, four bytes for an S1.
        // Without this the address loop could take in the checksum or run past the end.
        if (record.size() < static_cast<std::size_t>(width) + 2)
            return At(number) + "the record is too short for its address";
        std::uint32_t address = 0;
        for (int i = 0; i < width; ++i)
            address = address << 8 | record[static_cast<std::size_t>(1 + i)];
        const std::size_t first = static_cast<std::size_t>(1 + width), end = record.size() - 1;
        if (type == '1' || type == '2' || type == '3') {
            ++dataRecords;
            for (std::size_t i = first; i < end; ++i) {
                // Added in 64 bits, so that data running past 0xFFFFFFFF in an S3 record fails the
                // capacity test instead of wrapping round to address 0.
                const std::uint64_t at = std::uint64_t{address} + (i - first);
                if (at >= capacity)
                    return At(number) + "data at " + Hex(static_cast<std::uint32_t>(at)) +
                           ", past the end of the chip (" + std::to_string(capacity) + " bytes)";
                // emplace leaves an existing entry alone and reports false, which catches a
                // repeated address even when both values agree.
                if (!bytes.emplace(static_cast<std::uint32_t>(at), record[i]).second)
                    return At(number) + "the byte at " + Hex(static_cast<std::uint32_t>(at)) +
                           " is given twice";
            }
        } else if (type == '5' || type == '6') {
            // In a count record the address field holds the number of data records met so far:
            // after three of them "S5030003F9" passes.
            if (address != dataRecords)
                return At(number) + "the count record says " + std::to_string(address) +
                       " data records, the file has " + std::to_string(dataRecords);
        } else if (type != '0') {
            break; // S7, S8, S9: the end
        }
    }
    if (bytes.empty())
        return std::string("the file holds no data records");
    image.clear();
    for (const auto& [address, value] : bytes) {
        // The map runs in rising address order, so a segment grows until the first gap: bytes at
        // 0x10, 0x11 and 0x20 make two segments.
        if (image.empty() || image.back().End() != address)
            image.push_back(Segment{address, {}});
        image.back().Bytes.push_back(value);
    }
    return std::nullopt;
}

namespace {

void AddRecord(std::string& out, char type, std::uint32_t address, int width,
               std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> record;
    // The count has to fit in one byte; with at most 32 data bytes and a 4-byte address it reaches
    // 37.
    record.push_back(static_cast<std::uint8_t>(static_cast<std::size_t>(width) + data.size() + 1));
    for (int i = width - 1; i >= 0; --i)
        record.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    record.insert(record.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : record)
        sum += b;
    record.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
    out += 'S';
    out += type;
    char pair[3];
    for (auto b : record) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
    }
    out += '\n';
}

} // namespace

std::string FormatSRecords(std::uint32_t address, std::span<const std::uint8_t> data) {
    const std::uint64_t end = std::uint64_t{address} + data.size();
    // `end` is one past the last byte, so data ending at exactly 0x10000 has 0xFFFF as its last
    // address and still fits S1.
    const int width = end <= 0x10000 ? 2 : end <= 0x1000000 ? 3 : 4;
    const char type = static_cast<char>('1' + (width - 2));
    std::string out;
    AddRecord(out, '0', 0, 2, {});
    std::size_t records = 0;
    for (std::size_t at = 0; at < data.size(); at += 32, ++records)
        AddRecord(out, type, address + static_cast<std::uint32_t>(at), width,
                  data.subspan(at, std::min<std::size_t>(32, data.size() - at)));
    // S5 has room for 16 bits; with more than 65535 data records the count is left out.
    if (records <= 0xFFFF)
        AddRecord(out, '5', static_cast<std::uint32_t>(records), 2, {});
    // The end type mirrors the data type: width 2 gives S9, 3 gives S8 and 4 gives S7.
    AddRecord(out, static_cast<char>('9' - (width - 2)), 0, width, {});
    return out;
}

} // namespace chip
