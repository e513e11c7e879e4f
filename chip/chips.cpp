/*
 * Holds one fixed table of parts and derives from it everything else: recognising a typed part
 * name, checking the address pins and building the control byte. A name is put in upper case and
 * tried against the spellings generated for each table row in turn; the first fit wins. The pin
 * and block functions work only from a row's BlockPins, BlockBits and AddressBytes, so a new part
 * needs a correct row and a naming rule. Nothing changes after the table is built on first use.
 */
#include "chips.h"

#include "bus/control.h"
#include "platform/convert.h"

#include <algorithm>
#include <bit>

namespace chip {

namespace {

// Bit values within the three select bits, before bus::ControlByte shifts them past R/W.
constexpr std::uint8_t A2 = 4, A1 = 2, A0 = 1;

ChipInfo Part(std::string name, std::uint32_t capacity, std::uint32_t page, int addressBytes,
              std::uint8_t blockPins, std::int64_t writeCycleNs = 5'000'000) {
    // BlockBits is counted from the mask, so the two cannot disagree. The 0 and false are
    // PinsTiedHigh and ReadStaysInBlock, which Chips sets afterwards for the parts that need them.
    return {std::move(name), capacity, page,  addressBytes, std::popcount(blockPins),
            blockPins,       0,        false, writeCycleNs};
}

// Who makes a size under which prefixes, and which revision letters they add.
struct Naming {
    std::vector<std::string_view> Sizes;    // the size as it appears in the name
    std::vector<std::string_view> Prefixes; // the makers' prefixes for that size
    std::string_view Letters;               // revision letters allowed after the size
};

// The makers' prefixes: Microchip's 24LC, 24AA, 24FC (and 24C for the 5 V parts), Atmel's (now
// Microchip's) AT24C, ST's M24C and M24, onsemi's CAT24C and CAT24.
const std::vector<std::string_view> Microchip = {"24LC", "24AA", "24FC", "24C"};

std::vector<Naming> NamingOf(const ChipInfo& c) {
    // A view into c.Name, kept in the returned Naming: `c` must outlive the result, as the static
    // table's rows do.
    const std::string_view size = std::string_view(c.Name).substr(4);
    if (c.Name.starts_with("24LC") && c.Capacity <= 64 * 1024) {
        // Microchip marks the small parts 24LC02B and the 32K one 24LC32A; Atmel adds revision
        // letters to every size (AT24C02C, AT24C256C, AT24C64D).
        const std::string_view microchipLetter = c.AddressBytes == 1 ? "B"
                                                 : size == "32"      ? "A"
                                                                     : "";
        std::vector<Naming> n = {{{size}, Microchip, microchipLetter},
                                 {{size}, {"AT24C"}, "ABCD"},
                                 {{size}, {"M24C", "CAT24C"}, ""}};
        // From the 24LC128 up, so M24256 is accepted but M2464 is not.
        if (c.Capacity >= 16 * 1024)
            n.push_back({{size}, {"M24"}, ""}); // M24128, M24256, M24512
        return n;
    }
    if (c.Name == "24LC1025" || c.Name == "24LC1026")
        return {{{size}, {"24LC", "24AA", "24FC"}, ""}};
    if (c.Name == "AT24CM01")
        return {{{"M01"}, {"AT24C", "M24", "CAT24", "24"}, ""}, {{"1024"}, {"AT24C", "24C"}, "B"}};
    // Reached by every row not caught above: a new part without its own branch would answer to the
    // M02 names.
    return {{{"M02"}, {"AT24C", "M24", "CAT24", "24"}, ""}};
}

// An ordering code after a dash: temperature range, package, tape (M24256-BWMN6TP, 24LC256-I/P).
bool OrderingCode(std::string_view rest) {
    if (rest.empty())
        return true;
    // A dash alone is refused; at least one character must follow it.
    if (rest.size() < 2 || rest[0] != '-')
        return false;
    return std::all_of(rest.begin() + 1, rest.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
    });
}

bool Matches(const Naming& naming, std::string_view upper) {
    for (std::string_view prefix : naming.Prefixes) {
        if (!upper.starts_with(prefix))
            continue;
        for (std::string_view size : naming.Sizes) {
            std::string_view rest = upper.substr(prefix.size());
            if (!rest.starts_with(size))
                continue;
            rest.remove_prefix(size.size());
            // At most one letter goes. AT24C256C-SSHL leaves "-SSHL" and matches; 24LC256B keeps
            // its "B", since that size allows no letter there, and fails.
            if (!rest.empty() && naming.Letters.find(rest[0]) != std::string_view::npos)
                rest.remove_prefix(1);
            if (OrderingCode(rest))
                return true;
        }
    }
    return false;
}

// Spreads `value`'s low bits over the set bits of `mask`, lowest first.
std::uint32_t Deposit(std::uint32_t value, std::uint8_t mask) {
    std::uint32_t out = 0;
    for (int bit = 0; bit < 3; ++bit)
        if (mask & (1u << bit)) {
            out |= (value & 1u) << bit;
            // Shifted only when a place is filled: value 1 with mask A2 passes A0 and A1 untouched
            // and gives 4.
            value >>= 1;
        }
    return out;
}

std::string PinNames(std::uint8_t pins) {
    std::vector<std::string> names;
    for (auto [pin, name] : {std::pair{A2, "A2"}, {A1, "A1"}, {A0, "A0"}})
        if (pins & pin)
            names.emplace_back(name);
    std::string text;
    // Three names give "A2, A1 and A0", two give "A2 and A1", and an empty mask gives an empty
    // text.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

} // namespace

const std::vector<ChipInfo>& Chips() {
    static const std::vector<ChipInfo> chips = [] {
        std::vector<ChipInfo> c = {
            Part("24LC00", 16, 1, 1, 0),
            Part("24LC01", 128, 8, 1, 0),
            Part("24LC02", 256, 8, 1, 0),
            Part("24LC04", 512, 16, 1, A0),
            Part("24LC08", 1024, 16, 1, A1 | A0),
            Part("24LC16", 2048, 16, 1, A2 | A1 | A0),
            Part("24LC32", 4 * 1024, 32, 2, 0),
            Part("24LC64", 8 * 1024, 32, 2, 0),
            Part("24LC128", 16 * 1024, 64, 2, 0),
            Part("24LC256", 32 * 1024, 64, 2, 0),
            Part("24LC512", 64 * 1024, 128, 2, 0),
            Part("24LC1025", 128 * 1024, 128, 2, A2),
            Part("24LC1026", 128 * 1024, 128, 2, A0),
            Part("AT24CM01", 128 * 1024, 256, 2, A0),
            Part("AT24CM02", 256 * 1024, 256, 2, A1 | A0, 10'000'000),
        };
        // On the 24LC1025, A2 is in both masks: the pin is wired high, while its place in the
        // control byte carries A16.
        for (auto& part : c)
            if (part.Name == "24LC1025") {
                part.PinsTiedHigh = A2; // the chip does not work with A2 low
                part.ReadStaysInBlock = true;
            } else if (part.Name == "24LC1026") {
                part.ReadStaysInBlock = true;
            }
        return c;
    }();
    return chips;
}

std::optional<ChipInfo> FindChip(std::string_view name) {
    const std::string upper = platform::UpperCase(std::string(name));
    for (const auto& c : Chips())
        for (const auto& naming : NamingOf(c))
            if (Matches(naming, upper))
                return c;
    return std::nullopt;
}

std::uint8_t SelectPins(const ChipInfo& chip) {
    // The 24LC04 uses A0 for its block, so ~1 & 7 leaves 6: A2 and A1.
    return static_cast<std::uint8_t>(~chip.BlockPins & 7);
}

int ChipAddressCount(const ChipInfo& chip) {
    // 8 chips with no block bits, 4 with one, 1 for the 24LC16 with three.
    return 1 << (3 - chip.BlockBits);
}

std::optional<std::string> AddressPinsProblem(const ChipInfo& chip, std::uint64_t pins) {
    const std::uint8_t select = SelectPins(chip);
    // Compared at full 64-bit width, so a huge value is refused rather than cut down to a valid
    // one.
    if (pins <= 7 && (pins & chip.BlockPins) == 0)
        return std::nullopt;
    // Never empty, since 0 sets no block place. The 24LC08 gives 0 and 4, printed as "0 or 4".
    std::vector<int> valid;
    for (int v = 0; v < 8; ++v)
        if ((v & chip.BlockPins) == 0)
            valid.push_back(v);
    std::string values;
    if (valid.size() == 8)
        values = "0 to 7";
    for (std::size_t i = 0; valid.size() < 8 && i < valid.size(); ++i)
        values += (i == 0 ? "" : i + 1 == valid.size() ? " or " : ", ") + std::to_string(valid[i]);
    const std::string tied =
        chip.PinsTiedHigh ? " (its " + PinNames(chip.PinsTiedHigh) + " pin is wired high)" : "";
    // Without select pins PinNames would return nothing, so this case has its own sentence.
    if (select == 0)
        return "the " + chip.Name +
               " selects with no pin: its control byte carries the block number; 0 only";
    return "the " + chip.Name + " selects with " + PinNames(select) + tied + ": " + values;
}

std::uint8_t ControlByte(const ChipInfo& chip, int pins, std::uint32_t memoryAddress, bool read) {
    // Block bits beyond the mask are dropped: address 0x200 on the 512-byte 24LC04 lands in block
    // 0 again, so the caller keeps addresses within Capacity.
    const std::uint32_t block = Deposit(memoryAddress >> (8 * chip.AddressBytes), chip.BlockPins);
    // Masked so that a stray pin bit cannot alter the block. For the 24LC1025 at pins 3, address
    // 0x12345 has block 1, placed as 4; 3 | 4 gives 0xAE to write and 0xAF to read.
    const std::uint32_t select = static_cast<std::uint32_t>(pins) & SelectPins(chip);
    return bus::ControlByte(select | block, read);
}

std::uint32_t BlockSize(const ChipInfo& chip) {
    // The reach of the address bytes alone, which can exceed the chip: 256 for the 16-byte 24LC00.
    return 1u << (8 * chip.AddressBytes);
}

} // namespace chip
