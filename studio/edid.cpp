/*
 * Walks a buffer in whole 128-byte steps, takes a block that starts with the header as a base, and
 * lists it with the extensions its count byte claims, pairing each stored checksum with the one
 * computed here.
 */
#include "studio/edid.h"

#include <algorithm>
#include <array>

namespace studio {

namespace {

constexpr std::array<std::uint8_t, 8> Header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool HasHeader(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::equal(Header.begin(), Header.end(), bytes.begin() + static_cast<long>(offset));
}

} // namespace

std::uint8_t EdidChecksum(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
    unsigned sum = 0;
    for (std::uint32_t i = 0; i + 1 < EdidBlockSize; ++i)
        sum += bytes[offset + i];
    // The outer modulo turns 256 into 0: a sum of 1000 leaves 232 and gives 24, while a sum of 512
    // gives 0.
    return static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

std::vector<EdidBlock> FindEdidBlocks(std::span<const std::uint8_t> bytes) {
    std::vector<EdidBlock> blocks;
    const std::size_t count = bytes.size() / EdidBlockSize;
    auto block = [&](std::size_t index, bool base) {
        const auto offset = static_cast<std::uint32_t>(index * EdidBlockSize);
        blocks.push_back(
            {offset, base, bytes[offset + EdidBlockSize - 1], EdidChecksum(bytes, offset)});
    };
    for (std::size_t index = 0; index < count;) {
        const std::size_t offset = index * EdidBlockSize;
        if (!HasHeader(bytes, offset)) {
            ++index;
            continue;
        }
        block(index, true);
        const std::size_t extensions = bytes[offset + 126];
        std::size_t next = index + 1;
        // In a 256-byte buffer count is 2, so a claimed 255 extensions still yield one.
        for (; next < count && next <= index + extensions; ++next) {
            if (HasHeader(bytes, next * EdidBlockSize))
                break;
            block(next, false);
        }
        index = next;
    }
    return blocks;
}

} // namespace studio
