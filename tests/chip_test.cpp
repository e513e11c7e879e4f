// The chip table, control bytes, the Intel HEX format and the page arithmetic of a rewrite.
#include "chip/chips.h"
#include "chip/programmer.h"
#include "image/hexfile.h"
#include "image/image_files.h"
#include "image/srecord.h"
#include "sim/eeprom24lc.h"

#include <gtest/gtest.h>

#include "support/protocol_checker.h"
#include "support/temp_folder.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace chip;

// The programmer's table, the simulator's and the bus checker's are written apart from one
// another from the datasheets, each for its own purpose: here they are held to agree.
TEST(ChipTable, AgreesWithTheSimulatorAndTheBusChecker) {
    // The loop below walks the programmer's table alone, so a type known to the simulator but
    // missing there would go unseen; comparing the two counts first brings it to light.
    ASSERT_EQ(Chips().size(), sim::ChipTypes().size());
    for (const auto& c : Chips()) {
        const auto t = sim::FindChipType(c.Name);
        ASSERT_TRUE(t) << c.Name;
        EXPECT_EQ(t->Capacity, c.Capacity) << c.Name;
        EXPECT_EQ(t->PageSize, c.PageSize) << c.Name;
        EXPECT_EQ(t->AddressBytes, c.AddressBytes) << c.Name;
        EXPECT_EQ(t->BlockPlaces, c.BlockPins) << c.Name;
        EXPECT_EQ(t->ReadWrapsInBlock, c.ReadStaysInBlock) << c.Name;
        EXPECT_EQ(t->WriteCycleNs, c.WriteCycleNs) << c.Name;
        const auto shape = testing_support::ShapeOf(c.Name);
        EXPECT_EQ(shape.Capacity, c.Capacity) << c.Name;
        EXPECT_EQ(shape.PageSize, c.PageSize) << c.Name;
        EXPECT_EQ(shape.AddressBytes, c.AddressBytes) << c.Name;
        EXPECT_EQ(shape.BlockPlaces, c.BlockPins) << c.Name;
        EXPECT_EQ(shape.ReadStaysInBlock, c.ReadStaysInBlock) << c.Name;
        EXPECT_EQ(shape.WriteCycle, c.WriteCycleNs) << c.Name;
        // The block bits and the address byte(s) together reach every byte, and no further;
        // a page never reaches across a block.
        EXPECT_EQ(std::popcount(c.BlockPins), c.BlockBits) << c.Name;
        // For the 24LC16, one address byte and three block bits give 2^11 = 2048, exactly its
        // capacity. The test is "at least", since a small part such as the 24LC00 leaves most of
        // its address byte unused.
        EXPECT_GE(std::uint64_t{1} << (8 * c.AddressBytes + c.BlockBits), c.Capacity) << c.Name;
        // With one block bit fewer the address must fall short of the capacity: 2^10 = 1024 is
        // less than the 2048 bytes of a 24LC16. A table entry that claims a block bit too many
        // fails here.
        if (c.BlockBits > 0) {
            EXPECT_LT(std::uint64_t{1} << (8 * c.AddressBytes + c.BlockBits - 1), c.Capacity)
                << c.Name;
        }
        // Blocks and the whole chip are both whole numbers of pages, so a write cut at page
        // boundaries is cut at block boundaries too and one control byte serves the page.
        EXPECT_EQ(BlockSize(c) % c.PageSize, 0u) << c.Name;
        EXPECT_EQ(c.Capacity % c.PageSize, 0u) << c.Name;
    }
}

