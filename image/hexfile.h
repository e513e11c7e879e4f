#pragma once

#include "image/image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chip {

// Intel HEX: records ":LLAAAATT<data>CC", one per line. Data (00), end of file (01), extended
// segment (02) and extended linear (04) addresses are understood; the start addresses (03, 05)
// mean nothing to an EEPROM and are skipped. Reading stops at the end-of-file record.
//
// Returns nullopt and fills `image` when the text is a valid file whose data all lies below
// `capacity`; otherwise the reason, beginning with the line it concerns. A missing end-of-file
// record, a bad checksum, an unknown record type, a byte given twice and data past the end of
// the chip are all errors: each means the file is not what its writer meant.
std::optional<std::string> ParseIntelHex(std::string_view text, std::uint32_t capacity,
                                         Image& image);

// `data` for the addresses from `address` on as Intel HEX: 16 bytes a record, an extended
// linear address record wherever the upper 16 address bits change, and the end-of-file record.
std::string FormatIntelHex(std::uint32_t address, std::span<const std::uint8_t> data);

} // namespace chip
