#include "chips.h"

#include "bus/control.h"
#include "platform/convert.h"

namespace chip {

const std::vector<ChipInfo>& Chips() {
    static const std::vector<ChipInfo> chips = {
        {"24LC01", 128, 8, 1, 0},         {"24LC02", 256, 8, 1, 0},
        {"24LC04", 512, 16, 1, 1},        {"24LC08", 1024, 16, 1, 2},
        {"24LC16", 2048, 16, 1, 3},       {"24LC32", 4 * 1024, 32, 2, 0},
        {"24LC64", 8 * 1024, 32, 2, 0},   {"24LC128", 16 * 1024, 64, 2, 0},
        {"24LC256", 32 * 1024, 64, 2, 0}, {"24LC512", 64 * 1024, 128, 2, 0},
    };
    return chips;
}

std::optional<ChipInfo> FindChip(std::string_view name) {
    const std::string upper = platform::UpperCase(std::string(name));
    std::string_view size;
    for (std::string_view family : {"24LC", "24AA", "24FC", "AT24C"})
        if (upper.starts_with(family))
            size = std::string_view(upper).substr(family.size());
    if (size.empty())
        return std::nullopt;
    for (const auto& c : Chips()) {
        const std::string_view own = std::string_view(c.Name).substr(4);
        // The small chips are marked 24LC02B and so on, the 32K one 24LC32A: same geometry.
        const char suffix = c.AddressBytes == 1 ? 'B' : own == "32" ? 'A' : '\0';
        if (size == own || (suffix != '\0' && size.size() == own.size() + 1 &&
                            size.starts_with(own) && size.back() == suffix))
            return c;
    }
    return std::nullopt;
}

int ChipAddressCount(const ChipInfo& chip) {
    return 1 << (3 - chip.BlockBits);
}

std::uint8_t ControlByte(const ChipInfo& chip, int chipAddress, std::uint32_t memoryAddress,
                         bool read) {
    // 1010, then A2 A1 A0, of which the lowest BlockBits carry the address above its low byte
    // (one address byte) or nothing (two address bytes), then R/W.
    const std::uint32_t block =
        chip.AddressBytes == 1 ? (memoryAddress >> 8) & ((1u << chip.BlockBits) - 1) : 0;
    const auto select = static_cast<std::uint32_t>(chipAddress) << chip.BlockBits;
    return bus::ControlByte(select | block, read);
}

} // namespace chip