TEST(ChipTable, NamesPeopleTypeFindThePartAndNothingElseMatches) {
    // Matching ignores case, takes several makers' prefixes and drops an ordering suffix after a
    // dash (24LC256-I/P). Some aliases change more than the prefix: AT24C1024, M24M01 and 24M01
    // all lead to the AT24CM01, because the table keeps one entry for parts that behave alike.
    const std::pair<const char*, const char*> aliases[] = {
        {"24aa256", "24LC256"},     {"24FC512", "24LC512"},     {"AT24C02", "24LC02"},
        {"at24c16", "24LC16"},      {"24LC02B", "24LC02"},      {"24AA01B", "24LC01"},
        {"24lc128", "24LC128"},     {"AT24C64", "24LC64"},      {"24LC32A", "24LC32"},
        {"24AA32A", "24LC32"},      {"24C256", "24LC256"},      {"M24C256", "24LC256"},
        {"M24256-BW", "24LC256"},   {"CAT24C256", "24LC256"},   {"AT24C256C", "24LC256"},
        {"M24C02-W", "24LC02"},     {"24LC256-I/P", "24LC256"}, {"24AA00", "24LC00"},
        {"24C00", "24LC00"},        {"24FC1025", "24LC1025"},   {"24AA1025", "24LC1025"},
        {"24AA1026", "24LC1026"},   {"24FC1026", "24LC1026"},   {"AT24C1024", "AT24CM01"},
        {"AT24C1024B", "AT24CM01"}, {"M24M01", "AT24CM01"},     {"24M01", "AT24CM01"},
        {"CAT24M01", "AT24CM01"},   {"M24M02-DR", "AT24CM02"},  {"24M02", "AT24CM02"},
        {"at24cm02", "AT24CM02"},
    };
    for (auto [alias, name] : aliases) {
        const auto found = FindChip(alias);
        ASSERT_TRUE(found) << alias;
        EXPECT_EQ(found->Name, name) << alias;
    }
    // Near misses must find nothing rather than the closest part, as a wrong match would bring a
    // wrong page size or address width. A revision letter counts only with the sizes that have it:
    // 24LC02B and 24LC32A are found above, 24LC256B and 24LC64A are refused. A dash with nothing
    // after it is refused as well.
    for (const char* unknown :
         {"24LC", "", "25LC256", "24LC256B", "24LC64A", "24LC03", "AT24C", "24LC2560", "x24LC256",
          "24LC1024", "AT24C1025", "M241025", "24256", "24LC256-", "24LCM02", "24M04", "M24C256BW",
          // What a completion that joins every prefix to every size would make: ST's M24 goes
          // only before the larger sizes (M24C32, not M2432), onsemi's CAT24 only before a megabit
          // size (CAT24C256, not CAT24256), and no maker names a 1025 or 1026 with a 24C.
          "M2432", "M2402", "CAT24256", "CAT2402", "M24CM01", "CAT24C1024", "24C1025"})
        EXPECT_FALSE(FindChip(unknown)) << unknown;
}

TEST(ChipTable, ControlBytesCarryTheWiredPinsAndTheBlockBits) {
    // The expected byte is 0xA0, plus the pins and block bits shifted left by one, plus 1 for a
    // read. The 24LC256 wired to 5 and read gives 0xA0 + 0x0A + 1 = 0xAB; the 24LC16 at 0x05A3 is
    // in block 5 and gives 0xA0 + 0x0A = 0xAA. Where the block bit goes depends on the part:
    // address 0x10000 sets 0x08 on the 24LC1025 but 0x02 on the 24LC1026.
    const struct {
        const char* chip;
        int pins;
        std::uint32_t address;
        bool read;
        std::uint8_t control;
    } cases[] = {
        {"24LC256", 0, 0x7FFF, false, 0xA0},   {"24LC256", 5, 0x0000, true, 0xAB},
        {"24LC512", 7, 0x1234, false, 0xAE},   {"24LC02", 3, 0x00FF, false, 0xA6},
        {"24LC04", 0, 0x01FF, false, 0xA2},    {"24LC04", 6, 0x00FF, true, 0xAD},
        {"24LC04", 2, 0x0100, false, 0xA6},    {"24LC08", 4, 0x0300, false, 0xAE},
        {"24LC16", 0, 0x05A3, false, 0xAA},    {"24LC16", 0, 0x07FF, true, 0xAF},
        {"24LC00", 0, 0x000F, false, 0xA0},    {"24LC1025", 0, 0x10000, false, 0xA8},
        {"24LC1025", 3, 0x1FFFF, true, 0xAF},  {"24LC1025", 1, 0x0FFFF, false, 0xA2},
        {"24LC1026", 6, 0x10000, false, 0xAE}, {"AT24CM01", 4, 0x1ABCD, true, 0xAB},
        {"AT24CM02", 0, 0x30000, false, 0xA6}, {"AT24CM02", 4, 0x20000, true, 0xAD},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlByte(*FindChip(c.chip), c.pins, c.address, c.read), c.control)
            << c.chip << " " << c.address;
}

