#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// A run of bytes for consecutive chip addresses.
struct Segment {
    std::uint32_t Address = 0;
    std::vector<std::uint8_t> Bytes;

    std::uint32_t End() const { return Address + static_cast<std::uint32_t>(Bytes.size()); }
};

// What a file holds for the chip: segments in address order, none overlapping or touching
// another (touching ones are joined). A raw file is one segment; an Intel HEX file may leave
// gaps, whose bytes the chip keeps.
using Image = std::vector<Segment>;

std::uint64_t ByteCount(const Image& image);

// A chip address or a byte as the messages write it: "0x0040" with the default four digits,
// "0xA0" with two.
std::string Hex(std::uint32_t value, int digits = 4);

// Appends the bytes that an even number of hexadecimal digits (either case) spell, as the text
// records of Intel HEX and S-record files hold them; the reason, naming the pair, when a pair is
// not a hexadecimal byte.
std::optional<std::string> AppendHexBytes(std::string_view digits,
                                          std::vector<std::uint8_t>& bytes);

} // namespace chip
