#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace studio {

// The 128-byte blocks of a display's EDID in a buffer: a base block begins with the header
// 00 FF FF FF FF FF FF 00 at a multiple of 128 and names in its byte 126 how many extension
// blocks follow it. Every block ends in a checksum byte that makes its 128 bytes sum to 0
// modulo 256.
struct EdidBlock {
    std::uint32_t Offset = 0;
    bool Base = false;         // the block with the header; otherwise an extension
    std::uint8_t Stored = 0;   // its byte 127
    std::uint8_t Expected = 0; // the byte 127 that makes the sum 0
    bool Ok() const { return Stored == Expected; }
};

inline constexpr std::uint32_t EdidBlockSize = 128;

// Every base block the buffer holds, each followed by as many of its extension blocks as the
// buffer holds (an extension count past the end is cut at the end, and past the next base block
// at that block).
std::vector<EdidBlock> FindEdidBlocks(std::span<const std::uint8_t> bytes);

// The checksum byte that makes the block at `offset` sum to 0.
std::uint8_t EdidChecksum(std::span<const std::uint8_t> bytes, std::uint32_t offset);

} // namespace studio
