#include "convert.h"

#include "exceptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> ParseNumber(std::string_view digits) {
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::int32_t StrToInt(const std::string& text) {
    const auto invalid = [&]() {
        return EConvertError("'" + text + "' is not a valid integer value");
    };
    std::size_t at = 0;
    const std::size_t end = text.size();
    while (at < end && text[at] == ' ')
        ++at;
    bool negative = false;
    if (at < end && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';

    bool hex = false;
    if (at < end && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
        hex = true;
        ++at;
    } else if (at + 1 < end && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        hex = true;
        at += 2;
    }
    if (at == end)
        throw invalid(); // no digits at all

    // Up to 2^32 in magnitude fits; anything beyond is refused as soon as it appears.
    std::uint64_t value = 0;
    for (; at < end; ++at) {
        const int digit =
            hex ? HexDigit(text[at]) : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
        if (digit < 0)
            throw invalid();
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFF'FFFFull)
            throw invalid();
    }

    if (hex) {
        // All 32 bits, read as two's complement, then the sign (which wraps for -2^31).
        const auto bits = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    if (negative) {
        if (value > 0x8000'0000ull)
            throw invalid();
        return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    }
    if (value > 0x7FFF'FFFFull)
        throw invalid();
    return static_cast<std::int32_t>(value);
}

std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace platform
