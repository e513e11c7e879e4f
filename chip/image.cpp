#include "image.h"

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

} // namespace chip
