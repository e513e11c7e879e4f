#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/serial.h"
#include "sim/chip_file.h"
#include "sim/port_name.h"
#include "support/sim_master.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <vector>

using testing_support::SimBench;
using testing_support::SimMaster;

namespace {

// Bus transfers for the chip, built from the master's sequences.
struct Chip24 {
    explicit Chip24(const std::string& type = "24LC256", std::int64_t cycle = 5'000'000)
        : Bench(type, cycle), Master(Bench) {
        Master.SetFrequency(10000);
        Master.Open();
    }

    // The small chips take one address byte; the rest of their address goes in the control
    // byte, which these helpers leave to the caller.
    bool OneAddressByte() { return Eeprom().Type().AddressBytes == 1; }

    bool Write(std::uint32_t address, const std::vector<std::uint8_t>& data,
               std::uint8_t control = 0xA0) {
        Master.Start();
        bool ok = Master.WriteByte(control);
        if (!OneAddressByte())
            ok = Master.WriteByte(static_cast<std::uint8_t>(address >> 8)) && ok;
        ok = Master.WriteByte(static_cast<std::uint8_t>(address)) && ok;
        for (auto b : data)
            ok = Master.WriteByte(b) && ok;
        Master.Stop();
        return ok;
    }

    // Random read (address given) or current-address read, ending with a NACK.
    std::vector<std::uint8_t> Read(std::optional<std::uint32_t> address, std::size_t count,
                                   std::uint8_t control = 0xA0) {
        Master.Start();
        if (address) {
            Master.WriteByte(control);
            if (!OneAddressByte())
                Master.WriteByte(static_cast<std::uint8_t>(*address >> 8));
            Master.WriteByte(static_cast<std::uint8_t>(*address));
            Master.Start();
        }
        Master.WriteByte(static_cast<std::uint8_t>(control | 1));
        std::vector<std::uint8_t> out(count);
        for (std::size_t i = 0; i < count; ++i)
            Master.ReadByte(out[i], i + 1 == count);
        Master.Stop();
        return out;
    }

    void Wait(std::int64_t ns) { Bench.Clock->Advance(ns); }
    sim::Eeprom24LC& Eeprom() { return Bench.Programmer->Chip(); }

    SimBench Bench;
    SimMaster Master;
};

} // namespace

TEST(Eeprom24LC, UnknownTypeIsNoneAndANewChipIsErased) {
    EXPECT_FALSE(sim::FindChipType("24LC2048"));
    EXPECT_EQ(sim::FindChipType("at24cm02")->Name, "AT24CM02");
    sim::Eeprom24LC chip(*sim::FindChipType("24LC32"));
    EXPECT_EQ(chip.Memory(), std::vector<std::uint8_t>(4096, 0xFF));
}

TEST(Eeprom24LC, ByteWriteThenAcknowledgePollingUntilTheWriteCycleEnds) {
    Chip24 c;
    ASSERT_TRUE(c.Write(0x0123, {0x42}));
    EXPECT_EQ(c.Eeprom().Memory()[0x0123], 0x42);
    EXPECT_EQ(c.Eeprom().WriteCycles, 1);
    int polls = 0;
    for (;;) {
        c.Master.Start();
        if (c.Master.WriteByte(0xA0))
            break;
        ++polls;
        ASSERT_LT(polls, 1000);
    }
    c.Master.Stop();
    // Each refused poll (START + control byte) lasts 32 steps of 60.6 us: about 1.94 ms.
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, 3);
    EXPECT_EQ(c.Eeprom().RefusedControlBytes, polls);
    EXPECT_EQ(c.Read(0x0123, 1), std::vector<std::uint8_t>{0x42});
}

