#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// One size of 24xx serial EEPROM. The small ones (01..16) take one address byte and carry the
// upper address bits, the block number, in the control byte where A2..A0 would be; the larger
// ones take two address bytes and all three chip-select bits.
struct ChipInfo {
    std::string Name;       // the canonical name, "24LC256"
    std::uint32_t Capacity; // bytes
    std::uint32_t PageSize; // bytes a page write can take before it rolls over
    int AddressBytes;       // 1 or 2
    int BlockBits;          // upper address bits in the control byte: 0..3
};

// 24LC01 .. 24LC512, in order of size.
const std::vector<ChipInfo>& Chips();

// Finds a chip by its name in any case: 24LC, 24AA, 24FC or AT24C followed by the size
// (01, 02, 04, 08, 16, 32, 64, 128, 256, 512), with the "B" of the small Microchip parts allowed
// (24LC02B). Anything else is unknown.
std::optional<ChipInfo> FindChip(std::string_view name);

// How many chips of this type one bus can hold: the chip-select bits the block bits leave free.
int ChipAddressCount(const ChipInfo& chip);

// The control byte that addresses `memoryAddress` of the chip at `chipAddress` (the levels of
// its free chip-select pins), for a write (R/W = 0) or a read (R/W = 1).
std::uint8_t ControlByte(const ChipInfo& chip, int chipAddress, std::uint32_t memoryAddress,
                         bool read);

} // namespace chip