TEST(ChipTable, AddressPinsAreThePinsAsWiredAndABlockPinIsRefusedWithTheValidValues) {
    // Pins are given as one number in which A2 counts 4, A1 counts 2 and A0 counts 1. A value is
    // refused when it sets a place that the block number takes in the control byte, or when it
    // exceeds 7. The whole message is compared, because it has to list the values that are valid
    // for that very part.
    const std::tuple<const char*, std::uint64_t, const char*> refused[] = {
        {"24LC04", 1, "the 24LC04 selects with A2 and A1: 0, 2, 4 or 6"},
        {"24LC08", 2, "the 24LC08 selects with A2: 0 or 4"},
        {"24LC16", 4,
         "the 24LC16 selects with no pin: its control byte carries the block number; 0 only"},
        {"24LC1025", 4,
         "the 24LC1025 selects with A1 and A0 (its A2 pin is wired high): 0, 1, 2 "
         "or 3"},
        {"24LC1026", 1, "the 24LC1026 selects with A2 and A1: 0, 2, 4 or 6"},
        {"AT24CM02", 2, "the AT24CM02 selects with A2: 0 or 4"},
        {"24LC256", 8, "the 24LC256 selects with A2, A1 and A0: 0 to 7"},
    };
    for (auto [name, pins, why] : refused) {
        const auto problem = AddressPinsProblem(*FindChip(name), pins);
        ASSERT_TRUE(problem) << name << " " << pins;
        EXPECT_EQ(*problem, why);
    }
    // These are the largest values each part takes, so a check that is too strict shows here. For
    // the 24LC16 that is 0, as it has no selecting pin at all.
    const std::pair<const char*, std::uint64_t> accepted[] = {
        {"24LC04", 6}, {"24LC02", 7}, {"24LC1025", 3}, {"AT24CM02", 4}, {"24LC16", 0}};
    for (auto [name, pins] : accepted)
        EXPECT_FALSE(AddressPinsProblem(*FindChip(name), pins)) << name << " " << pins;
    // The count is two to the power of the selecting pins: none on the 24LC16 gives 1, A2 alone on
    // the AT24CM02 gives 2, two on the 24LC1025 give 4 and three on the 24LC256 give 8.
    EXPECT_EQ(ChipAddressCount(*FindChip("24LC16")), 1);
    EXPECT_EQ(ChipAddressCount(*FindChip("24LC1025")), 4);
    EXPECT_EQ(ChipAddressCount(*FindChip("AT24CM02")), 2);
    EXPECT_EQ(ChipAddressCount(*FindChip("24LC256")), 8);
}

TEST(IntelHex, RoundTripsAnyRangeIncludingPast64KiB) {
    // The fixed seed makes the same bytes on every run and platform, so a failure can be repeated.
    std::mt19937 random(7);
    // The ranges cover a single byte, a start and length that are no multiple of a power-of-two
    // record, a full 32 KiB, one that crosses 0x10000 with eight bytes on either side, and one
    // that stops exactly at 0x8000.
    const std::pair<std::uint32_t, std::size_t> ranges[] = {
        {0, 1}, {0x1F0, 600}, {0, 32768}, {0xFFF8, 16}, {0x7FF0, 16}};
    for (auto [address, size] : ranges) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        const std::string text = FormatIntelHex(address, data);
        Image image;
        // The limit of 0x20000 leaves room for the range that runs past 64 KiB; a smaller one
        // would have it refused as lying beyond the chip.
        const auto error = ParseIntelHex(text, 0x20000, image);
        ASSERT_FALSE(error) << *error;
        // The text holds many records, yet they adjoin, so the parser must join them into a single
        // segment. This has to hold at the 64 KiB crossing too, where an address record stands
        // between the data records.
        ASSERT_EQ(image.size(), 1u);
        EXPECT_EQ(image[0].Address, address);
        EXPECT_EQ(image[0].Bytes, data);
        EXPECT_TRUE(text.ends_with(":00000001FF\n"));
        // An extended linear address record is expected exactly when the range passes 0x10000. Of
        // the ranges above that is 0xFFF8 + 16 = 0x10008; the others must come out as plain 16-bit
        // files.
        EXPECT_EQ(text.find(":02000004") != std::string::npos, address + size > 0x10000) << address;
    }
}