// A START that falls inside the write cycle is not seen: the chip ignores the whole transaction
// it begins, even when the cycle ends while the control byte is still being clocked.
TEST(Eeprom24LC, TransactionStartedInsideTheWriteCycleIsIgnoredWhole) {
    Chip24 c;
    ASSERT_TRUE(c.Write(0x0010, {0x42}));
    // 300 us before the cycle ends: at 10 kHz the START edge comes about 120 us into Start(),
    // the control byte takes about 1 ms more.
    while (c.Eeprom().Busy(c.Bench.Clock->NowNs() + 300'000))
        c.Wait(10'000);
    ASSERT_TRUE(c.Eeprom().Busy(c.Bench.Clock->NowNs()));
    c.Master.Start();
    EXPECT_FALSE(c.Master.WriteByte(0xA0)); // the eighth bit arrives after the cycle ended
    ASSERT_FALSE(c.Eeprom().Busy(c.Bench.Clock->NowNs()));
    // A master that goes on regardless writes nothing: the chip waits for the next START.
    c.Master.WriteByte(0x00);
    c.Master.WriteByte(0x10);
    c.Master.WriteByte(0x99);
    c.Master.Stop();
    EXPECT_EQ(c.Eeprom().Memory()[0x0010], 0x42);
    EXPECT_EQ(c.Eeprom().WriteCycles, 1);
    EXPECT_EQ(c.Eeprom().RefusedControlBytes, 1);
    EXPECT_EQ(c.Eeprom().StartsInWriteCycle, 1);
    // The next START, after the cycle, is seen.
    EXPECT_TRUE(c.Write(0x0010, {0x43}));
    EXPECT_EQ(c.Eeprom().Memory()[0x0010], 0x43);
    EXPECT_EQ(c.Eeprom().Starts, 3);
}

// The ignored transaction moves nothing, and the next START after the cycle, a repeated one
// included, is seen as usual.
TEST(Eeprom24LC, RandomReadStartedInsideTheWriteCycleLeavesTheAddressPointer) {
    Chip24 c;
    c.Eeprom().Memory()[0x11] = 0x5A;
    c.Eeprom().Memory()[0x20] = 0x00;
    ASSERT_TRUE(c.Write(0x0010, {0x42}));
    c.Master.Start();
    EXPECT_FALSE(c.Master.WriteByte(0xA0));
    c.Wait(5'000'000); // the cycle is over before the address bytes
    EXPECT_FALSE(c.Master.WriteByte(0x00));
    EXPECT_FALSE(c.Master.WriteByte(0x20));
    c.Master.Start(); // repeated START
    EXPECT_TRUE(c.Master.WriteByte(0xA1));
    std::uint8_t value = 0xFF;
    c.Master.ReadByte(value, true);
    c.Master.Stop();
    EXPECT_EQ(value, 0x5A); // the current address: the byte after the one written
}

TEST(Eeprom24LC, PageWriteRollsOverWithinItsPage) {
    Chip24 c; // pages of 64
    ASSERT_TRUE(c.Write(60, {1, 2, 3, 4, 5, 6}));
    const auto& m = c.Eeprom().Memory();
    EXPECT_EQ((std::vector<std::uint8_t>(m.begin() + 60, m.begin() + 64)),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(m[0], 5);
    EXPECT_EQ(m[1], 6);
    EXPECT_EQ(m[64], 0xFF);
}

TEST(Eeprom24LC, SequentialReadRunsToTheEndOfTheArrayAndAround) {
    Chip24 c("24LC32");
    auto& m = c.Eeprom().Memory();
    m[4094] = 0x11;
    m[4095] = 0x22;
    m[0] = 0x33;
    m[1] = 0x44;
    EXPECT_EQ(c.Read(4094, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST(Eeprom24LC, CurrentAddressReadContinuesAfterTheLastByte) {
    Chip24 c;
    c.Eeprom().Memory()[10] = 0xA5;
    c.Eeprom().Memory()[11] = 0x5A;
    EXPECT_EQ(c.Read(10, 1), std::vector<std::uint8_t>{0xA5});
    EXPECT_EQ(c.Read(std::nullopt, 1), std::vector<std::uint8_t>{0x5A});
}

TEST(Eeprom24LC, UnusedHighAddressBitsAreIgnored) {
    Chip24 c("24LC32");
    ASSERT_TRUE(c.Write(0xF005, {0x77}));
    EXPECT_EQ(c.Eeprom().Memory()[0x005], 0x77);
    c.Wait(5'000'000);
    EXPECT_EQ(c.Read(0x7005, 1), std::vector<std::uint8_t>{0x77});
}

TEST(Eeprom24LC, StartBeforeStopDiscardsThePageData) {
    Chip24 c;
    c.Master.Start();
    c.Master.WriteByte(0xA0);
    c.Master.WriteByte(0);
    c.Master.WriteByte(0);
    c.Master.WriteByte(0x99);
    c.Master.Start(); // no STOP: no write cycle
    c.Master.Stop();
    EXPECT_EQ(c.Eeprom().Memory()[0], 0xFF);
    EXPECT_EQ(c.Eeprom().WriteCycles, 0);
}

// The small chips: one word-address byte; the control byte's bits 3..1 are block selects (the
// word address's high bits) as far as the chip needs them, and don't-care above that. Their
// A0..A2 pins are not connected, so the chip-select levels change nothing.
TEST(SmallEeprom, BlockBitsSelectTheBlockAndTheRestAreDontCare) {
    struct Case {
        const char* Type;
        std::uint32_t Address; // the address written
        std::uint8_t Control;  // the control byte used for it
        std::uint32_t Lands;   // where it lands in memory
    } cases[] = {
        {"24LC01", 0x05, 0xA0, 0x05},  {"24LC01", 0x85, 0xAE, 0x05},  // A7 and all x ignored
        {"24LC02", 0xF3, 0xA6, 0xF3},  {"24LC04", 0x10, 0xA2, 0x110}, // B0
        {"24LC04", 0x10, 0xAC, 0x010}, {"24LC08", 0x77, 0xA6, 0x377}, // B1 B0
        {"24LC08", 0x77, 0xA8, 0x077}, {"24LC16", 0xFF, 0xAE, 0x7FF}, // B2 B1 B0
        {"24LC16", 0x00, 0xA8, 0x400},
    };
    for (const auto& k : cases) {
        Chip24 c(k.Type);
        c.Eeprom().ChipSelect = 5; // no effect: the pins are not connected
        ASSERT_TRUE(c.Write(k.Address, {0x3C}, k.Control)) << k.Type << " " << k.Address;
        std::vector<std::uint8_t> expected(c.Eeprom().Type().Capacity, 0xFF);
        expected[k.Lands] = 0x3C;
        EXPECT_EQ(c.Eeprom().Memory(), expected) << k.Type << " " << k.Address;
        c.Wait(5'000'000);
        EXPECT_EQ(c.Read(k.Address, 1, k.Control), std::vector<std::uint8_t>{0x3C})
            << k.Type << " " << k.Address;
    }
}

TEST(SmallEeprom, PagesOfEightAndSixteenRollOverWithinThePage) {
    for (auto [type, page] : {std::pair{"24LC01", 8u},
                              {"24LC02", 8u},
                              {"24LC04", 16u},
                              {"24LC08", 16u},
                              {"24LC16", 16u}}) {
        Chip24 c(type);
        // From the middle of the last page of the last block, one byte more than a page.
        const std::uint32_t capacity = c.Eeprom().Type().Capacity;
        const std::uint32_t start = capacity - page / 2;
        const auto block = static_cast<std::uint8_t>(((start >> 8) & 7) << 1);
        std::vector<std::uint8_t> data(page + 1);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i + 1);
        ASSERT_TRUE(c.Write(start, data, static_cast<std::uint8_t>(0xA0 | block))) << type;
        const auto& m = c.Eeprom().Memory();
        const std::uint32_t base = capacity - page;
        for (std::uint32_t i = 0; i < page; ++i) {
            // Byte i of the data went to base + (page / 2 + i) % page; the last one overwrote
            // the first.
            const std::uint32_t at = base + (page / 2 + i) % page;
            EXPECT_EQ(m[at], i == 0 ? data[page] : data[i]) << type << " " << at;
        }
        EXPECT_EQ(m[base - 1], 0xFF) << type;
        EXPECT_EQ(c.Eeprom().WriteCycles, 1);
    }
}

TEST(SmallEeprom, ReadsRunAcrossBlocksAndRoundWithThePointerNotTheReadsBlockBits) {
    Chip24 c("24LC16");
    auto& m = c.Eeprom().Memory();
    m[0x0FF] = 0x11;
    m[0x100] = 0x22;
    m[0x7FF] = 0x33;
    m[0x000] = 0x44;
    // A random read's dummy write sets the whole address; sequential reading crosses blocks.
    EXPECT_EQ(c.Read(0xFF, 2, 0xA0), (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_EQ(c.Read(0xFF, 2, 0xAE), (std::vector<std::uint8_t>{0x33, 0x44}));
    // A current-address read goes on from the pointer, whatever block bits it carries.
    m[0x001] = 0x55;
    c.Master.Start();
    ASSERT_TRUE(c.Master.WriteByte(0xA7));
    std::uint8_t value = 0;
    c.Master.ReadByte(value, true);
    c.Master.Stop();
    EXPECT_EQ(value, 0x55);
}

// The megabit parts: two address bytes and the bits above them in the control byte, where
// the pins they select with leave room.
TEST(MegabitEeprom, BlockBitsAndSelectPinsShareTheControlByte) {
    const struct {
        const char* Type;
        std::uint8_t Pins;    // A2 A1 A0 as wired
        std::uint8_t Control; // the control byte used
        bool Answers;
        std::uint32_t Lands; // where address 0x1234 lands
    } cases[] = {
        {"24LC1025", 0b100, 0xA0, true, 0x01234}, {"24LC1025", 0b100, 0xA8, true, 0x11234},
        {"24LC1025", 0b101, 0xAA, true, 0x11234}, {"24LC1025", 0b101, 0xA8, false, 0},
        {"24LC1026", 0b010, 0xA6, true, 0x11234}, {"24LC1026", 0b010, 0xA0, false, 0},
        {"AT24CM01", 0b110, 0xAC, true, 0x01234}, {"AT24CM01", 0b110, 0xAE, true, 0x11234},
        {"AT24CM02", 0b100, 0xA8, true, 0x01234}, {"AT24CM02", 0b100, 0xAE, true, 0x31234},
        {"AT24CM02", 0b100, 0xAC, true, 0x21234}, {"AT24CM02", 0b100, 0xAA, true, 0x11234},
        {"AT24CM02", 0b000, 0xAA, false, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Type) + " " + std::to_string(k.Control));
        Chip24 c(k.Type);
        c.Eeprom().ChipSelect = k.Pins;
        EXPECT_EQ(c.Write(0x1234, {0x3C}, k.Control), k.Answers);
        std::vector<std::uint8_t> expected(c.Eeprom().Type().Capacity, 0xFF);
        if (k.Answers)
            expected[k.Lands] = 0x3C;
        EXPECT_EQ(c.Eeprom().Memory(), expected);
    }
}

TEST(MegabitEeprom, The1025And1026ReadRoundWithinTheirBlockTheOthersRunOn) {
    for (auto [type, wraps] : {std::pair{"24LC1025", true},
                               {"24LC1026", true},
                               {"AT24CM01", false},
                               {"AT24CM02", false}}) {
        Chip24 c(type);
        auto& m = c.Eeprom().Memory();
        m[0x0FFFF] = 0x11;
        m[0x10000] = 0x22;
        m[0x00000] = 0x33;
        EXPECT_EQ(c.Read(0xFFFF, 2, 0xA0),
                  (std::vector<std::uint8_t>{0x11, static_cast<std::uint8_t>(wraps ? 0x33 : 0x22)}))
            << type;
    }
}

// During a write cycle a one-array chip refuses every control byte; the 24LC1025 and 24LC1026
// refuse only the one of the segment being written, and the other segment's answers, though
// a page written there then is lost and a read gets no data.
TEST(MegabitEeprom, DuringAWriteCycleTheTwoSegmentChipsAnswerForTheOtherSegment) {
    const struct {
        const char* Type;
        std::uint8_t First, Other; // the control bytes of block 0 and block 1
        bool OtherAnswers;
    } cases[] = {
        {"24LC1025", 0xA0, 0xA8, true},
        {"24LC1026", 0xA0, 0xA2, true},
        {"AT24CM01", 0xA0, 0xA2, false},
        {"AT24CM02", 0xA0, 0xA2, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Type);
        Chip24 c(k.Type, 100'000'000); // a long cycle: the master at 10 kHz takes its time
        c.Eeprom().Memory()[0x10000] = 0x5A;
        ASSERT_TRUE(c.Write(0xFFFF, {0x11}, k.First)); // the write cycle begins
        EXPECT_FALSE(c.Write(0xFFFF, {0x22}, k.First));
        EXPECT_EQ(c.Write(0x0000, {0x33}, k.Other), k.OtherAnswers);
        if (k.OtherAnswers) {
            EXPECT_EQ(c.Read(0x0000, 1, k.Other), std::vector<std::uint8_t>{0xFF});
        }
        EXPECT_EQ(c.Eeprom().WriteCycles, 1);
        EXPECT_EQ(c.Eeprom().PagesLostInWriteCycle, k.OtherAnswers ? 1 : 0);
        // The write's control byte, the read's dummy write and its read control byte.
        EXPECT_EQ(c.Eeprom().AnsweredInWriteCycle, k.OtherAnswers ? 3 : 0);
        c.Wait(100'000'000);
        EXPECT_EQ(c.Read(0xFFFF, 1, k.First), std::vector<std::uint8_t>{0x11});
        EXPECT_EQ(c.Read(0x0000, 1, k.Other), std::vector<std::uint8_t>{0x5A});
    }
}

TEST(SimFaults, EachFaultFailsWhereARealChipWould) {
    {
        Chip24 c;
        c.Eeprom().ChipSelect = 1; // A0 tied high
        EXPECT_FALSE(c.Write(0, {1}));
        EXPECT_EQ(c.Eeprom().Memory()[0], 0xFF);
        EXPECT_TRUE(c.Write(0, {1}, 0xA2));
        EXPECT_EQ(c.Eeprom().Memory()[0], 1);
    }
    {
        Chip24 c;
        c.Bench.Programmer->Fault.NoChip = true;
        EXPECT_FALSE(c.Write(0, {1}));
    }
    {
        Chip24 c;
        c.Eeprom().Fault.RefuseData = true;
        c.Master.Start();
        EXPECT_TRUE(c.Master.WriteByte(0xA0));
        EXPECT_TRUE(c.Master.WriteByte(0));
        EXPECT_TRUE(c.Master.WriteByte(0));
        EXPECT_FALSE(c.Master.WriteByte(0x55));
        c.Master.Stop();
        EXPECT_EQ(c.Eeprom().WriteCycles, 0);
    }
    {
        Chip24 c;
        c.Eeprom().Fault.WriteProtected = true;
        EXPECT_TRUE(c.Write(0, {0x12})); // acknowledged, but not written, and no write cycle
        EXPECT_EQ(c.Eeprom().Memory()[0], 0xFF);
        EXPECT_EQ(c.Read(0, 1), std::vector<std::uint8_t>{0xFF});
    }
    {
        Chip24 c;
        c.Bench.Programmer->Fault.SdaStuckLow = true;
        EXPECT_FALSE(c.Master.GetSda());
        c.Master.Stop();
        EXPECT_EQ(c.Bench.Programmer->StopBlocked, 1);
    }
    {
        Chip24 c;
        c.Bench.Programmer->Fault.SclStuckLow = true;
        c.Master.SclHigh();
        EXPECT_FALSE(c.Master.GetScl());
    }
    {
        Chip24 c;
        c.Bench.Programmer->Fault.SlaveHoldsSda = true;
        std::uint8_t v = 0;
        c.Master.ReadByte(v, true);
        EXPECT_EQ(v, 0);
    }
}

// A slave stranded inside a byte lets go after the clocks it still needs, and not before: the
// bus a master frees by clocking SCL, after which STOP and the chip work again.
TEST(SimFaults, StrandedSlaveReleasesSdaAfterItsClocks) {
    Chip24 c;
    c.Bench.Programmer->Fault.SlaveHoldsSdaForClocks = 3;
    c.Master.SdaHigh();
    std::string seen;
    for (int clock = 0; clock < 5; ++clock) {
        seen += c.Master.GetSda() ? '1' : '0';
        c.Master.SclLow();
        c.Master.SclHigh();
    }
    EXPECT_EQ(seen, "00011");
    c.Master.Stop();
    EXPECT_EQ(c.Bench.Programmer->StopBlocked, 0);
    EXPECT_TRUE(c.Write(0x10, {0x42}));
    EXPECT_EQ(c.Eeprom().Memory()[0x10], 0x42);
}

TEST(SimPorts, StandardPortsAreRegisteredOnceAndHeldExclusively) {
    sim::RegisterStandardPorts();
    sim::RegisterStandardPorts();
    for (const char* name :
         {"sim", "sim:24LC01", "sim:24LC02", "sim:24LC04", "sim:24LC08", "sim:24lc16", "sim:24LC32",
          "sim:24LC64", "sim:24LC128", "sim:24LC256", "SIM:24lc512"}) {
        TI2CMaster a, b;
        a.PortName = b.PortName = name;
        a.Open();
        b.Open();
        EXPECT_TRUE(a.Connected) << name;
        EXPECT_FALSE(b.Connected) << name;
    }
    EXPECT_EQ(sim::StandardPort("sim")->Chip().Type().Name, "24LC256");
    EXPECT_EQ(sim::StandardPort("sim:24LC512")->Chip().Type().Capacity, 65536u);
    EXPECT_EQ(sim::StandardPort("sim:24LC16")->Chip().Type().AddressBytes, 1);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A folder of the test's own, removed with everything in it at the end.
struct ScratchFolder {
    ScratchFolder()
        : Path(fs::temp_directory_path() /
               ("simchip-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    std::string File(const std::string& name) const { return (Path / name).string(); }
    fs::path Path;
};

Bytes Get(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& file, const Bytes& data) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// A master on "sim:TYPE:FILE" whose steps take no time; the chip's write cycle is made 0, so
// that each transfer may follow the last at once.
struct FileChip {
    FileChip(const std::string& type, const std::string& file) {
        sim::RegisterStandardPorts();
        Master.PortName = "sim:" + type + ":" + file;
        Master.SetFrequency(10000);
        Master.Open();
        Programmer = sim::OpenFilePort(file);
        if (Programmer)
            Programmer->Chip().WriteCycleNs = 0;
    }

    // For the small chips: one address byte, block bits from the address.
    bool Write(std::uint32_t address, const Bytes& data) {
        Master.Start();
        bool ok = Master.WriteByte(Control(address));
        ok = Master.WriteByte(static_cast<std::uint8_t>(address)) && ok;
        for (auto b : data)
            ok = Master.WriteByte(b) && ok;
        Master.Stop();
        return ok;
    }
    Bytes Read(std::uint32_t address, std::size_t count) {
        Master.Start();
        Master.WriteByte(Control(address));
        Master.WriteByte(static_cast<std::uint8_t>(address));
        Master.Start();
        Master.WriteByte(static_cast<std::uint8_t>(Control(address) | 1));
        Bytes out(count);
        for (std::size_t i = 0; i < count; ++i)
            Master.ReadByte(out[i], i + 1 == count);
        Master.Stop();
        return out;
    }
    static std::uint8_t Control(std::uint32_t address) {
        return static_cast<std::uint8_t>(0xA0 | (((address >> 8) & 7) << 1));
    }

    SimMaster Master;
    std::shared_ptr<sim::SimProgrammer> Programmer;
};

} // namespace

TEST(SimFilePort, ContentsLiveInTheFileAcrossOpensAndEachWriteCycleSavesThem) {
    ScratchFolder folder;
    const std::string file = folder.File("chip.bin");
    {
        FileChip chip("24LC02", file);
        ASSERT_TRUE(chip.Master.Connected);
        EXPECT_EQ(Get(file), Bytes(256, 0xFF)); // created at open, erased
        ASSERT_TRUE(chip.Write(0x10, {1, 2, 3, 4, 5, 6, 7, 8}));
        Bytes expected(256, 0xFF);
        for (int i = 0; i < 8; ++i)
            expected[static_cast<std::size_t>(0x10 + i)] = static_cast<std::uint8_t>(i + 1);
        EXPECT_EQ(Get(file), expected); // saved at the write cycle, the port still open
        EXPECT_FALSE(fs::exists(file + ".tmp"));
        // Changed behind the bus's back: saved when the port is released.
        chip.Programmer->Chip().Memory()[0xFF] = 0x77;
    }
    EXPECT_EQ(sim::OpenFilePort(file), nullptr);
    EXPECT_EQ(Get(file)[0xFF], 0x77);
    FileChip again("24lc02", file);
    ASSERT_TRUE(again.Master.Connected);
    EXPECT_EQ(again.Read(0x10, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SimFilePort, ShortFileReadsErasedPastItsEndAndStaysAsItIsUntilWritten) {
    ScratchFolder folder;
    const std::string file = folder.File("short.bin");
    Put(file, {0x00, 0x01, 0x02});
    {
        FileChip chip("24LC04", file);
        ASSERT_TRUE(chip.Master.Connected);
        EXPECT_EQ(chip.Read(0, 5), (Bytes{0x00, 0x01, 0x02, 0xFF, 0xFF}));
    }
    EXPECT_EQ(Get(file), (Bytes{0x00, 0x01, 0x02})); // only read: left as it was
    {
        FileChip chip("24LC04", file);
        ASSERT_TRUE(chip.Write(0x1FF, {0x5A}));
    }
    Bytes expected(512, 0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    expected[2] = 0x02;
    expected[0x1FF] = 0x5A;
    EXPECT_EQ(Get(file), expected);
}

TEST(SimFilePort, BadNameOrFileFailsTheOpenWithTheReasonAndTouchesNoFile) {
    ScratchFolder folder;
    sim::RegisterStandardPorts();
    const std::string big = folder.File("big.bin");
    Put(big, Bytes(300, 0x11));
    const std::string full = platform::ExpandFileName(big);
    fs::remove(folder.Path.string() + ".lock"); // beside the folder: what an older build left
    constexpr int unusable = platform::ErrPortUnusable;
    struct Case {
        std::string Name;
        std::string Reason;
        int Code = unusable;
    } cases[] = {
        {"sim:24LC99:" + folder.File("a.bin"), "no simulated chip is called '24LC99' (there are ",
         platform::ErrNoSuchModel},
        {"sim:24LC999", "no simulated chip is called '24LC999'", platform::ErrNoSuchModel},
        {"sim:24LC256:", "the file for the chip's contents is missing (sim:24LC256:FILE)"},
        {"sim:24LC256", ""}, // the plain port, registered by that name: it opens
        {"sim:24LC256:" + folder.Path.string(), "' cannot be opened: it is a folder"},
        {"sim:24LC256:" + folder.File("no/such/a.bin"),
         "a.bin' cannot be created: there is no folder '"},
        {"sim:24LC02:" + big, "'" + big + "' holds 300 bytes, more than the 256 of a 24LC02"},
        {"sim,adapter=foo", "'foo' is not a cable model: ideal, uart, ",
         platform::ErrBadPortOption},
        {"sim:24LC256,unplug=x", "'unplug=x' is no option", platform::ErrBadPortOption},
        {"sim:24LC256,wiring=crossed", "'crossed' is no wiring: inverting or direct",
         platform::ErrBadPortOption},
        {"sim:24LC256,wiring=direct", ""},
    };
    for (const auto& k : cases) {
        platform::TBlockSerial s;
        s.Connect(k.Name);
        if (k.Reason.empty()) {
            EXPECT_EQ(s.LastError, 0) << k.Name;
            continue;
        }
        EXPECT_EQ(s.LastError, k.Code) << k.Name;
        EXPECT_NE(s.LastErrorDesc.find(k.Reason), std::string::npos)
            << k.Name << ": " << s.LastErrorDesc;
        EXPECT_FALSE(s.InstanceActive());
    }
    EXPECT_EQ(Get(big), Bytes(300, 0x11));
    EXPECT_FALSE(fs::exists(folder.File("a.bin")));
    EXPECT_FALSE(fs::exists(big + ".tmp"));
    EXPECT_FALSE(fs::exists(big + ".lock"));
    EXPECT_FALSE(fs::exists(folder.Path.string() + ".lock"));
#ifndef _WIN32
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::TBlockSerial s;
    s.Connect("sim:24LC02:" + fifo); // would block on a read, were it opened
    EXPECT_EQ(s.LastError, platform::ErrPortUnusable);
    EXPECT_NE(s.LastErrorDesc.find("fifo' cannot be opened: it is not a regular file"),
              std::string::npos);
#endif
}

TEST(SimFilePort, OneFileIsOnePortHeldExclusively) {
    ScratchFolder folder;
    sim::RegisterStandardPorts();
    const std::string file = folder.File("chip.bin");
    platform::TBlockSerial first, second;
    first.Connect("sim:24LC16:" + file);
    ASSERT_EQ(first.LastError, 0);
    second.Connect("sim:24LC16:" + folder.File("./x/../chip.bin")); // the same file
    EXPECT_EQ(second.LastError, platform::ErrPortInUse);
    first.CloseSocket();
    second.Connect("sim:24LC16:" + file);
    EXPECT_EQ(second.LastError, 0);
    second.CloseSocket();
    EXPECT_FALSE(fs::exists(file + ".lock"));
#ifdef _WIN32
    // Windows cannot replace a file that is open, so the hold is a lock file beside it.
    const std::string held = file + ".lock";
    std::ofstream{held}; // another program's, made for its hold
#else
    const std::string held = file; // the hold is on the file itself
#endif
    {
        // Another program's hold on the file looks the same as ours: a stream that denies
        // sharing.
        platform::TFileStream otherProgram(held, platform::FileMode::OpenReadWrite);
        first.Connect("sim:24LC16:" + file);
        EXPECT_EQ(first.LastError, platform::ErrPortInUse);
        EXPECT_EQ(first.LastErrorDesc, "'" + file + "' is held by another program");
#ifndef _WIN32
        // Not the words of Windows for its sharing violation.
        EXPECT_EQ(first.LastErrorDesc.find(platform::FileInUseReason), std::string::npos)
            << first.LastErrorDesc;
#endif
    }
    EXPECT_TRUE(fs::exists(held)); // left alone
    first.Connect("sim:24LC16:" + file);
    EXPECT_EQ(first.LastError, 0);
}

#ifndef _WIN32
// Two names of one file are one chip: a link written through keeps leading to the file that
// gets the data, and while one name is open the other is held too.
TEST(SimFilePort, LinksAndHardLinksToAFileAreThatOneChip) {
    ScratchFolder folder;
    const std::string real = folder.File("real.bin"), link = folder.File("link.bin");
    const std::string hard = folder.File("hard.bin");
    Put(real, Bytes(128, 0x00));
    fs::create_symlink(real, link);
    fs::create_hard_link(real, hard);
    {
        FileChip chip("24LC01", link);
        ASSERT_TRUE(chip.Master.Connected);
        for (const auto& other : {real, hard}) {
            platform::TBlockSerial second;
            second.Connect("sim:24LC01:" + other);
            EXPECT_EQ(second.LastError, platform::ErrPortInUse) << other;
        }
        ASSERT_TRUE(chip.Write(0x10, {0x42}));
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(Get(real)[0x10], 0x42);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path), fs::directory_iterator()), 3);
}

// A holder that opened the chip's file before the last one let it go, and locked it after, holds
// the chip as long as the name leads to that file: no newcomer runs beside it. Once the file
// has been replaced, the old one it locked is no chip any more.
TEST(SimFilePort, ALateLockOnTheFileHoldsTheChipUntilTheFileIsReplaced) {
    ScratchFolder folder;
    sim::RegisterStandardPorts();
    const std::string file = folder.File("chip.bin");
    for (const bool replaced : {false, true}) {
        int slow = -1;
        {
            FileChip chip("24LC01", file);
            ASSERT_TRUE(chip.Master.Connected);
            slow = ::open(file.c_str(), O_RDWR); // another program, before it locks
            ASSERT_GE(slow, 0);
            if (replaced) {
                ASSERT_TRUE(chip.Write(0x00, {0x01}));
            }
        }
        ASSERT_EQ(::flock(slow, LOCK_EX | LOCK_NB), 0) << "released";
        platform::TBlockSerial next;
        next.Connect("sim:24LC01:" + file);
        EXPECT_EQ(next.LastError, replaced ? 0 : platform::ErrPortInUse) << replaced;
        next.CloseSocket();
        ::close(slow);
    }
}
#endif

// A chip whose contents can no longer be saved answers nothing more: a write that went nowhere
// must not look like one that succeeded.
TEST(SimFilePort, FailedSaveTakesTheChipOffTheBus) {
    ScratchFolder folder;
    const std::string file = folder.File("chip.bin");
    FileChip chip("24LC01", file);
    ASSERT_TRUE(chip.Master.Connected);
    ASSERT_TRUE(chip.Write(0x00, {0x42}));
    // The file becomes a folder with something in it, which no rename can replace.
    fs::remove(file);
    fs::create_directories(fs::path(file) / "inside");
    EXPECT_TRUE(chip.Write(0x01, {0x43})); // acknowledged up to the STOP, then the save fails
    EXPECT_NE(chip.Programmer->StoreError().find("chip.bin"), std::string::npos)
        << chip.Programmer->StoreError();
    EXPECT_FALSE(chip.Write(0x02, {0x44}));
    EXPECT_EQ(chip.Read(0x00, 1), Bytes{0xFF}); // nothing drives SDA: the pull-up's 1s
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

namespace {

// The files in a folder, by name.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A file name up to the system's limit for one name (255 bytes) is a chip like any other: the
// names of the temporary files and of the hold stay within that limit too.
TEST(SimFilePort, NamesUpToTheSystemsLimitHoldAChip) {
    ScratchFolder folder;
    std::vector<std::string> names;
    for (const std::size_t length : {242u, 243u, 250u, 255u})
        names.push_back(std::string(length - 4, 'c') + ".bin");
    std::string accented; // 250 bytes of two-byte characters, never cut inside one
    for (int i = 0; i < 123; ++i)
        accented += "\xC4\x8D"; // č
    names.push_back(accented + ".bin");
    for (const std::string& name : names) {
        // The program's names are UTF-8 on every system.
        const std::string file =
            testing_support::PathText(folder.Path) + testing_support::kSeparator + name;
        {
            FileChip chip("24LC02", file);
            ASSERT_TRUE(chip.Master.Connected) << name.size();
            ASSERT_TRUE(chip.Write(0x20, {0x5A, 0xA5})) << name.size();
            EXPECT_EQ(chip.Programmer->StoreError(), "") << name.size();
        }
        Bytes expected(256, 0xFF);
        expected[0x20] = 0x5A;
        expected[0x21] = 0xA5;
        std::ifstream in(testing_support::TextPath(file), std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), expected) << name.size();
        in.close();
        EXPECT_EQ(FilesIn(folder.Path), std::vector<std::string>{name}) << name.size();
        fs::remove(testing_support::TextPath(file));
    }
}

#ifndef _WIN32
namespace {

// Files of this process may grow no larger than `bytes` while the object lives: a write past it
// fails as on a full disk (EFBIG), without the signal that would end the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &Before);
        Signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Before;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Before);
        std::signal(SIGXFSZ, Signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit Before{};
    void (*Signal)(int) = SIG_DFL;
};

} // namespace

// A save that fails halfway (the disk full) leaves the file as it was, or no file where there
// was none: never an empty or a partial one.
TEST(SimFilePort, AFailedSaveLeavesTheOldFileOrNone) {
    ScratchFolder folder;
    sim::RegisterStandardPorts();
    const std::string fresh = folder.File("fresh.bin"), old = folder.File("old.bin");
    Put(old, Bytes(50, 0x11));
    FileSizeLimit full(100); // the 256 bytes of a 24LC02 do not fit
    {
        platform::TBlockSerial s;
        s.Connect("sim:24LC02:" + fresh);
        EXPECT_EQ(s.LastError, platform::ErrPortUnusable);
        EXPECT_NE(s.LastErrorDesc.find("fresh.bin' cannot be saved: "), std::string::npos)
            << s.LastErrorDesc;
        EXPECT_FALSE(s.InstanceActive());
    }
    EXPECT_EQ(FilesIn(folder.Path), std::vector<std::string>{"old.bin"});
    {
        FileChip chip("24LC02", old);
        ASSERT_TRUE(chip.Master.Connected);
        chip.Write(0x00, {0x42}); // the save at the STOP fails
        EXPECT_NE(chip.Programmer->StoreError().find("old.bin' cannot be saved"), std::string::npos)
            << chip.Programmer->StoreError();
    }
    EXPECT_EQ(Get(old), Bytes(50, 0x11));
    EXPECT_EQ(FilesIn(folder.Path), std::vector<std::string>{"old.bin"});
}
#endif

// The one reader of a simulated port's name: the type, the file and the cable options, for
// every spelling the program takes, and nothing for another port's name.
TEST(SimPortName, SplitsTypeFileAndCableOptions) {
    struct Case {
        const char* name;
        bool simulated;
        const char* base;
        const char* type;
        const char* file;
        bool hasFile;
        const char* options;
    } cases[] = {
        {"sim", true, "sim", "", "", false, ""},
        {"SIM,adapter=ftdi", true, "SIM", "", "", false, "adapter=ftdi"},
        {"sim:24LC64", true, "sim:24LC64", "24LC64", "", false, ""},
        {"Sim:24LC64,hold=scl,unplug=5", true, "Sim:24LC64", "24LC64", "", false,
         "hold=scl,unplug=5"},
        {"sim:24LC256:dir/chip.bin,adapter=ch341", true, "sim:24LC256:dir/chip.bin", "24LC256",
         "dir/chip.bin", true, "adapter=ch341"},
        {"sim:24LC256:", true, "sim:24LC256:", "24LC256", "", true, ""},
        {"simulator", false, "", "", "", false, ""},
        {"/dev/ttyUSB0", false, "", "", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = sim::ParsePortName(c.name);
        ASSERT_EQ(parts.has_value(), c.simulated);
        if (!parts)
            continue;
        EXPECT_EQ(parts->Base, c.base);
        EXPECT_EQ(parts->Type, c.type);
        EXPECT_EQ(parts->File, c.file);
        EXPECT_EQ(parts->HasFile, c.hasFile);
        EXPECT_EQ(parts->Options, c.options);
        EXPECT_EQ(sim::SimulatedChipFile(c.name), c.file);
    }
    EXPECT_TRUE(sim::StartsWithCableOption("wiring=direct"));
    EXPECT_FALSE(sim::StartsWithCableOption("sim:24LC64"));
}
