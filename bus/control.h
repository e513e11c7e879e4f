#pragma once

#include <cstdint>

namespace bus {

// The control byte of a 24xx serial EEPROM: the device type 1010, then the three select bits
// (A2 A1 A0, or as many of them as the chip uses for its block number), then R/W (1: read).
// Which select bits a chip takes from its address pins and which from the memory address is the
// chip's own description (chip::ControlByte works that out); this is the byte they go into.
constexpr std::uint8_t ControlByte(std::uint32_t selectBits, bool read) {
    return static_cast<std::uint8_t>(0xA0 | (selectBits & 7) << 1 | (read ? 1 : 0));
}

} // namespace bus