TEST(IntelHex, ReadsOtherWritersFilesWithGapsAndAddressRecords) {
    // Mixed case, CRLF, a start address, a segment address record and a gap.
    const std::string text = ":0300300002337A1E\r\n"
                             ":020000021000EC\r\n"   // segment 0x1000: base 0x10000
                             ":020000040000FA\r\n"   // linear 0: base 0 again
                             ":0400000500000000F7\n" // start linear address: skipped
                             ":0401000001020304f1\n" // 0x100..0x103
                             ":00000001FF\n"
                             "garbage after the end is not read\n";
    Image image;
    const auto error = ParseIntelHex(text, 32768, image);
    ASSERT_FALSE(error) << *error;
    // The gap between 0x32 and 0x100 keeps the two data records apart as two segments. The second
    // also proves that the linear record cancels the segment base: with 0x10000 still in force its
    // data would land at 0x10100, past the 32768 limit, and the parse would fail.
    ASSERT_EQ(image.size(), 2u);
    EXPECT_EQ(image[0].Address, 0x30u);
    EXPECT_EQ(image[0].Bytes, (std::vector<std::uint8_t>{0x02, 0x33, 0x7A}));
    EXPECT_EQ(image[1].Address, 0x100u);
    EXPECT_EQ(image[1].Bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(IntelHex, RefusesFilesThatAreNotWhatTheirWriterMeant) {
    const std::pair<const char*, const char*> cases[] = {
        {":0300300002337A1F\n:00000001FF\n", "line 1: bad checksum 0x1F (the record needs 0x1E)"},
        {":0300300602337A18\n:00000001FF\n", "line 1: record type 0x06 is not"},
        {":0300300002337A1E\n", "no end-of-file record"},
        {":02800000AABB19\n:00000001FF\n", "data at 0x8000..0x8001 lies past the end"},
        {":027FFF00AABB1B\n:00000001FF\n", "data at 0x7FFF..0x8000 lies past the end"},
        {"0300300002337A1E\n:00000001FF\n", "line 1: a record must begin with ':'"},
        {":03003000023G7A1E\n:00000001FF\n", "line 1: '3G' is not a hexadecimal byte"},
        {":0400300002337A1D\n:00000001FF\n", "the byte count says 4 data bytes, the record has 3"},
        {":0300\n:00000001FF\n", "line 1: the record is cut short"},
        {":0100100011DE\n\n:0100100022CD\n:00000001FF\n", "line 3: address 0x0010 is given a "
                                                          "second time"},
        {":00000001FF\n", "the file holds no data"},
        {":020000040001F9\n:0100000011EE\n:00000001FF\n", "data at 0x10000..0x10000 lies past"},
    };
    for (auto [text, reason] : cases) {
        Image image;
        const auto error = ParseIntelHex(text, 32768, image);
        ASSERT_TRUE(error) << text;
        // The table holds the telling part of each message, so it is searched for rather than
        // compared whole; wording around it may change freely.
        EXPECT_NE(error->find(reason), std::string::npos) << *error;
    }
}

TEST(OnlyChanged, ChangedPagesKeepTheImagesBytesOfEveryPageThatDiffersAndJoinThem) {
    // Two segments over 8-byte pages: 4..19 and 30..33.
    const Image wanted = {{4, std::vector<std::uint8_t>(16, 0xAA)},
                          {30, std::vector<std::uint8_t>(4, 0xBB)}};
    // What was read from the chip comes as one buffer per segment of the wanted image, in the same
    // order and of the same length. The indices below are therefore offsets in a segment, not chip
    // addresses.
    std::vector<std::vector<std::uint8_t>> present = {std::vector<std::uint8_t>(16, 0xAA),
                                                      std::vector<std::uint8_t>(4, 0xBB)};
    EXPECT_TRUE(ChangedPages(wanted, present, 8).empty());

    present[0][4] = 0;  // address 8: page 8..15
    present[0][12] = 0; // address 16: page 16..23, joined to the one before
    present[1][3] = 0;  // address 33: page 32..39, only its part of the segment
    const Image changed = ChangedPages(wanted, present, 8);
    // The page 0..7 holds bytes 4..7 of the first segment and the page 24..31 holds bytes 30 and
    // 31 of the second; neither differs, so neither appears.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].Address, 8u);
    // Pages 8..15 and 16..23 both differ and are joined, but the segment ends at 19, which leaves
    // 12 bytes. Bytes outside the image must never be made up to fill a page.
    EXPECT_EQ(changed[0].Bytes, std::vector<std::uint8_t>(12, 0xAA)); // 8..19
    EXPECT_EQ(changed[1].Address, 32u);
    EXPECT_EQ(changed[1].Bytes, std::vector<std::uint8_t>(2, 0xBB)); // 32..33

    // One result is carried through both calls: the first difference fixes the address and the two
    // values, later ones only raise the count. Addresses 8, 16 and 33 differ, so the count is 3
    // while the address stays 8.
    std::optional<Difference> diff;
    Compare(wanted[0], present[0], diff);
    Compare(wanted[1], present[1], diff);
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->Address, 8u);
    EXPECT_EQ(diff->Expected, 0xAA);
    EXPECT_EQ(diff->Found, 0x00);
    EXPECT_EQ(diff->Count, 3u);
}

TEST(SRecords, RoundTripAtEachAddressWidth) {
    // With 100 bytes each, the ranges call for S1, S2, S2 and S3 records, whose addresses are two,
    // three and four bytes wide.
    for (const std::uint32_t address : {0x0000u, 0xFFF0u, 0x1FFF0u, 0x1000000u}) {
        std::vector<std::uint8_t> data(100);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + address);
        const std::string text = FormatSRecords(address, data);
        Image image;
        // The limit of 0x2000000 lies above the highest range, which ends just past 0x1000000, so
        // a refusal here would come from the format and not from the size.
        ASSERT_FALSE(ParseSRecords(text, 0x2000000, image)) << text;
        ASSERT_EQ(image.size(), 1u);
        EXPECT_EQ(image[0].Address, address);
        EXPECT_EQ(image[0].Bytes, data);
        // The end of the range decides the width, not its start: 0xFFF0 fits in 16 bits, but
        // 0xFFF0 + 100 = 0x10054 does not, so S2 records are needed.
        const char data_type = address + 100 <= 0x10000     ? '1'
                               : address + 100 <= 0x1000000 ? '2'
                                                            : '3';
        // Looking for a line break before the type means that the data record may not be the first
        // line; something, such as a header record, has to come before it.
        EXPECT_NE(text.find(std::string("\nS") + data_type), std::string::npos) << text;
    }
}

