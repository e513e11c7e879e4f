#pragma once

#include "image/image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chip {

// Motorola S-records: "Stcc<address><data>ss", one per line, the count cc covering address, data
// and checksum, the checksum ss the ones' complement of their sum. S1, S2 and S3 carry data at
// 16-, 24- and 32-bit addresses; S0 (a header), S7, S8 and S9 (a start address, which means
// nothing to an EEPROM) are checked and skipped; S5 and S6, where given, must count the data
// records. Reading stops at the first of S7, S8 and S9; a file may also simply end, as srec_cat
// writes it.
//
// Returns nullopt and fills `image` when the text is a valid file whose data all lies below
// `capacity`; otherwise the reason, beginning with the line it concerns. A bad checksum, a
// record cut short, an unknown type, a wrong record count, a byte given twice and data past the
// end of the chip are errors.
std::optional<std::string> ParseSRecords(std::string_view text, std::uint32_t capacity,
                                         Image& image);

// `data` for the addresses from `address` on as S-records: an S0 header, 32 bytes a data record
// (S1 where every address fits in 16 bits, else S2 or S3), an S5 count and the matching S9, S8
// or S7 end record.
std::string FormatSRecords(std::uint32_t address, std::span<const std::uint8_t> data);

} // namespace chip
