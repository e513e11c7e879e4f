#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The framework's strict text-to-integer conversion. Accepted: leading spaces, an optional "+"
// or "-", then either decimal digits or hexadecimal digits (either case) behind one of the
// prefixes "$", "x", "X", "0x", "0X". Nothing may follow the digits, trailing spaces included.
//
// A decimal number must lie in the signed 32-bit range ("-2147483648" is accepted,
// "2147483648" is not). A hexadecimal number may use all 32 bits and is read as their
// two's-complement value, as the classic conversion does: "$7FFFFFFF" is 2147483647,
// "$80000000" is -2147483648 and "$FFFFFFFF" is -1; a sign is applied after that ("-$1" is -1,
// "-$80000000" stays -2147483648). Leading zeros never count against the range; a value that
// needs more than 32 bits is refused.
//
// Everything else, the empty text included, throws EConvertError
// "'<text>' is not a valid integer value" with the text as given.
std::int32_t StrToInt(const std::string& text);

// A number as the command line takes it: decimal digits, or hexadecimal digits (either case)
// after "0x" or "0X"; the whole text, no sign, no spaces, nothing that needs more than 64 bits.
// Anything else, the empty text included, gives no value.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigit(char c);

// The text with each byte through std::toupper: port and chip names are compared in this form,
// so "com1", "COM1" and "Com1" name the same port.
std::string UpperCase(std::string text);

} // namespace platform