TEST(SRecords, RefusesFilesThatAreNotWhatTheirWriterMeant) {
    const struct {
        const char* text;
        const char* words;
    } cases[] = {
        {"S1060000010203FF\n", "bad checksum 0xFF (the record needs 0xF3)"},
        {"S4060000010203F3\n", "unknown record type 'S4'"},
        {"S1070000010203F2\n", "cut short"},
        {"S1060000010203F3\nS5030002FA\n", "the count record says 2 data records, the file has 1"},
        {"S1060000010203F3\nS1040001AA50\n", "line 2: the byte at 0x0001 is given twice"},
        {"S1057FFF010279\n", "data at 0x8000, past the end of the chip"},
        {"S0030000FC\n", "no data records"},
        {"S1060000zz0203F3\n", "'zz' is not a hexadecimal byte"},
    };
    for (const auto& c : cases) {
        Image image;
        const auto error = ParseSRecords(c.text, 32768, image);
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->find(c.words), std::string::npos) << *error;
    }
}

TEST(FileFormat, NamesAndContentsTellTheFormat) {
    // The extension is read without regard to case. A name that tells nothing leaves Auto, so the
    // contents must decide, and a format the user chose wins over the name, as a.hex with Raw
    // shows.
    EXPECT_EQ(FormatFor("a.IHX", Format::Auto), Format::Hex);
    EXPECT_EQ(FormatFor("a.ihex", Format::Auto), Format::Hex);
    EXPECT_EQ(FormatFor("a.s19", Format::Auto), Format::SRecord);
    EXPECT_EQ(FormatFor("a.MOT", Format::Auto), Format::SRecord);
    EXPECT_EQ(FormatFor("a.bin", Format::Auto), Format::Auto);
    EXPECT_EQ(FormatFor("a.hex", Format::Raw), Format::Raw);
    const auto of = [](const std::string& text) {
        return FormatOf({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // Leading blank lines and spaces do not hide a first record. One good record is not enough,
    // though: when the line after it is no record, the file is taken as raw bytes, so data that
    // happens to begin like a record is not parsed.
    EXPECT_EQ(of("\r\n  :0100000041BE\r\n:00000001FF\r\n"), Format::Hex);
    EXPECT_EQ(of(":0100000041BE\nnot a record\n"), Format::Raw);
    EXPECT_EQ(of(":hello world\n"), Format::Raw);
    EXPECT_EQ(of("S1060000010203F3\nS9030000FC\n"), Format::SRecord);
    EXPECT_EQ(of("Some text\n"), Format::Raw);
    EXPECT_EQ(of("\x01\x02"), Format::Raw);
}

#ifndef _WIN32
// A read over an existing file replaces its contents, not what the file is: a link keeps
// leading where it led, and the file keeps who may read and write it.
TEST(OutputFile, ReplacesTheContentsOfAnExistingFileAndKeepsItsLinkAndMode) {
    namespace fs = std::filesystem;
    testing_support::TempFolder folder("output-file");
    const fs::path target = folder.Path("images/chip.bin"), link = folder.Path("chip.bin");
    fs::create_directory(folder.Path("images"));
    // The temporary stream is closed at the end of the statement, so the old contents are on disk
    // before the output file is created.
    std::ofstream(target) << "old";
    // Mode 0660 is chosen to be noticed: under the common umask of 022 a newly made file would
    // lose the group's write permission, so it survives only if the mode is carried over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write);
    fs::create_symlink(target, link);

    OutputFile file;
    // Create and Commit return an error or nothing, so false means success. Create gets the link's
    // path, not the target's, and has to follow it to the file to be replaced.
    ASSERT_FALSE(file.Create(link));
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_FALSE(file.Commit(bytes));

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(target), 4u);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::group_write);
    // Nothing is left beside either of them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Name()), fs::directory_iterator()), 2);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(folder.Path("images")), fs::directory_iterator()), 1);
}

// What the output is given must never be destroyed: a name that is no regular file is written
// where it is, however it is reached, and stays what it was.
TEST(OutputFile, WritesDevicesFifosAndTheirLinksInPlace) {
    namespace fs = std::filesystem;
    testing_support::TempFolder folder("output-file");
    const std::string fifo = folder.Path("fifo"), toFifo = folder.Path("to-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, toFifo);
    // A node of the null device of the test's own (root may make one): a test never writes the
    // system's /dev/null, which a faulty replacement would destroy. On a file system mounted
    // nodev (a tmpfs /tmp, a container's) root makes the node but nobody may open it: then
    // there is no device to test here.
    const std::string null = folder.Path("null"), toNull = folder.Path("to-null");
    bool device = ::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) {
        // Making the node proves nothing about using it, so it is opened once for writing. If that
        // fails the node is removed again, because the count of entries at the end expects it only
        // when it can be used.
        const int opened = ::open(null.c_str(), O_WRONLY);
        device = opened >= 0;
        if (device)
            ::close(opened);
        else
            ASSERT_EQ(::unlink(null.c_str()), 0);
    }
    // Without a usable device this link leads to the FIFO instead. It exists either way, which
    // lets the link check and the entry count below stay the same but for the node itself.
    fs::create_symlink(device ? null : fifo, toNull);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // This path is a link the kernel provides to the pipe's write end, and it leads to no ordinary
    // file name. An output file that tried to put a new file in its place would fail or miss the
    // pipe.
    const std::string procFd = "/proc/self/fd/" + std::to_string(pipeEnds[1]);
    const std::uint8_t bytes[] = {'d', 'a', 't', 'a'};

    for (const std::string& name : {fifo, toFifo}) {
        // The reader is there first, as `cat fifo` would be.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        {
            // The inner scope destroys the output file before the read, so its end of the FIFO is
            // closed by then.
            OutputFile file;
            EXPECT_FALSE(file.Create(name)) << name;
            EXPECT_FALSE(file.Commit(bytes)) << name;
        }
        // Eight zeroed bytes for four expected ones leave a terminator after the data, which the
        // string made from the buffer below relies on.
        char got[8] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), 4) << name;
        EXPECT_EQ(std::string(got), "data") << name;
        ::close(reader);
        // symlink_status does not follow links, so a regular file or a link put in place of the
        // FIFO would be seen.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << name;
    }
    if (device)
        for (const std::string& name : {null, toNull}) {
            OutputFile file;
            EXPECT_FALSE(file.Create(name)) << name;
            EXPECT_FALSE(file.Commit(bytes)) << name;
        }
    {
        OutputFile file;
        EXPECT_FALSE(file.Create(procFd));
        EXPECT_FALSE(file.Commit(bytes));
    }
    char piped[8] = {};
    // The write end is still open in this process, so if Commit wrote nothing this read would wait
    // and the test would hang rather than fail.
    EXPECT_EQ(::read(pipeEnds[0], piped, sizeof piped), 4);
    EXPECT_EQ(std::string(piped), "data");
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    if (device) {
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(null)));
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(toNull)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(toFifo)));
    // Nothing was made beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Name()), fs::directory_iterator()),
              device ? 4 : 3);
}

