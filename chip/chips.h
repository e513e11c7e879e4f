#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chip {

// One part of the 24xx serial EEPROM family, as its datasheet describes it. The control byte is
// 1010 A2 A1 A0 R/W; a chip whose memory reaches past its address bytes carries the address's
// higher bits, the block number, in some of those three places instead of a chip-select pin.
// BlockPins says which (bit 2 = the A2 place, 1 = A1, 0 = A0), the lowest address bit in the
// lowest place: the 24xx04 carries A8 where A0 would be, the 24xx1025 A16 where A2 would be, the
// 2 Mbit parts A17 A16 where A1 A0 would be.
struct ChipInfo {
    std::string Name;       // the canonical name, "24LC256"
    std::uint32_t Capacity; // bytes
    std::uint32_t PageSize; // bytes a page write can take before it rolls over (1: byte writes)
    int AddressBytes;       // 1 or 2, after the control byte
    int BlockBits;          // how many address bits the control byte carries: 0..3
    std::uint8_t BlockPins; // the places of A2 A1 A0 that carry them (BlockBits of them set)
    std::uint8_t PinsTiedHigh = 0; // pins the chip needs wired high to work (the 24xx1025's A2)
    // A sequential read wraps round at the end of its 64 KiB block, not the chip's end.
    bool ReadStaysInBlock = false;
    std::int64_t WriteCycleNs = 5'000'000; // the datasheet's longest write cycle, tWC
};

// Every part, in order of size (for the same size, in order of name).
const std::vector<ChipInfo>& Chips();

// Finds a chip by a name people type, in any case: a maker's prefix (24LC, 24AA, 24FC, 24C,
// AT24C, M24C, M24, CAT24C, CAT24 and 24 for the megabit names) followed by the size (00, 01,
// 02, 04, 08, 16, 32, 64, 128, 256, 512, 1024, 1025, 1026, M01, M02), then at most one
// revision letter A..D (24LC02B, 24LC32A, AT24C256C) and an ordering code after a dash
// (M24256-BW). A size that one maker alone uses is known only with its prefixes (1025 and 1026
// are Microchip's, 1024 Atmel's). Anything else is unknown.
std::optional<ChipInfo> FindChip(std::string_view name);

// The address pins a chip selects with: the places of A2 A1 A0 that carry no block bit.
std::uint8_t SelectPins(const ChipInfo& chip);

// How many chips of this type one bus can hold: two to the number of select pins.
int ChipAddressCount(const ChipInfo& chip);

// Why `pins`, the levels of A2 A1 A0 as wired (A2 the highest bit), cannot address the chip, or
// nothing when it can: a value above 7, or one that sets a place the chip uses for a block bit
// ("the 24LC04 selects with A2 and A1: 0, 2, 4 or 6").
std::optional<std::string> AddressPinsProblem(const ChipInfo& chip, std::uint64_t pins);

// The control byte that addresses `memoryAddress` of the chip wired at `pins` (A2 A1 A0, the
// block places left 0), for a write (R/W = 0) or a read (R/W = 1).
std::uint8_t ControlByte(const ChipInfo& chip, int pins, std::uint32_t memoryAddress, bool read);

// The bytes one control byte reaches: reads are addressed afresh at each such boundary.
std::uint32_t BlockSize(const ChipInfo& chip);

} // namespace chip
