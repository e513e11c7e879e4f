#include "image.h"

#include "platform/convert.h"

#include <cstdio>

namespace chip {

std::uint64_t ByteCount(const Image& image) {
    std::uint64_t n = 0;
    for (const auto& s : image)
        n += s.Bytes.size();
    return n;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::optional<std::string> AppendHexBytes(std::string_view digits,
                                          std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const int high = platform::HexDigit(digits[i]), low = platform::HexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::string("'").append(digits.substr(i, 2)) + "' is not a hexadecimal byte";
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return std::nullopt;
}

} // namespace chip