// A link that leads nowhere is no file to replace, and what can be known before the data exists
// is said at Create.
TEST(OutputFile, RefusesBrokenLinksEmptyNamesAndMissingFoldersAtCreate) {
    namespace fs = std::filesystem;
    testing_support::TempFolder folder("output-file");
    const std::string dangling = folder.Path("dangling"), loop = folder.Path("loop");
    fs::create_symlink(folder.Path("nowhere/chip.bin"), dangling);
    fs::create_symlink(loop, loop);
    // The ELOOP text is taken from strerror so that it matches what the running system says. The
    // dangling link leads into a folder that does not exist either, yet the message must speak of
    // the link, since that is what the user named.
    const struct {
        std::string name, words;
    } cases[] = {
        {dangling, "the link leads to no file"},
        {loop, std::strerror(ELOOP)},
        {"", "'' cannot be written"},
        {folder.Path("missing/chip.bin"), "there is no folder"},
        {folder.Name(), "is a folder"},
    };
    for (const auto& c : cases) {
        OutputFile file;
        const auto error = file.Create(c.name);
        ASSERT_TRUE(error) << c.name;
        EXPECT_NE(error->find(c.words), std::string::npos) << *error;
    }
    // A refused Create leaves the folder as it was: both links still there, and no folder or
    // temporary file made on the way.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(loop)));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Name()), fs::directory_iterator()), 2);
}

// A writer killed half-way leaves nothing behind, and what an older one left is cleared away
// by the next write of that file, unless its writer still holds it.
TEST(OutputFile, NoTemporaryFileOutlivesAKilledWriter) {
    namespace fs = std::filesystem;
    testing_support::TempFolder folder("output-file");
    const std::string target = folder.Path("chip.bin");
    std::ofstream(target) << "old";
    // A temporary file is named after its target, with a leading dot, a number and ".part". The
    // three differ in one thing each: nobody holds the first, the second is locked below, and the
    // third belongs to another target.
    const std::string stale = folder.Path(".chip.bin.123456.part");
    const std::string held = folder.Path(".chip.bin.654321.part");
    const std::string other = folder.Path(".other.bin.123456.part");
    for (const auto& name : {stale, held, other})
        std::ofstream(name) << "left";
    const int holder = ::open(held.c_str(), O_RDONLY);
    // The lock belongs to this open of the file, so another open conflicts with it even from the
    // child, which inherits the descriptor. That is how a clearing writer can tell a living owner
    // from a dead one.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutputFile file;
        // The child leaves by _exit if Create fails, so it runs none of the parent's test
        // clean-up, and the parent then sees a normal exit and fails at WIFSIGNALED. Otherwise
        // SIGKILL ends it between Create and Commit with no destructor run, so nothing the program
        // does at exit can account for a clean folder.
        if (file.Create(target))
            ::_exit(1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Name()))
        names.insert(entry.path().filename().string());
    // The stale file is gone, and the killed child has added no name of its own. The held file
    // stays because of its lock, the other because it is not this target's.
    EXPECT_EQ(names, (std::set<std::string>{"chip.bin", ".chip.bin.654321.part",
                                            ".other.bin.123456.part"}));
    ::close(holder);
    // Commit was never reached, so the target must still hold its old contents; Create alone may
    // not touch them.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}
#endif
