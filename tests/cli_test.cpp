// programator-cli end to end on simulated chips: what reaches the chip, what the user reads,
// the exit status, and what is left on the bus and on disk.
#include "cli/multiport.h"
#include "cli/options.h"
#include "cli/run.h"
#include "image/hexfile.h"
#include "image/srecord.h"
#include "platform/files.h"
#include "production/production.h"
#include "sim/simulated_programmer.h"
#include "support/temp_folder.h"
#include "support/test_data.h"
#include "support/timed_bench.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include "support/unprivileged.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t from,
                                std::size_t n) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// The file's first line; the file is closed again (Windows replaces no file that is open).
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// What detect prints after its first line, the adapter's.
std::string AfterAdapterLine(const std::string& text) {
    EXPECT_TRUE(text.starts_with("adapter: ")) << text;
    return text.substr(text.find('\n') + 1);
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("cli_test_" + std::to_string(std::random_device()()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        Use("24LC256");
    }
    void TearDown() override {
        Bench.reset();
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    // A fresh chip; its write cycle short, so that polling costs the tests little.
    void Use(const std::string& chip, std::int64_t writeCycleNs = 100'000) {
        Bench.reset();
        Bench = std::make_unique<TimedBench>(chip, writeCycleNs);
    }

    // The simulator's own ports, which run on real time. The bench's counter moves only as it
    // is read, so it must not time the master then: a write cycle on the real clock could still
    // run when the master's clock says that the polling time is over.
    void UseRealTimePorts() {
        Bench.reset();
        sim::RegisterStandardPorts();
    }

    // The program on the bench's port at 400 kHz unless the arguments say otherwise.
    int Run(std::vector<std::string> args, bool terminal = false) {
        std::vector<std::string> all = {"--port", Bench->Name};
        if (std::find(args.begin(), args.end(), "--speed") == args.end())
            all.insert(all.end(), {"--speed", "400000"});
        all.insert(all.end(), args.begin(), args.end());
        return RunExactly(all, terminal);
    }
    int RunExactly(const std::vector<std::string>& args, bool terminal = false) {
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, terminal};
        return cli::Run(args, console);
    }

    std::string Path(const std::string& name) const { return (Dir / name).string(); }
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::vector<std::uint8_t> ReadFile(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::uint8_t>& Memory() { return Bench->Chip().Memory(); }
    // Nothing is held, both lines are up, and no STOP was lost to a slave holding SDA.
    void ExpectIdleAndReleased() {
        EXPECT_FALSE(Bench->Programmer().Held());
        EXPECT_TRUE(Bench->Programmer().Sda());
        EXPECT_TRUE(Bench->Programmer().Scl());
        EXPECT_EQ(Bench->Programmer().StopBlocked, 0);
    }

    fs::path Dir;
    std::unique_ptr<TimedBench> Bench;
    std::ostringstream Out, Err;
};

} // namespace

TEST_F(Cli, PageWritesStayWithinTheirPagesOnEveryChip) {
    const struct {
        const char* chip;
        std::uint32_t offset, length;
        int cycles;
    } cases[] = {
        {"24LC01", 5, 20, 4},        // 8-byte pages: 5..7, 8..15, 16..23, 24
        {"24LC02", 0, 256, 32},      // the whole chip
        {"24LC16", 0x0F8, 40, 3},    // 16-byte pages across a block boundary: 0xF8, 0x100, 0x110
        {"24LC32", 30, 4, 2},        // 32-byte pages
        {"24LC256", 60, 200, 5},     // 60..63, 64.., 128.., 192.., 256..259
        {"24LC512", 0xFF80, 128, 1}, // the last page, whole
    };
    for (const auto& c : cases) {
        Use(c.chip);
        const auto data = RandomBytes(c.length, c.offset);
        const std::string file = WriteFile("image.bin", data);
        EXPECT_EQ(Run({"--chip", c.chip, "--offset", std::to_string(c.offset), "write", file}),
                  cli::ExitOk)
            << c.chip << ": " << Err.str();
        std::vector<std::uint8_t> expected(Memory().size(), 0xFF);
        std::copy(data.begin(), data.end(), expected.begin() + c.offset);
        EXPECT_EQ(Memory(), expected) << c.chip;
        EXPECT_EQ(Bench->Chip().WriteCycles, c.cycles) << c.chip;
        EXPECT_EQ(CheckTiming(Bench->Port->Edges, MinimaFor(400000)), "") << c.chip;
        ExpectIdleAndReleased();
        EXPECT_EQ(Err.str(), "");
        EXPECT_NE(Out.str().find("wrote " + std::to_string(c.length) + " bytes"), std::string::npos)
            << Out.str();
        EXPECT_NE(Out.str().find("verified"), std::string::npos) << Out.str();
    }
}

TEST_F(Cli, ByteWriteTakesOneWriteCyclePerByte) {
    const auto data = RandomBytes(10);
    EXPECT_EQ(Run({"--chip", "24LC256", "--byte-write", "--offset", "62", "write",
                   WriteFile("a.bin", data)}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(Bench->Chip().WriteCycles, 10);
    EXPECT_EQ(Slice(Memory(), 62, 10), data);
}

TEST_F(Cli, SmallChipsAreWrittenAndReadWholeThroughTheirBlockBits) {
    for (const char* chip : {"24LC04", "24LC08", "24LC16"}) {
        Use(chip);
        const auto data = RandomBytes(Memory().size(), 3);
        ASSERT_EQ(Run({"--chip", chip, "write", WriteFile("image.bin", data)}), cli::ExitOk)
            << chip << ": " << Err.str();
        EXPECT_EQ(Memory(), data) << chip;
        EXPECT_EQ(Run({"--chip", chip, "read", Path("back.bin")}), cli::ExitOk) << Err.str();
        EXPECT_EQ(ReadFile("back.bin"), data) << chip;
    }
}

TEST_F(Cli, AllAtStandardAndFastModeTimingOnSmallAndLargeChips) {
    for (const char* chip : {"24LC02", "24LC512"}) {
        for (const char* speed : {"100000", "400000"}) {
            Use(chip);
            const auto data = RandomBytes(300);
            EXPECT_EQ(Run({"--speed", speed, "--chip", chip, "--offset", "100", "write",
                           WriteFile("a.bin", Slice(data, 0, 150))}),
                      cli::ExitOk)
                << Err.str();
            EXPECT_EQ(Run({"--speed", speed, "--chip", chip, "detect"}), cli::ExitOk);
            EXPECT_EQ(
                Run({"--speed", speed, "--chip", chip, "--length", "200", "read", Path("b.hex")}),
                cli::ExitOk);
            EXPECT_EQ(CheckTiming(Bench->Port->Edges, MinimaFor(std::stoi(speed))), "")
                << chip << " at " << speed;
            ExpectIdleAndReleased();
        }
    }
}

TEST_F(Cli, PollingWaitsOutTheWriteCycleAndGivesUpOnlyAfter25Milliseconds) {
    // A 3 ms write cycle: every page is polled through, none given up. The first cycle is
    // polled all along; the later ones mostly asleep, with a few polls near their end.
    Use("24LC256", 3'000'000);
    ASSERT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", RandomBytes(256))}),
              cli::ExitOk)
        << Err.str();
    // Polled all along, each of the four cycles is refused some 115 times at this speed.
    EXPECT_GT(Bench->Chip().RefusedControlBytes, 100);
    EXPECT_LT(Bench->Chip().RefusedControlBytes, 200);
    EXPECT_EQ(Slice(Memory(), 0, 256), RandomBytes(256));

    // An older part whose write cycle takes 10.5 ms.
    Use("24LC256", 10'500'000);
    ASSERT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", RandomBytes(256))}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(Slice(Memory(), 0, 256), RandomBytes(256));

    // A chip that stays busy for 30 ms after its first page.
    Use("24LC256", 30'000'000);
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", RandomBytes(256))}),
              cli::ExitNoChip);
    EXPECT_NE(Err.str().find("stopped answering (control byte 0xA0 refused for 25 ms, at "
                             "0x0040); written before: 0x0000..0x003F (64 bytes)"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(Lines(Err.str()), 1u);
    // From the STOP that began the write cycle to the START of the attempt that decided: more
    // than 25 ms, and only a few attempts more.
    std::int64_t firstStop = -1, lastStart = -1;
    bool sda = true, scl = true;
    for (const auto& e : Bench->Port->Edges) {
        if (scl && e.Scl && sda != e.Sda) {
            if (e.Sda && firstStop < 0)
                firstStop = e.Ns;
            if (!e.Sda && firstStop >= 0 && e.Ns < 29'000'000 + firstStop)
                lastStart = e.Ns;
        }
        sda = e.Sda;
        scl = e.Scl;
    }
    const std::int64_t attempt = 11 * 2500; // START and nine clocks at 400 kHz, and then some
    EXPECT_GT(lastStart - firstStop, 25'000'000 + attempt / 2);
    EXPECT_LT(lastStart - firstStop, 25'000'000 + 3 * attempt);
    ExpectIdleAndReleased();
}

namespace {

// Leaves the chip in the middle of sending 0x00 from address 0: a START, the read control byte
// and one bit clocked, then the master lets go of the port, so the chip holds SDA low for the
// next bit while SCL is high.
void AbandonARead(sim::SimProgrammer& programmer) {
    programmer.Chip().Memory()[0] = 0x00;
    platform::SerialError error;
    auto device = programmer.Open(error);
    ASSERT_TRUE(device);
    device->TakeLine(); // RTS is ours only once flow control is off
    using L = platform::ModemOutput;
    auto clock = [&](bool bit) {
        device->SetOutput(L::Dtr, !bit);
        device->SetOutput(L::Rts, false);
        device->SetOutput(L::Rts, true);
    };
    device->SetOutput(L::Rts, false);
    device->SetOutput(L::Dtr, false);
    device->SetOutput(L::Dtr, true); // START
    device->SetOutput(L::Rts, true);
    for (int bit = 7; bit >= 0; --bit)
        clock((0xA1 >> bit) & 1);
    clock(true); // the chip acknowledges and starts on bit 7
    clock(true); // bit 7 (0) clocked out; the chip drives bit 6
    device.reset();
    ASSERT_FALSE(programmer.Sda());
    ASSERT_TRUE(programmer.Scl());
}

} // namespace

TEST_F(Cli, AStuckBusIsFreedByClockingOutTheSlaveThenAStop) {
    AbandonARead(Bench->Programmer());
    const auto data = RandomBytes(100);
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", data)}), cli::ExitOk)
        << Err.str();
    EXPECT_EQ(Slice(Memory(), 0, 100), data);
    ExpectIdleAndReleased();
}

TEST_F(Cli, ShortedLinesStopTheRunNamingTheLine) {
    const struct {
        bool scl, sda, holder;
        const char* words;
    } cases[] = {
        {true, false, false, "SCL reads low"},
        {false, true, false, "SDA stays low after nine clock pulses"},
        {false, false, true, "SDA stays low after nine clock pulses"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"write", "detect"}) {
            Use("24LC256");
            Bench->Programmer().Fault.SclStuckLow = c.scl;
            Bench->Programmer().Fault.SdaStuckLow = c.sda;
            Bench->Programmer().Fault.SlaveHoldsSda = c.holder;
            std::vector<std::string> args = {"--chip", "24LC256", command};
            if (command == std::string("write"))
                args.push_back(WriteFile("a.bin", RandomBytes(64)));
            EXPECT_EQ(Run(args), cli::ExitBus) << c.words;
            EXPECT_NE(Err.str().find(c.words), std::string::npos) << Err.str();
            EXPECT_EQ(Bench->Chip().WriteCycles, 0);
            EXPECT_FALSE(Bench->Programmer().Held());
            // Nine pulses, no more, when SDA will not come up.
            int falls = 0;
            bool scl = true;
            for (const auto& e : Bench->Port->Edges) {
                falls += scl && !e.Scl;
                scl = e.Scl;
            }
            // (The line self-test at open clocks SCL three times, SDA moving only while it is low.)
            EXPECT_LE(falls, c.scl ? 1 : 10 + 3) << c.words;
        }
    }
}

TEST_F(Cli, AChipThatRefusesDataGetsNoPartialPage) {
    Bench->Chip().Fault.RefuseData = true;
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", RandomBytes(64))}),
              cli::ExitNoChip);
    EXPECT_EQ(Err.str(), "programator-cli: error: the 24LC256 refused the byte for 0x0000\n");
    EXPECT_EQ(Bench->Chip().WriteCycles, 0);
    ExpectIdleAndReleased();
}

TEST_F(Cli, WriteProtectionShowsAsAVerifyFailure) {
    Bench->Chip().Fault.WriteProtected = true;
    auto data = RandomBytes(100);
    data[0] = 0xFF; // the first difference is then at 1
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", data)}), cli::ExitDiffers);
    const auto differ = std::count_if(data.begin(), data.end(), [](auto b) { return b != 0xFF; });
    char expected[128];
    std::snprintf(
        expected, sizeof expected,
        "programator-cli: verify failed at 0x0001: the chip holds 0xFF, the file 0x%02X; %d bytes "
        "differ\n",
        data[1], static_cast<int>(differ));
    EXPECT_EQ(Err.str(), expected);
    EXPECT_EQ(Out.str(), "");
    ExpectIdleAndReleased();
}

TEST_F(Cli, NoChipMeansExitFourAndAReadLeavesTheFileAsItWas) {
    Bench->Programmer().Fault.NoChip = true;
    EXPECT_EQ(Run({"detect"}), cli::ExitNoChip);
    EXPECT_EQ(AfterAdapterLine(Out.str()), "SDA high, SCL high\n");
    EXPECT_NE(Err.str().find("no chip answers at any of the eight addresses"), std::string::npos);

    const std::string file = WriteFile("old.bin", {1, 2, 3});
    EXPECT_EQ(Run({"--chip", "24LC256", "read", file}), cli::ExitNoChip);
    EXPECT_EQ(Err.str(), "programator-cli: error: no chip answers at address 0 (control byte "
                         "0xA0) on '" +
                             Bench->Name +
                             "': is the 24LC256 in place and --address right? An adapter without "
                             "inverters (every line active high) needs --wiring direct\n");
    EXPECT_EQ(ReadFile("old.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
    ExpectIdleAndReleased();
}

TEST_F(Cli, DetectListsTheAnsweringAddressesAndTheLines) {
    Bench->Chip().ChipSelect = 5;
    EXPECT_EQ(Run({"detect"}), cli::ExitOk) << Err.str();
    EXPECT_EQ(AfterAdapterLine(Out.str()),
              "SDA high, SCL high\nchip address 5 (control byte 0xAA) answers\n");
    Use("24LC16");
    EXPECT_EQ(Run({"--chip", "24LC16", "detect"}), cli::ExitOk);
    // The adapter, the lines, eight addresses, the note on blocks.
    EXPECT_EQ(Lines(Out.str()), 11u) << Out.str();
    EXPECT_NE(Out.str().find("its control byte carries the block number"), std::string::npos);
    // A chip with fewer block bits says why it still fills the list.
    Use("24LC04");
    EXPECT_EQ(Run({"--chip", "24LC04", "detect"}), cli::ExitOk);
    EXPECT_TRUE(Out.str().ends_with(
        "one 24LC04 answers at 2 addresses, since its control byte carries the block number, and "
        "at all eight if it ignores the address pins, as the 24LC04B does\n"))
        << Out.str();
    // With --chip known, a place that carries a block bit is named as the block, beside the pins
    // that --address takes.
    Use("24LC1025");
    EXPECT_EQ(Run({"--chip", "24LC1025", "detect"}), cli::ExitOk) << Err.str();
    EXPECT_NE(AfterAdapterLine(Out.str()).find(
                  "the 24LC1025 at pins 0, block 0 (control byte 0xA0) answers\nthe "
                  "24LC1025 at pins 0, block 1 (control byte 0xA8) answers\n"),
              std::string::npos)
        << Out.str();
    Use("AT24CM02");
    EXPECT_EQ(Run({"--chip", "AT24CM02", "detect"}), cli::ExitOk) << Err.str();
    EXPECT_NE(Out.str().find("the AT24CM02 at pins 0, block 3 (control byte 0xA6) answers\n"),
              std::string::npos)
        << Out.str();
    Use("24LC02");
    EXPECT_EQ(Run({"--chip", "24LC02", "detect"}), cli::ExitOk);
    EXPECT_TRUE(Out.str().ends_with(
        "one 24LC02 answers at all eight addresses if it ignores the address pins, as the 24LC02B "
        "does\n"))
        << Out.str();
    // The chip at address 5 is the one written with --address 5.
    Use("24LC256");
    Bench->Chip().ChipSelect = 5;
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", {7})}), cli::ExitNoChip);
    EXPECT_EQ(Run({"--chip", "24LC256", "--address", "5", "write", WriteFile("a.bin", {7})}),
              cli::ExitOk);
    EXPECT_EQ(Memory()[0], 7);
}

TEST_F(Cli, BadInputGivesOneLineAndTheRightStatusAndOpensNoPort) {
    const std::string image = WriteFile("image.bin", RandomBytes(100));
    const std::string big = WriteFile("big.bin", RandomBytes(32769));
    const std::string empty = WriteFile("empty.bin", {});
    const std::string badSum = WriteText("sum.hex", ":0300300002337A1F\n:00000001FF\n");
    const std::string badType = WriteText("type.hex", ":0300300602337A18\n:00000001FF\n");
    const std::string outside = WriteText("out.hex", ":02800000AABB19\n:00000001FF\n");
    const std::string cut = WriteText("cut.hex", ":0300300002337A1E\n");
    fs::create_directory(Dir / "folder");
    const std::string folder = Path("folder");
    const std::string missing = Path("missing.bin");
    const std::string noFolder = Path("nowhere/x.bin");
    // A backup its owner made read-only is no file a read may replace, whoever runs it.
    const std::string backup = WriteFile("backup.bin", RandomBytes(10));
    fs::permissions(backup, fs::perms::owner_read | fs::perms::group_read);
    const struct {
        std::vector<std::string> args;
        int code;
        std::string words;
    } cases[] = {
        {{"--chip", "24LC256", "write", missing}, cli::ExitFile, "missing.bin': no such file"},
        {{"--chip", "24LC256", "verify", folder}, cli::ExitFile, "is a folder, not a file"},
        {{"--chip", "24LC256", "write", empty}, cli::ExitFile, "empty.bin' is empty"},
        {{"--chip", "24LC256", "write", big},
         cli::ExitFile,
         "holds 32769 bytes, but the 24LC256 has 32768 from offset 0"},
        {{"--chip", "24LC256", "--offset", "32700", "write", image},
         cli::ExitFile,
         "holds 100 bytes, but the 24LC256 has 68 from offset 32700"},
        {{"--chip", "24LC256", "--length", "200", "write", image},
         cli::ExitFile,
         "holds 100 bytes, fewer than --length 200"},
        {{"--chip", "24LC256", "write", badSum}, cli::ExitFile, "line 1: bad checksum 0x1F"},
        {{"--chip", "24LC256", "write", badType}, cli::ExitFile, "record type 0x06"},
        {{"--chip", "24LC256", "verify", outside},
         cli::ExitFile,
         "data at 0x8000..0x8001 lies past the end of the chip"},
        {{"--chip", "24LC256", "write", cut}, cli::ExitFile, "no end-of-file record"},
        {{"--chip", "24LC256", "read", folder}, cli::ExitFile, "is a folder, not a file"},
        {{"--chip", "24LC256", "read", noFolder}, cli::ExitFile, "there is no folder"},
        {{"--chip", "24LC256", "read", ""}, cli::ExitFile, "'' cannot be written"},
        {{"--chip", "24LC256", "read", backup}, cli::ExitFile, "backup.bin' is write-protected"},
        // The log is known to be writable before a chip is programmed and a number used.
        {{"--chip", "24LC256", "--log", Path("nowhere/log.csv"), "erase"},
         cli::ExitFile,
         "the log '" + Path("nowhere/log.csv") + "' cannot be written: there is no folder '"},
        {{"--chip", "24LC256", "--log", folder, "erase"},
         cli::ExitFile,
         "the log '" + folder + "' is a folder, not a file"},
        {{"--chip", "24LC256", "--speed", "detect"},
         cli::ExitUsage,
         "--speed needs its HZ before the command: 'detect' was taken as its value"},
        // An option where a value belongs is no value: it was meant as the option.
        {{"--chip", "24LC256", "--log", "--json", "erase"},
         cli::ExitUsage,
         "--log needs a file name, not the option '--json'"},
        {{"--chip", "24LC256", "--serial", "0:2", "--serial-file", "-q", "write", image},
         cli::ExitUsage,
         "--serial-file needs a file name, not the option '-q'"},
        {{"--chip", "--offset=4", "24LC256", "erase"},
         cli::ExitUsage,
         "--chip needs its TYPE, not the option '--offset=4'"},
        {{"--chip", "24LC256", "--fill", "--", "erase"},
         cli::ExitUsage,
         "--fill needs its BYTE, not the option '--'"},
        {{"--chip", "24LC2048", "read", image}, cli::ExitUsage, "unknown chip '24LC2048'"},
        {{"read", image}, cli::ExitUsage, "--chip is required for read"},
        {{"erase"}, cli::ExitUsage, "--chip is required for erase"},
        {{"--chip", "24LC256", "--speed", "400001", "erase"},
         cli::ExitUsage,
         "--speed '400001' is not a clock frequency from 1000 to 400000 Hz"},
        {{"--chip", "24LC256", "--speed", "fast", "erase"}, cli::ExitUsage, "--speed 'fast'"},
        {{"--chip", "24LC256", "--offset", "32768", "erase"},
         cli::ExitUsage,
         "--offset 32768 is past the end of the 24LC256 (32768 bytes)"},
        {{"--chip", "24LC256", "--offset", "0x7F00", "--length", "0x101", "read", image},
         cli::ExitUsage,
         "runs past the end"},
        {{"--chip", "24LC256", "--offset", "16", "write", badSum},
         cli::ExitUsage,
         "do not apply to an Intel HEX or S-record file"},
        {{"--chip", "24LC16", "--address", "1", "erase"},
         cli::ExitUsage,
         "--address 1: the 24LC16 selects with no pin: its control byte carries the block number; "
         "0 only"},
        {{"--chip", "24LC04", "--address", "1", "read", image},
         cli::ExitUsage,
         "--address 1: the 24LC04 selects with A2 and A1: 0, 2, 4 or 6"},
        {{"--chip", "24LC1025", "--address", "4", "read", image},
         cli::ExitUsage,
         "the 24LC1025 selects with A1 and A0 (its A2 pin is wired high): 0, 1, 2 or 3"},
        {{"--chip", "24LC256", "--address", "8", "erase"},
         cli::ExitUsage,
         "--address '8' is not a pattern of the pins"},
        // detect scans all eight addresses, whatever the pins.
        {{"--address", "3", "detect"}, cli::ExitUsage, "--address does not apply to detect"},
        // A single value given twice: neither is surely the one meant.
        {{"--chip", "24LC256", "--length", "0x10", "--length", "0x20", "read", image},
         cli::ExitUsage,
         "--length is given twice"},
        {{"--chip", "24LC256", "--chip=24LC512", "erase"}, cli::ExitUsage, "--chip is given twice"},
        {{"--chip", "24LC256", "--fill", "256", "erase"}, cli::ExitUsage, "--fill '256'"},
        {{"--chip", "24LC256", "--fill", "1", "write", image},
         cli::ExitUsage,
         "--fill does not apply to write"},
        {{"--chip", "24LC256", "--format", "elf", "read", image},
         cli::ExitUsage,
         "--format 'elf' is not hex, srec or bin"},
        {{"--chip", "24LC256", "--wiring", "crossed", "erase"},
         cli::ExitUsage,
         "--wiring 'crossed' is not inverting (the default) or direct"},
        {{"--chip", "24LC256", "--sped", "1", "read", image},
         cli::ExitUsage,
         "unknown option '--sped'"},
        {{"--chip", "24LC256", "program", image}, cli::ExitUsage, "unknown command 'program'"},
        {{"--chip", "24LC256", "write"}, cli::ExitUsage, "write needs a FILE"},
        {{"--chip", "24LC256", "write", image, image}, cli::ExitUsage, "unexpected argument"},
        {{}, cli::ExitUsage, "no command given"},
        {{"--port", "", "--chip", "24LC256", "erase"},
         cli::ExitUsage,
         "--port '' is an empty name: a serial port (COM1, "},
    };
    const auto before = ReadFile("image.bin");
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.args), c.code) << c.words;
        EXPECT_TRUE(Err.str().starts_with("programator-cli: error: ")) << Err.str();
        EXPECT_NE(Err.str().find(c.words), std::string::npos) << Err.str();
        EXPECT_EQ(Lines(Err.str()), 1u) << Err.str();
        EXPECT_EQ(Out.str(), "");
    }
    EXPECT_EQ(RunExactly({"--chip", "24LC256", "erase"}), cli::ExitUsage);
    EXPECT_NE(Err.str().find("--port is required"), std::string::npos);
    // A simulated port that asks for a chip or a cable there is not: a bad argument too.
    sim::RegisterStandardPorts();
    const struct {
        std::string port, words;
    } ports[] = {
        {"sim:24LC999", "--port 'sim:24LC999': no simulated chip is called '24LC999' (there are "},
        {"sim:24LC99:" + Path("c.bin"), "': no simulated chip is called '24LC99' (there are "},
        {"sim:24LC256,adapter=foo",
         "--port 'sim:24LC256,adapter=foo': 'foo' is not a cable model: ideal, uart, "},
        {"sim,hold=sda", "--port 'sim,hold=sda': 'hold=sda' is no option of a simulated port"},
        {"sim:24LC256,adapter=ch341,adapter=ftdi",
         "--port 'sim:24LC256,adapter=ch341,adapter=ftdi': 'adapter=' is given twice"},
    };
    for (const auto& p : ports) {
        EXPECT_EQ(RunExactly({"--port", p.port, "detect"}), cli::ExitUsage) << p.port;
        EXPECT_TRUE(Err.str().starts_with("programator-cli: error: ")) << Err.str();
        EXPECT_NE(Err.str().find(p.words), std::string::npos) << Err.str();
        EXPECT_EQ(Lines(Err.str()), 1u) << Err.str();
    }
    EXPECT_FALSE(fs::exists(Dir / "c.bin"));
    EXPECT_EQ(Bench->Port->Opens, 0);
    EXPECT_EQ(Bench->Programmer().Opens, 0);
    EXPECT_TRUE(Bench->Port->Edges.empty());
    EXPECT_EQ(ReadFile("image.bin"), before);
    EXPECT_FALSE(fs::exists(Dir / "nowhere"));
    EXPECT_EQ(fs::file_size(backup), 10u);
}

// "--" ends the options: what follows is the command and its file, whatever it begins with.
// The help fits 80 columns, and output that cannot be written is an error, not a success.
TEST_F(Cli, DoubleDashEndsTheOptionsAndTheHelpFitsAndMustBeWritten) {
    const fs::path before = fs::current_path();
    fs::current_path(Dir);
    const int code = Run({"--chip", "24LC256", "--length", "16", "--", "read", "-dash.bin"});
    fs::current_path(before);
    ASSERT_EQ(code, cli::ExitOk) << Err.str();
    EXPECT_EQ(ReadFile("-dash.bin").size(), 16u);

    EXPECT_EQ(RunExactly({"--help"}), cli::ExitOk);
    std::istringstream help(Out.str());
    for (std::string line; std::getline(help, line);) {
        std::size_t columns = 0;
        for (const char c : line)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << line;
    }
    EXPECT_NE(Out.str().find("COM1 is /dev/ttyS0"), std::string::npos);

    std::ostringstream full;
    full.setstate(std::ios::badbit); // as a stream on /dev/full ends up
    cli::Console console{full, Err, false};
    Err.str("");
    EXPECT_EQ(cli::Run({"--help"}, console), cli::ExitFile);
    EXPECT_NE(Err.str().find("the output cannot be written"), std::string::npos) << Err.str();
}

// A simulated chip's own file is no place to read it into, by whichever name.
TEST_F(Cli, ReadingASimulatedChipIntoItsOwnFileIsRefused) {
    UseRealTimePorts();
    const std::string file = WriteFile("chip.bin", RandomBytes(256));
    std::vector<std::string> names = {file};
#ifndef _WIN32
    fs::create_symlink(file, Path("link.bin"));
    names.push_back(Path("link.bin"));
#endif
    for (const std::string& name : names) {
        EXPECT_EQ(RunExactly({"--port", "sim:24LC02:" + file + ",adapter=ftdi", "--chip", "24LC02",
                              "--length", "100", "read", name}),
                  cli::ExitFile)
            << name;
        EXPECT_NE(Err.str().find("is the file that keeps the chip of 'sim:24LC02:"),
                  std::string::npos)
            << Err.str();
    }
    EXPECT_EQ(ReadFile("chip.bin").size(), 256u);
    // A chip's file not made yet: the same name once resolved.
    EXPECT_EQ(RunExactly({"--port", "sim:24LC02:" + Path("new.bin"), "--chip", "24LC02", "read",
                          (Dir / "." / "new.bin").string()}),
              cli::ExitFile);
    EXPECT_FALSE(fs::exists(Path("new.bin")));
}

#ifndef _WIN32
TEST_F(Cli, AnUnreadableFileIsAFileErrorAndOpensNoPort) {
    const std::string file = WriteFile("locked.bin", RandomBytes(10));
    Unprivileged user;
    if (!user.Enter(Dir.string()))
        return;
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(Run({"--chip", "24LC256", "write", file}), cli::ExitFile);
    EXPECT_NE(Err.str().find("locked.bin' cannot be read: Permission denied"), std::string::npos)
        << Err.str();
    // A folder the user may not write into: known before the chip is read, not after.
    fs::create_directory(Dir / "closed");
    fs::permissions(Dir / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Run({"--chip", "24LC256", "read", Path("closed/copy.bin")}), cli::ExitFile);
    EXPECT_NE(Err.str().find("copy.bin' cannot be written: Permission denied"), std::string::npos)
        << Err.str();
    // A log there: refused before the chip is touched, in the program's own words.
    EXPECT_EQ(Run({"--chip", "24LC256", "--log", Path("closed/log.csv"), "erase"}), cli::ExitFile);
    EXPECT_EQ(Err.str(), "programator-cli: error: the log '" + Path("closed/log.csv") +
                             "' cannot be locked: '" + Path("closed/log.csv.lock") +
                             "' cannot be created: permission denied\n");
    EXPECT_EQ(Bench->Port->Opens, 0);
}
#endif

#ifndef _WIN32
// An ordinary user may write /dev/null, so a read into it works, through a link too, and it stays
// the device. Run as an unprivileged user only, who could not replace it whatever the program did.
TEST_F(Cli, AnOrdinaryUserReadsIntoTheNullDevice) {
    fs::create_symlink("/dev/null", Dir / "to-null");
    Unprivileged user;
    if (!user.Enter(Dir.string()))
        return;
    for (const std::string& name : {std::string("/dev/null"), Path("to-null")}) {
        EXPECT_EQ(Run({"--chip", "24LC256", "--length", "64", "read", name}), cli::ExitOk)
            << name << ": " << Err.str();
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Dir / "to-null")));
}
#endif

namespace {
// A port that cannot be opened, for the system's reason given.
class RefusingPort : public platform::VirtualPort {
public:
    explicit RefusingPort(platform::SerialError e) : Error(std::move(e)) {}
    std::unique_ptr<platform::SerialDevice> Open(platform::SerialError& error) override {
        error = Error;
        return nullptr;
    }
    platform::SerialError Error;
};
} // namespace

// A simulated port takes the chip's names that --chip takes: the name on the chip, for both.
TEST_F(Cli, SimulatedPortsTakeTheNamesThatChipTakes) {
    UseRealTimePorts();
    const std::string image = WriteFile("image.bin", RandomBytes(64, 9));
    const std::string kept = Path("m.chip");
    EXPECT_EQ(RunExactly({"--port", "sim:24AA256:" + kept, "--speed", "400000", "--chip", "24AA256",
                          "write", image}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(RunExactly({"--port", "sim:m24c256:" + kept + ",adapter=uart", "--speed", "400000",
                          "--chip", "24LC256", "--length", "64", "verify", image}),
              cli::ExitOk)
        << Err.str();
    for (const std::string port : {"sim:CAT24C02", "sim:AT24C1024,adapter=ftdi"}) {
        EXPECT_EQ(RunExactly({"--port", port, "detect"}), cli::ExitOk) << port << Err.str();
        EXPECT_NE(Out.str().find(" answers"), std::string::npos) << Out.str();
    }
}

TEST_F(Cli, APortThatCannotBeOpenedGivesTheSystemsReason) {
    EXPECT_EQ(RunExactly({"--port", Path("no-such-port"), "detect"}), cli::ExitBus);
    EXPECT_TRUE(Err.str().starts_with("programator-cli: error: cannot open port '" +
                                      Path("no-such-port") + "': "))
        << Err.str();
    EXPECT_EQ(Lines(Err.str()), 1u);
#ifndef _WIN32
    // A simulated chip's file that another program holds, named as the user typed it.
    UseRealTimePorts();
    {
        WriteFile("lk.chip", RandomBytes(16));
        platform::TFileStream otherProgram(Path("lk.chip"), platform::FileMode::OpenReadWrite);
        const fs::path before = fs::current_path();
        fs::current_path(Dir);
        const int code = RunExactly({"--port", "sim:24LC256:lk.chip", "detect"});
        fs::current_path(before);
        EXPECT_EQ(code, cli::ExitBus);
        EXPECT_EQ(Err.str(), "programator-cli: error: cannot open port 'sim:24LC256:lk.chip': "
                             "'lk.chip' is held by another program\n");
    }
    platform::ScopedVirtualPort denied("denied",
                                       std::make_shared<RefusingPort>(platform::SerialError{
                                           EACCES, "cannot open /dev/ttyUSB7: Permission denied"}));
    EXPECT_EQ(RunExactly({"--port", "denied", "--chip", "24LC256", "erase"}), cli::ExitBus);
    EXPECT_EQ(Err.str(), "programator-cli: error: cannot open port 'denied': cannot open "
                         "/dev/ttyUSB7: Permission denied (add yourself to the dialout group: "
                         "sudo usermod -aG dialout $USER, then log in again)\n");
#endif
}

TEST_F(Cli, IntelHexAndRawFilesRoundTripThroughTheChip) {
    Use("24LC32");
    const auto data = RandomBytes(4096, 9);
    Memory() = data;
    ASSERT_EQ(
        Run({"--chip", "24LC32", "--offset", "0x100", "--length", "300", "read", Path("part.hex")}),
        cli::ExitOk)
        << Err.str();
    ASSERT_EQ(Run({"--chip", "24LC32", "--format", "hex", "read", Path("all.txt")}), cli::ExitOk);
    ASSERT_EQ(Run({"--chip", "24LC32", "read", Path("all.bin")}), cli::ExitOk);
    EXPECT_EQ(ReadFile("all.bin"), data);
    const auto hex = ReadFile("part.hex");
    const std::string text(hex.begin(), hex.end());
    EXPECT_TRUE(text.starts_with(":10010000")) << text.substr(0, 20);

    Use("24LC32");
    ASSERT_EQ(Run({"--chip", "24LC32", "write", Path("part.hex")}), cli::ExitOk) << Err.str();
    std::vector<std::uint8_t> expected(4096, 0xFF);
    std::copy_n(data.begin() + 0x100, 300, expected.begin() + 0x100);
    EXPECT_EQ(Memory(), expected);
    EXPECT_EQ(Run({"--chip", "24LC32", "--format", "hex", "verify", Path("all.txt")}),
              cli::ExitDiffers);
    EXPECT_NE(Err.str().find("verify failed at 0x0000: the chip holds 0xFF"), std::string::npos);
    ASSERT_EQ(Run({"--chip", "24LC32", "--format", "hex", "write", Path("all.txt")}), cli::ExitOk);
    EXPECT_EQ(Memory(), data);
    EXPECT_EQ(Run({"--chip", "24LC32", "verify", Path("all.bin")}), cli::ExitOk);
    EXPECT_NE(Out.str().find("the 24LC32 matches"), std::string::npos) << Out.str();

    // One byte changed on the chip: the verify names it and counts it.
    Memory()[0x0ABC] ^= 0x5A;
    EXPECT_EQ(Run({"--chip", "24LC32", "verify", Path("all.bin")}), cli::ExitDiffers);
    char expectedText[128];
    std::snprintf(expectedText, sizeof expectedText,
                  "programator-cli: verify failed at 0x0ABC: the chip holds 0x%02X, the file "
                  "0x%02X; 1 byte differs\n",
                  Memory()[0x0ABC], data[0x0ABC]);
    EXPECT_EQ(Err.str(), expectedText);
}

TEST_F(Cli, OnlyChangedWritesTheDifferingPagesAndNothingForTheSameImage) {
    const auto data = RandomBytes(4096, 4);
    const std::string file = WriteFile("a.bin", data);
    ASSERT_EQ(Run({"--chip", "24LC256", "write", file}), cli::ExitOk);
    ASSERT_EQ(Bench->Chip().WriteCycles, 64);
    ASSERT_EQ(Run({"--chip", "24LC256", "--only-changed", "write", file}), cli::ExitOk);
    EXPECT_EQ(Bench->Chip().WriteCycles, 64);
    EXPECT_TRUE(Out.str().starts_with("the 24LC256 already holds these 4096 bytes at "
                                      "0x0000..0x0FFF from '" +
                                      file + "' (raw bytes): nothing written, in "))
        << Out.str();
    Memory()[700] ^= 1;
    Memory()[4095] ^= 1;
    ASSERT_EQ(Run({"--chip", "24LC256", "--only-changed", "write", file}), cli::ExitOk);
    EXPECT_EQ(Bench->Chip().WriteCycles, 66);
    EXPECT_EQ(Slice(Memory(), 0, 4096), data);
    // The pages written are named, not the start of the image.
    EXPECT_TRUE(Out.str().starts_with("wrote 128 bytes to the 24LC256 at 0x0280..0x02BF, "
                                      "0x0FC0..0x0FFF (the pages that differed, of 4096 bytes) "
                                      "from '" +
                                      file + "' (raw bytes), verified in "))
        << Out.str();
}

// A summary says how many bytes, where, and as which format the file was taken: one byte is
// "1 byte", an erase names its range and the fill apart, and a HEX or S-record file is known by
// its contents whatever its name.
TEST_F(Cli, SummariesNameTheBytesTheirRangesAndTheFormatTaken) {
    const std::vector<std::uint8_t> data = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::string hex = chip::FormatIntelHex(0x40, data);
    const std::string srec = chip::FormatSRecords(0x40, data);
    const struct {
        std::vector<std::string> args;
        std::string summary;
    } cases[] = {
        {{"write", WriteFile("one.bin", {0x42})},
         "wrote 1 byte to the 24LC256 at 0x0000..0x0000 from '" + Path("one.bin") +
             "' (raw bytes), verified"},
        {{"--length", "1", "read", Path("back.bin")},
         "read 1 byte of the 24LC256 into '" + Path("back.bin") + "' (raw bytes)"},
        {{"--offset", "0x100", "--length", "64", "--fill", "0x5A", "erase"},
         "erased 64 bytes of the 24LC256 at 0x0100..0x013F, each byte now 0x5A, verified"},
        {{"--length", "64", "--no-verify", "erase"},
         "erased 64 bytes of the 24LC256 at 0x0000..0x003F, each byte now 0xFF, not verified,"},
        {{"write", WriteText("fw.ihx", hex)},
         "wrote 4 bytes to the 24LC256 at 0x0040..0x0043 from '" + Path("fw.ihx") +
             "' (Intel HEX), verified"},
        {{"write", WriteText("fw.txt", "\n" + hex)},
         "wrote 4 bytes to the 24LC256 at 0x0040..0x0043 from '" + Path("fw.txt") +
             "' (Intel HEX), verified"},
        {{"write", WriteText("fw.mot", srec)},
         "wrote 4 bytes to the 24LC256 at 0x0040..0x0043 from '" + Path("fw.mot") +
             "' (S-records), verified"},
        {{"write", WriteText("fw.data", srec)},
         "wrote 4 bytes to the 24LC256 at 0x0040..0x0043 from '" + Path("fw.data") +
             "' (S-records), verified"},
        {{"--format", "bin", "write", Path("fw.txt")},
         "wrote " + std::to_string(hex.size() + 1) + " bytes to the 24LC256 at 0x0000..0x" +
             [&] {
                 char end[8];
                 std::snprintf(end, sizeof end, "%04zX", hex.size());
                 return std::string(end);
             }() +
             " from '" + Path("fw.txt") + "' (raw bytes), verified"},
        {{"--format", "srec", "read", Path("back.txt")},
         "read 32768 bytes of the 24LC256 into '" + Path("back.txt") + "' (S-records)"},
    };
    for (const auto& c : cases) {
        Memory().assign(Memory().size(), 0xFF);
        std::vector<std::string> args = {"--chip", "24LC256"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Run(args), cli::ExitOk) << c.summary << Err.str();
        EXPECT_TRUE(Out.str().starts_with(c.summary + " in ")) << Out.str();
    }
    // The HEX and S-record files put their bytes at their own addresses, the raw one its text.
    ASSERT_EQ(Run({"--chip", "24LC256", "write", Path("fw.data")}), cli::ExitOk);
    EXPECT_EQ(Slice(Memory(), 0x40, 4), data);
    EXPECT_EQ(Memory()[0], 0xFF);
    ASSERT_EQ(Run({"--chip", "24LC256", "--format", "bin", "write", Path("fw.txt")}), cli::ExitOk);
    EXPECT_EQ(Memory()[1], ':');
    // What `read` wrote as S-records reads back the same.
    Memory() = RandomBytes(Memory().size(), 9);
    const auto before = Memory();
    ASSERT_EQ(Run({"--chip", "24LC256", "--format", "srec", "read", Path("back.txt")}),
              cli::ExitOk);
    Memory().assign(Memory().size(), 0x00);
    ASSERT_EQ(Run({"--chip", "24LC256", "write", Path("back.txt")}), cli::ExitOk) << Err.str();
    EXPECT_EQ(Memory(), before);
}

TEST_F(Cli, EraseFillsTheChipWithPageWrites) {
    Memory() = RandomBytes(32768);
    ASSERT_EQ(Run({"--chip", "24LC256", "--fill", "0x00", "erase"}), cli::ExitOk) << Err.str();
    EXPECT_EQ(Memory(), std::vector<std::uint8_t>(32768, 0x00));
    EXPECT_EQ(Bench->Chip().WriteCycles, 512);
    ASSERT_EQ(Run({"--chip", "24LC256", "--offset", "64", "--length", "64", "erase"}), cli::ExitOk);
    EXPECT_EQ(Slice(Memory(), 64, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(Memory()[63], 0x00);
    EXPECT_EQ(Memory()[128], 0x00);
}

// kill and a closed terminal stop a write as Ctrl-C does; the status names the signal.
TEST_F(Cli, OtherStopSignalsEndAWriteLikeCtrlC) {
    struct Case {
        int Signal;
        int Exit;
    };
    const std::vector<Case> cases = {
        {SIGTERM, 143},
#ifdef SIGHUP
        {SIGHUP, 129},
#endif
    };
    const auto data = RandomBytes(1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Signal);
        Memory() = std::vector<std::uint8_t>(32768, 0xFF);
        const int cyclesBefore = Bench->Chip().WriteCycles;
        bool raised = false;
        Bench->Port->AfterChange = [&] {
            if (!raised && Bench->Chip().WriteCycles == cyclesBefore + 2) {
                raised = true;
                std::raise(c.Signal);
            }
        };
        EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", data)}), c.Exit);
        EXPECT_EQ(Err.str(), "programator-cli: interrupted: the chip holds the new data at "
                             "0x0000..0x007F (128 bytes); the rest was not written\n");
        EXPECT_EQ(Slice(Memory(), 0, 128), Slice(data, 0, 128));
        EXPECT_EQ(Memory()[128], 0xFF);
        ExpectIdleAndReleased();
    }
    // The handlers are gone with the run: the default action is back.
    EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), SIG_DFL);
}

TEST_F(Cli, CtrlCDuringAWriteFinishesThePageAndSaysWhatWasWritten) {
    bool raised = false;
    Bench->Port->AfterChange = [&] {
        if (!raised && Bench->Chip().WriteCycles == 3) {
            raised = true;
            std::raise(SIGINT);
        }
    };
    const auto data = RandomBytes(1024);
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", data)}), cli::ExitInterrupted);
    EXPECT_EQ(Err.str(), "programator-cli: interrupted: the chip holds the new data at "
                         "0x0000..0x00BF (192 bytes); the rest was not written\n");
    EXPECT_EQ(Slice(Memory(), 0, 192), Slice(data, 0, 192));
    EXPECT_EQ(Slice(Memory(), 192, 832), std::vector<std::uint8_t>(832, 0xFF));
    EXPECT_EQ(Bench->Chip().WriteCycles, 3);
    EXPECT_FALSE(Bench->Chip().Busy(Bench->Bench.Clock->NowNs())); // the cycle was waited out
    ExpectIdleAndReleased();

    // During the verify that follows the write: all was written, nothing verified.
    raised = false;
    Bench->Port->AfterChange = [&] {
        if (!raised && Bench->Chip().WriteCycles == 3 + 16) {
            raised = true;
            Bench->Port->AfterChange = [&] {
                if (Bench->Chip().Busy(Bench->Bench.Clock->NowNs()))
                    return;
                Bench->Port->AfterChange = nullptr;
                std::raise(SIGINT);
            };
        }
    };
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", data)}), cli::ExitInterrupted);
    EXPECT_EQ(Err.str(), "programator-cli: interrupted during the verify: the chip holds the new "
                         "data at 0x0000..0x03FF (1024 bytes), not verified\n");
    EXPECT_EQ(Slice(Memory(), 0, 1024), data);
    ExpectIdleAndReleased();

    // During a read: the file is left as it was, and nothing else is left behind.
    raised = false;
    Bench->Port->AfterChange = [&] {
        if (!raised && Bench->Port->Edges.size() > 2000) {
            raised = true;
            std::raise(SIGINT);
        }
    };
    const std::string file = WriteFile("old.bin", {1});
    Bench->Port->Edges.clear();
    EXPECT_EQ(Run({"--chip", "24LC256", "read", file}), cli::ExitInterrupted);
    EXPECT_NE(Err.str().find("interrupted: '" + file + "' was left as it was"), std::string::npos)
        << Err.str();
    EXPECT_EQ(ReadFile("old.bin"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2);
    ExpectIdleAndReleased();

    // During a verify: it says that the chip was not touched and that no verdict came.
    raised = false;
    Bench->Port->Edges.clear();
    EXPECT_EQ(Run({"--chip", "24LC256", "verify", WriteFile("a.bin", data)}), cli::ExitInterrupted);
    EXPECT_EQ(Err.str(), "programator-cli: interrupted: the chip was left as it was, not verified "
                         "against '" +
                             Path("a.bin") + "'\n");
    ExpectIdleAndReleased();
    // The handler was put back: a later run is not interrupted by the old request.
    Bench->Port->AfterChange = nullptr;
    EXPECT_EQ(Run({"--chip", "24LC256", "--length", "64", "read", file}), cli::ExitOk);
}

TEST_F(Cli, ProgressLineOnlyOnATerminalAndSummaryUnlessQuiet) {
    const std::string file = WriteFile("a.bin", RandomBytes(2048));
    ASSERT_EQ(Run({"--chip", "24LC256", "write", file}, true), cli::ExitOk);
    const std::string err = Err.str();
    EXPECT_TRUE(err.starts_with("\rwrite   [")) << err;
    EXPECT_NE(err.find("\rverify  [####################]  2048 bytes in "), std::string::npos)
        << err;
    EXPECT_EQ(Lines(err), 2u) << err; // one line per phase
    EXPECT_EQ(Lines(Out.str()), 1u);
    EXPECT_TRUE(Out.str().starts_with("wrote 2048 bytes to the 24LC256 at 0x0000..0x07FF from '" +
                                      file + "' (raw bytes), verified in "))
        << Out.str();

    ASSERT_EQ(Run({"--chip", "24LC256", "write", file}, false), cli::ExitOk);
    EXPECT_EQ(Err.str(), "");
    EXPECT_EQ(Lines(Out.str()), 1u);
    ASSERT_EQ(Run({"--chip", "24LC256", "--quiet", "write", file}, true), cli::ExitOk);
    EXPECT_EQ(Err.str(), "");
    EXPECT_EQ(Out.str(), "");
}

#ifndef _WIN32
// "-" typed at a terminal: one line says how to end it, on the error stream, before the wait.
TEST_F(Cli, AnImageFromATerminalSaysHowToEndIt) {
    const std::string file = WriteFile("typed.bin", RandomBytes(64));
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    for (const std::string command : {"write", "verify"}) {
        const int typed = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(typed, 0);
        ::dup2(typed, STDIN_FILENO);
        ::close(typed);
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, false};
        console.InIsTerminal = true;
        EXPECT_EQ(cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC256",
                            command, "-"},
                           console),
                  cli::ExitOk)
            << Err.str();
        EXPECT_EQ(Err.str(), "programator-cli: reading the image from standard input; end it "
                             "with Ctrl-D\n")
            << command;
        EXPECT_EQ(Lines(Out.str()), 1u) << Out.str();
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(Slice(Memory(), 0, 64), ReadFile("typed.bin"));
}
#endif

// Raw bytes are not poured onto a terminal; the refusal comes before the port opens.
TEST_F(Cli, ReadRefusesRawBytesOntoATerminal) {
#ifdef _WIN32
    const std::vector<std::string> names = {"-"};
#else
    const std::vector<std::string> names = {"-", "/dev/stdout"};
#endif
    for (const std::string& name : names) {
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, true};
        console.OutIsTerminal = true;
        EXPECT_EQ(cli::Run({"--port", Bench->Name, "--chip", "24LC256", "read", name}, console),
                  cli::ExitUsage)
            << name;
        EXPECT_TRUE(Err.str().starts_with(
            "programator-cli: error: read would write raw bytes onto the terminal: "))
            << Err.str();
        EXPECT_NE(Err.str().find("--format hex or srec"), std::string::npos) << Err.str();
        EXPECT_EQ(Lines(Err.str()), 1u) << Err.str();
    }
    EXPECT_EQ(Bench->Programmer().Opens, 0);
}

// In a narrow terminal the progress line stays narrower than the terminal, so that each redraw
// overwrites the last in place instead of wrapping onto a new line; what does not fit goes as
// whole fields, never as a figure cut short ("3.6" without its unit).
TEST_F(Cli, TheProgressLineFitsTheTerminalsWidth) {
    const std::regex wholeFields(R"((\d+/\d+ bytes|\d+ bytes in \d+\.\d s))"
                                 R"((  \d+(\.\d)? (B|KiB|MiB)/s)?(  \d+ s left)?)");
    for (const int columns : {60, 40, 30, 24}) {
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, true, columns};
        const std::vector<std::string> args = {"--port",   Bench->Name, "--speed",
                                               "400000",   "--chip",    "24LC256",
                                               "--length", "8192",      "erase"};
        ASSERT_EQ(cli::Run(args, console), cli::ExitOk) << Err.str();
        const std::string err = Err.str();
        EXPECT_EQ(Lines(err), 2u) << err; // erase and verify, each redrawn in place
        std::size_t from = 0;
        while (from < err.size()) {
            const std::size_t end = err.find_first_of("\r\n", from);
            const std::size_t length = (end == std::string::npos ? err.size() : end) - from;
            EXPECT_LT(length, static_cast<std::size_t>(columns)) << err.substr(from, length);
            std::string drawn = err.substr(from, length);
            drawn.erase(drawn.find_last_not_of(' ') + 1);
            if (const std::size_t figures = drawn.find("]  "); figures != std::string::npos) {
                EXPECT_TRUE(std::regex_match(drawn.substr(figures + 3), wholeFields))
                    << columns << " columns: '" << drawn << "'";
            }
            from = end == std::string::npos ? err.size() : end + 1;
        }
        EXPECT_NE(err.find("erase"), std::string::npos) << err;
    }
}

TEST_F(Cli, HelpListsEveryOptionWithAnExample) {
    EXPECT_EQ(RunExactly({"--help"}), cli::ExitOk);
    const std::string help = Out.str();
    // The words with single spaces between them.
    const auto words = [](std::string_view text) {
        std::string out;
        std::istringstream in{std::string(text)};
        for (std::string word; in >> word;)
            out += (out.empty() ? "" : " ") + word;
        return out;
    };
    // A row that begins with the label, then the text, filled into lines under its first one
    // up to the next row or the end of the section.
    const auto expectRow = [&](const std::string& label, std::string_view text) {
        const std::size_t row = help.find("\n  " + label + " ");
        const std::size_t alone = help.find("\n  " + label + "\n");
        const std::size_t at = row != std::string::npos ? row : alone;
        ASSERT_NE(at, std::string::npos) << label;
        std::size_t end = at + 3 + label.size();
        while (end < help.size()) {
            const std::size_t next = help.find('\n', end);
            if (next == std::string::npos || next + 3 >= help.size() || help[next + 1] != ' ' ||
                help[next + 2] != ' ' || help[next + 3] != ' ') {
                end = next;
                break;
            }
            end = next + 1;
        }
        EXPECT_EQ(words(help.substr(at + 3 + label.size(), end - at - 3 - label.size())),
                  words(text))
            << label;
    };
    for (const auto& c : cli::CommandTable())
        expectRow(std::string(c.Name) + (c.TakesFile ? " FILE" : ""), c.Help);
    for (const auto& option : cli::OptionTable()) {
        std::string label(option.Name);
        if (!option.Value.empty())
            label.append(" ").append(option.Value);
        if (!option.Short.empty())
            label.append(", ").append(option.Short);
        expectRow(label, option.Help);
    }
    for (const char* word : {"Examples:", "sim:TYPE:FILE", "24AA", "AT24C", "\n  129  ",
                             "\n  130  ", "\n  143  ", "GNU GPL, version 3 or later"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(RunExactly({"--version"}), cli::ExitOk);
    EXPECT_TRUE(Out.str().starts_with("programator-cli ")) << Out.str();
    EXPECT_NE(Out.str().find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos);
}

// Production programming.

TEST_F(Cli, ReadWriteAndVerifyNameTheImagesCrc32) {
    const auto data = RandomBytes(300, 9);
    const std::string crc = chip::CrcText(chip::Crc32(data));
    ASSERT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", data)}), cli::ExitOk);
    EXPECT_TRUE(Out.str().ends_with(", CRC-32 " + crc + "\n")) << Out.str();
    ASSERT_EQ(Run({"--chip", "24LC256", "verify", Path("a.bin")}), cli::ExitOk);
    EXPECT_TRUE(Out.str().ends_with(", CRC-32 " + crc + "\n")) << Out.str();
    ASSERT_EQ(Run({"--chip", "24LC256", "--length", "300", "read", Path("b.bin")}), cli::ExitOk);
    EXPECT_TRUE(Out.str().ends_with(", CRC-32 " + crc + "\n")) << Out.str();
    // For scripts: one JSON object, the same facts.
    ASSERT_EQ(Run({"--chip", "24LC256", "--json", "verify", Path("a.bin")}), cli::ExitOk);
    EXPECT_TRUE(Out.str().starts_with("{\"port\":\"" + Bench->Name +
                                      "\",\"chip\":\"24LC256\",\"command\":\"verify\",\"status\":0,"
                                      "\"result\":\"OK\",\"serial\":null,\"crc32\":\"" +
                                      crc + "\",\"seconds\":"))
        << Out.str();
    EXPECT_EQ(Lines(Out.str()), 1u);
    Memory()[5] ^= 1;
    EXPECT_EQ(Run({"--chip", "24LC256", "--json", "verify", Path("a.bin")}), cli::ExitDiffers);
    EXPECT_NE(Out.str().find("\"status\":1,\"result\":\"verify failed at 0x0005: the chip holds"),
              std::string::npos)
        << Out.str();
}

TEST_F(Cli, SerialNumbersGoOnTopOfTheImageInTheirLayoutAndTheCounterMovesOnWhenVerified) {
    const std::string image = WriteFile("a.bin", std::vector<std::uint8_t>(32, 0x11));
    const std::string counter = WriteText("serial.txt", "41\n");
    ASSERT_EQ(Run({"--chip", "24LC256", "--serial", "30:4:bcd", "--serial-file", counter, "write",
                   image}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(Slice(Memory(), 28, 8),
              (std::vector<std::uint8_t>{0x11, 0x11, 0, 0, 0, 0x41, 0xFF, 0xFF}));
    ASSERT_EQ(Run({"--chip", "24LC256", "--serial", "0x40:3:ascii", "--serial-file", counter,
                   "write", image}),
              cli::ExitOk);
    EXPECT_EQ(Slice(Memory(), 0x40, 3), (std::vector<std::uint8_t>{'0', '4', '2'}));
    EXPECT_EQ(FirstLine(counter), "43");
    // A chip that does not verify was sent its number and may hold it: the number is used.
    Bench->Chip().Fault.WriteProtected = true;
    EXPECT_EQ(Run({"--chip", "24LC256", "--serial", "0x50:2:le", "--serial-file", counter, "write",
                   image}),
              cli::ExitDiffers);
    EXPECT_EQ(ReadFile("serial.txt"), (std::vector<std::uint8_t>{'4', '4', '\n'}));
    // For scripts too: the number it was given is marked as used.
    EXPECT_EQ(Run({"--chip", "24LC256", "--json", "--serial", "0x50:2:le", "--serial-file", counter,
                   "write", image}),
              cli::ExitDiffers);
    EXPECT_NE(Out.str().find(",\"serial\":44,\"serial_used\":true,"), std::string::npos)
        << Out.str();
    Bench->Chip().Fault.WriteProtected = false;
    ASSERT_EQ(Run({"--chip", "24LC256", "--json", "--serial", "0x50:2:le", "--serial-file", counter,
                   "write", image}),
              cli::ExitOk);
    EXPECT_NE(Out.str().find(",\"serial\":45,\"serial_used\":true,"), std::string::npos)
        << Out.str();
    // A number too big for its field is refused before anything is written.
    WriteText("serial.txt", "1000\n");
    const auto before = Bench->Chip().WriteCycles;
    EXPECT_EQ(
        Run({"--chip", "24LC256", "--serial", "0x50:1", "--serial-file", counter, "write", image}),
        cli::ExitUsage);
    EXPECT_EQ(Err.str(), "programator-cli: error: serial number 1000 does not fit in the 1 byte "
                         "of --serial (at most 255)\n");
    EXPECT_EQ(Bench->Chip().WriteCycles, before);
    EXPECT_EQ(ReadFile("serial.txt"), (std::vector<std::uint8_t>{'1', '0', '0', '0', '\n'}));

    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"--serial", "0:4", "write", image}, "--serial needs --serial-start N or --serial-file"},
        {{"--serial-start", "5", "write", image}, "--serial-start needs --serial ADDR:LEN"},
        {{"--serial", "0:4", "--serial-start", "1", "--serial-file", counter, "write", image},
         "two sources of the numbers"},
        {{"--serial", "0:1", "--serial-start", "256", "write", image},
         "--serial-start 256 does not fit in 1 byte of that format (at most 255)"},
        {{"--serial", "0:4", "--serial-start", "1", "--no-verify", "write", image},
         "--serial needs the verify"},
        {{"--serial", "0x7FFE:4", "--serial-start", "1", "write", image},
         "run past the chip's end"},
        {{"--serial", "0:4", "--serial-start", "1", "read", image},
         "--serial does not apply to read"},
        {{"--repeat", "read", image}, "--repeat does not apply to read"},
    };
    for (const auto& [args, why] : bad) {
        std::vector<std::string> all = {"--chip", "24LC256"};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_EQ(Run(all), cli::ExitUsage) << why;
        EXPECT_NE(Err.str().find(why), std::string::npos) << Err.str();
    }
}

#ifndef _WIN32
// Standard input fed from a pipe by a writer that sends `image` in `blocks` pieces with a pause
// between them, as a slow producer would; the old standard input comes back at the end.
class SlowStandardInput {
public:
    SlowStandardInput(std::vector<std::uint8_t> image, std::size_t blocks)
        : Image(std::move(image)) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        Saved = dup(STDIN_FILENO);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        Writer = std::thread([this, blocks, fd = ends[1]] {
            const std::size_t size = (Image.size() + blocks - 1) / blocks;
            for (std::size_t at = 0; at < Image.size(); at += size) {
                if (at > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::size_t n = std::min(size, Image.size() - at);
                EXPECT_EQ(write(fd, Image.data() + at, n), static_cast<ssize_t>(n));
            }
            close(fd);
        });
    }
    ~SlowStandardInput() {
        Writer.join();
        dup2(Saved, STDIN_FILENO);
        close(Saved);
    }

private:
    std::vector<std::uint8_t> Image;
    int Saved = -1;
    std::thread Writer;
};

// "-" is read once, whole, before any port opens: every port gets the whole image, not a share
// of the stream.
TEST(CliStandardInput, SeveralPortsEachGetTheWholeImage) {
    sim::RegisterStandardPorts();
    testing_support::TempFolder dir("cli_stdin");
    const auto image = RandomBytes(8192, 8);
    const std::string p1 = dir.Path("p1.bin"), p2 = dir.Path("p2.bin");
    const std::string ports = "sim:24LC256:" + p1 + ",sim:24LC256:" + p2;
    std::ostringstream out, err;
    cli::Console console{out, err, false};
    for (const char* command : {"write", "verify"}) {
        SCOPED_TRACE(command);
        SlowStandardInput input(image, 8);
        EXPECT_EQ(
            cli::Run({"--port", ports, "--chip", "24LC256", "--speed", "400000", command, "-"},
                     console),
            cli::ExitOk)
            << err.str();
        for (const std::string& file : {p1, p2}) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<std::uint8_t> chip{std::istreambuf_iterator<char>(in),
                                                 std::istreambuf_iterator<char>()};
            ASSERT_EQ(chip.size(), 32768u) << file;
            EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin())) << file;
        }
    }
}

// --repeat reads "-" once before the first chip, and every chip gets that image.
TEST_F(Cli, RepeatWritesAndVerifiesTheOneStandardInputOnEveryChip) {
    Use("24LC02");
    auto& programmer = Bench->Programmer();
    for (const auto& image : {RandomBytes(200, 6), std::vector<std::uint8_t>{'A', 'B'}}) {
        for (const char* command : {"write", "verify"}) {
            SCOPED_TRACE(std::string(command) + " of " + std::to_string(image.size()));
            programmer.Fault.NoChip = true;
            int inserted = 0;
            bool present = false;
            std::vector<std::vector<std::uint8_t>> chips; // as each comes out
            Out.str("");
            Err.str("");
            cli::Console console{Out, Err, false};
            console.Pause = [&] {
                Bench->Bench.Clock->Advance(100'000'000);
                if (present) {
                    chips.push_back(Slice(Bench->Chip().Memory(), 0, image.size()));
                    programmer.Fault.NoChip = true;
                    present = false;
                } else if (inserted == 3) {
                    return false;
                } else {
                    ++inserted;
                    // verify's chips hold the image already.
                    auto& m = Bench->Chip().Memory();
                    m.assign(256, 0xFF);
                    if (std::string(command) == "verify")
                        std::copy(image.begin(), image.end(), m.begin());
                    programmer.Fault.NoChip = false;
                    present = true;
                }
                return true;
            };
            SlowStandardInput input(image, 4);
            EXPECT_EQ(cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC02",
                                "--repeat", command, "-"},
                               console),
                      cli::ExitOk)
                << Err.str();
            const std::string done = std::string(command) == "verify" ? "verified" : "programmed";
            EXPECT_TRUE(Out.str().ends_with("\n3 " + done + ", 0 failed\n")) << Out.str();
            EXPECT_EQ(chips, std::vector<std::vector<std::uint8_t>>(3, image));
        }
    }
}
#endif

// Once a byte of the serial field has been sent to a chip, the chip may hold the number: it is
// used, whatever happens next. Only a number that never reached the bus goes back.
TEST_F(Cli, ANumberThatReachedTheChipIsNeverHandedOutAgain) {
    const std::string image = WriteFile("a.bin", std::vector<std::uint8_t>(64, 0x22));
    const std::string counter = WriteText("serial.txt", "500\n");
    const std::string log = Path("log.csv");
    const std::vector<std::string> serial = {"--chip", "24LC256",       "--json", "--serial",
                                             "0x30:2", "--serial-file", counter,  "--log",
                                             log,      "write",         image};
    auto logLine = [&](std::size_t index) {
        std::ifstream in(log);
        std::string line;
        for (std::size_t i = 0; i <= index && std::getline(in, line); ++i) {
        }
        return line;
    };
    // A verify that failed: the chip took the bytes, whatever it made of them.
    Bench->Chip().Fault.WriteProtected = true;
    EXPECT_EQ(Run(serial), cli::ExitDiffers);
    EXPECT_NE(Out.str().find(",\"serial\":500,\"serial_used\":true,"), std::string::npos)
        << Out.str();
    EXPECT_EQ(FirstLine(counter), "501");
    EXPECT_TRUE(logLine(1).ends_with(",true")) << logLine(1);
    Bench->Chip().Fault.WriteProtected = false;
    // Interrupted during the verify: the chip holds the number.
    bool raised = false;
    int cycles = Bench->Chip().WriteCycles;
    Bench->Port->AfterChange = [&] {
        if (!raised && Bench->Chip().WriteCycles > cycles &&
            !Bench->Chip().Busy(Bench->Bench.Clock->NowNs())) {
            raised = true;
            std::raise(SIGINT);
        }
    };
    EXPECT_EQ(Run(serial), cli::ExitInterrupted);
    EXPECT_NE(Err.str().find("interrupted during the verify"), std::string::npos) << Err.str();
    EXPECT_NE(Out.str().find(",\"serial\":501,\"serial_used\":true,"), std::string::npos)
        << Out.str();
    EXPECT_EQ(FirstLine(counter), "502");
    EXPECT_TRUE(logLine(2).ends_with(",true")) << logLine(2);
    Bench->Port->AfterChange = nullptr;
    // No chip: the number never reached the bus and goes back.
    Bench->Programmer().Fault.NoChip = true;
    EXPECT_EQ(Run(serial), cli::ExitNoChip);
    EXPECT_NE(Out.str().find(",\"serial\":502,\"serial_used\":false,"), std::string::npos)
        << Out.str();
    EXPECT_EQ(FirstLine(counter), "502");
    EXPECT_TRUE(logLine(3).ends_with(",false")) << logLine(3);
    Bench->Programmer().Fault.NoChip = false;
    // Interrupted before the serial's page: given back too.
    raised = false;
    cycles = Bench->Chip().WriteCycles;
    Bench->Port->AfterChange = [&] {
        if (!raised && Bench->Chip().WriteCycles == cycles + 1) {
            raised = true;
            std::raise(SIGINT);
        }
    };
    auto later = serial;
    later[4] = "0x70:2"; // in the page after the image's
    EXPECT_EQ(Run(later), cli::ExitInterrupted);
    EXPECT_EQ(Bench->Chip().WriteCycles, cycles + 1);
    EXPECT_NE(Out.str().find(",\"serial\":502,\"serial_used\":false,"), std::string::npos)
        << Out.str();
    EXPECT_EQ(FirstLine(counter), "502");
    Bench->Port->AfterChange = nullptr;
    ASSERT_EQ(Run(serial), cli::ExitOk) << Err.str();
    EXPECT_NE(Out.str().find(",\"serial\":502,\"serial_used\":true,"), std::string::npos);
    EXPECT_EQ(Slice(Memory(), 0x30, 2), (std::vector<std::uint8_t>{0x01, 0xF6}));
    EXPECT_EQ(FirstLine(counter), "503");
    EXPECT_TRUE(logLine(5).ends_with(",true")) << logLine(5);
}

// A chip's bookkeeping in the order that a crash at any step leaves at most a gap: the log line,
// then the counter, then what scripts read. The counter's lock is held from the chip's first
// page until the log has the chip's line, so a counter committed first would wait for a line
// that never comes.
TEST_F(Cli, AChipsLogLineComesBeforeItsCounterAndItsJsonAfter) {
    const std::string image = WriteFile("a.bin", std::vector<std::uint8_t>(64, 0x33));
    const std::string counter = WriteText("serial.txt", "70\n");
    const std::string log = Path("log.csv");
    std::mutex m;
    bool locked = false, lineFirst = false;
    std::optional<chip::FileLock> lock;
    Bench->Port->AfterChange = [&] {
        std::lock_guard g(m);
        if (!locked && Bench->Chip().WriteCycles == 1) {
            lock.emplace(fs::path(counter));
            locked = true;
        }
    };
    auto logLines = [&] {
        const auto bytes = ReadFile("log.csv");
        return Lines(std::string(bytes.begin(), bytes.end()));
    };
    std::thread holder([&] {
        // Until the log holds the chip's line; with the counter first, it never comes.
        for (int i = 0; i < 2000 && !lineFirst; ++i) {
            lineFirst = logLines() == 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard g(m);
        lock.reset();
    });
    // What the log and the counter held when the JSON line came.
    struct Snapshot : std::stringbuf {
        std::function<void()> Seen;
        int sync() override {
            if (str().find('{') != std::string::npos && Seen) {
                Seen();
                Seen = nullptr;
            }
            return 0;
        }
    } buffer;
    std::string counterAtJson;
    std::size_t logAtJson = 0;
    buffer.Seen = [&] {
        counterAtJson = FirstLine(counter);
        logAtJson = logLines();
    };
    std::ostream out(&buffer);
    cli::Console console{out, Err, false};
    const int code =
        cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC256", "--json",
                  "--serial", "0x40:2", "--serial-file", counter, "--log", log, "write", image},
                 console);
    holder.join();
    EXPECT_EQ(code, cli::ExitOk) << Err.str();
    EXPECT_TRUE(locked);
    EXPECT_TRUE(lineFirst) << "the counter was committed before the log had the chip's line";
    EXPECT_EQ(counterAtJson, "71");
    EXPECT_EQ(logAtJson, 2u);
    EXPECT_EQ(FirstLine(counter), "71");
}

// At the top of the range: no wrap to 0, and a number that does not fit is refused before the
// port opens, with the counter file left byte for byte as it was.
TEST_F(Cli, TheLargestNumberIsTheLastAndANumberThatDoesNotFitTouchesNothing) {
    const std::string image = WriteFile("a.bin", std::vector<std::uint8_t>(16, 0x44));
    const std::string counter = WriteText("serial.txt", "18446744073709551615\r\n");
    const std::vector<std::string> args = {"--chip",        "24LC256", "--serial", "0x20:8",
                                           "--serial-file", counter,   "write",    image};
    ASSERT_EQ(Run(args), cli::ExitOk) << Err.str();
    EXPECT_EQ(Slice(Memory(), 0x20, 8), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_NE(FirstLine(counter), "0");
    const auto after = ReadFile("serial.txt");
    Bench->Port->Edges.clear();
    EXPECT_EQ(Run(args), cli::ExitUsage);
    EXPECT_NE(Err.str().find("18446744073709551615"), std::string::npos) << Err.str();
    EXPECT_EQ(ReadFile("serial.txt"), after);
    EXPECT_TRUE(Bench->Port->Edges.empty());

    const struct {
        std::string field, counter;
    } refused[] = {{"0x20:1", "256\r\n"},
                   {"0x20:2:bcd", "10000\r\nin-use 3\r\n"},
                   {"0x20:1", "255\r\ndone 255\r\n"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.counter);
        WriteText("serial.txt", c.counter);
        Bench->Port->Edges.clear();
        EXPECT_EQ(Run({"--chip", "24LC256", "--serial", c.field, "--serial-file", counter, "write",
                       image}),
                  cli::ExitUsage);
        EXPECT_NE(Err.str().find("does not fit in the "), std::string::npos) << Err.str();
        EXPECT_TRUE(Bench->Port->Edges.empty()) << "the port was opened";
        const auto kept = ReadFile("serial.txt");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), c.counter);
    }
    // A folder is no counter file, and is named so.
    fs::create_directory(Path("ctrdir"));
    EXPECT_EQ(Run({"--chip", "24LC256", "--serial", "0x20:2", "--serial-file", Path("ctrdir"),
                   "write", image}),
              cli::ExitFile);
    EXPECT_NE(Err.str().find("is a folder"), std::string::npos) << Err.str();
}

// --repeat ends at once, with a line that says why, when the next chip's number would not fit.
TEST_F(Cli, RepeatEndsWhenTheNextNumberDoesNotFit) {
    Use("24LC02");
    auto& programmer = Bench->Programmer();
    programmer.Fault.NoChip = true;
    const std::string image = WriteFile("image.bin", RandomBytes(16, 3));
    const std::string counter = WriteText("serial.txt", "254\n");
    int inserted = 0;
    bool present = false;
    Out.str("");
    Err.str("");
    cli::Console console{Out, Err, false};
    console.Pause = [&] {
        Bench->Bench.Clock->Advance(100'000'000);
        if (present) {
            programmer.Fault.NoChip = true;
            present = false;
        } else if (inserted == 5) {
            return false;
        } else {
            ++inserted;
            Bench->Chip().Memory().assign(256, 0xFF);
            programmer.Fault.NoChip = false;
            present = true;
        }
        return true;
    };
    const int code =
        cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC02", "--repeat",
                  "--serial", "0xF0:1", "--serial-file", counter, "write", image},
                 console);
    EXPECT_EQ(code, cli::ExitUsage);
    EXPECT_EQ(inserted, 2);
    EXPECT_NE(Out.str().find("chip 2: OK, serial 255,"), std::string::npos) << Out.str();
    EXPECT_TRUE(Out.str().ends_with("\n2 programmed, 0 failed\n")) << Out.str();
    EXPECT_EQ(Err.str(), "programator-cli: error: serial number 256 does not fit in the 1 byte of "
                         "--serial (at most 255): the run ends\n");
    EXPECT_EQ(FirstLine(counter), "256");
}

// The CRC-32 that the summary, the log and the JSON give is one figure: that of the image's
// bytes at its addresses with the serial number in place, in address order, gaps left out.
TEST_F(Cli, TheSummaryTheLogAndTheJsonGiveOneCrc32) {
    const std::string hex = WriteText("a.hex", chip::FormatIntelHex(0x10, RandomBytes(40, 2)));
    const std::string counter = WriteText("serial.txt", "9\n");
    const std::string log = Path("log.csv");
    const std::vector<std::string> args = {"--chip",        "24LC256", "--serial", "0x100:4",
                                           "--serial-file", counter,   "--log",    log,
                                           "write",         hex};
    ASSERT_EQ(Run(args), cli::ExitOk) << Err.str();
    const std::regex crcOf(", CRC-32 (0x[0-9A-F]{8})\n$");
    std::smatch summary;
    const std::string out = Out.str();
    ASSERT_TRUE(std::regex_search(out, summary, crcOf)) << out;
    std::vector<std::uint8_t> held = Slice(Memory(), 0x10, 40);
    const auto serial = Slice(Memory(), 0x100, 4);
    held.insert(held.end(), serial.begin(), serial.end());
    EXPECT_EQ(summary[1].str(), chip::CrcText(chip::Crc32(held)));
    std::vector<std::string> all = args;
    all.insert(all.begin(), "--json");
    ASSERT_EQ(Run(all), cli::ExitOk) << Err.str();
    const auto logged = ReadFile("log.csv");
    const std::string text(logged.begin(), logged.end());
    std::smatch json;
    const std::string jsonOut = Out.str();
    ASSERT_TRUE(std::regex_search(jsonOut, json, std::regex("\"crc32\":\"(0x[0-9A-F]{8})\"")));
    held = Slice(Memory(), 0x10, 40);
    const auto second = Slice(Memory(), 0x100, 4);
    held.insert(held.end(), second.begin(), second.end());
    EXPECT_EQ(json[1].str(), chip::CrcText(chip::Crc32(held)));
    EXPECT_NE(text.find(",write,9," + summary[1].str() + ",OK,"), std::string::npos) << text;
    EXPECT_NE(text.find(",write,10," + json[1].str() + ",OK,"), std::string::npos) << text;
}

TEST_F(Cli, TwoPortsThatNameOneDeviceAreRefused) {
    for (const auto& ports : std::vector<std::vector<std::string>>{
             {"--port", "com1", "--port", "/dev/ttyS0"},
             {"--port", "COM3,/DEV/TTYS2"},
             {"--port", "sim:24LC02:" + Path("a.bin"), "--port", "sim:24LC04:" + Path("./a.bin")},
             {"--port", "sim:24LC02,sim:24lc02"}}) {
        std::vector<std::string> all = ports;
        all.insert(all.end(), {"--chip", "24LC02", "read", Path("x.bin")});
        EXPECT_EQ(RunExactly(all), cli::ExitUsage) << ports[1];
        EXPECT_NE(Err.str().find("name the same device"), std::string::npos) << Err.str();
    }
    EXPECT_FALSE(fs::exists(Path("a.bin")));
    // One chip's file by other names: a link, a hard link, the same name with a cable option.
    const std::string file = WriteFile("chip.bin", RandomBytes(256));
    std::vector<std::string> others = {file + ",adapter=ftdi"};
#ifndef _WIN32
    fs::create_symlink(file, Path("soft.bin"));
    fs::create_hard_link(file, Path("hard.bin"));
    others.push_back(Path("soft.bin"));
    others.push_back(Path("hard.bin"));
#endif
    for (const std::string& other : others) {
        EXPECT_EQ(RunExactly({"--port", "sim:24LC02:" + file + ",sim:24LC02:" + other, "--chip",
                              "24LC02", "verify", file}),
                  cli::ExitUsage)
            << other;
        EXPECT_NE(Err.str().find("name the same device"), std::string::npos) << Err.str();
    }
}

// Several ports' chips read into one file would leave only the last: read takes one port.
TEST_F(Cli, ReadTakesOnePort) {
    for (const std::string& file : {Path("x.bin"), std::string("-")}) {
        EXPECT_EQ(RunExactly({"--port", "sim:24LC02,sim:24LC04", "--chip", "24LC02", "read", file}),
                  cli::ExitUsage);
        EXPECT_NE(Err.str().find("read takes one port: with 2 ports every chip would go into "),
                  std::string::npos)
            << Err.str();
        EXPECT_EQ(Out.str(), "");
    }
    EXPECT_FALSE(fs::exists(Path("x.bin")));
}

// A CSV line appended to another file of the run would damage it: the image, read's output, a
// simulated chip's file, the counter file, by any name. A file that is no log of ours, or that
// its owner made read-only, takes no line either. All found before a port opens.
TEST_F(Cli, ALogThatIsAnotherFileOfTheRunOrNoLogIsRefused) {
    sim::RegisterStandardPorts();
    const std::string chipFile = WriteFile("chip.bin", RandomBytes(256));
    const std::string image = WriteFile("image.bin", RandomBytes(64));
    const std::string counter = WriteText("serial.txt", "100\n");
    const std::string notLog = WriteText("notes.csv", "name,value\n");
    const std::string readOnly = WriteText("old.csv", chip::CsvLog::Header());
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    std::string chipLink = chipFile;
#ifndef _WIN32
    fs::create_symlink(chipFile, Path("link.bin"));
    chipLink = Path("link.bin");
#endif
    const std::string port = "sim:24LC02:" + chipFile;
    const struct {
        std::vector<std::string> args;
        std::string words;
    } cases[] = {
        {{"--log", image, "write", image}, "is the file of the image"},
        {{"--log", image, "verify", image}, "is the file of the image"},
        {{"--log", Path("new.bin"), "read", Path("./new.bin")}, "is the file read writes the chip"},
        {{"--log", chipLink, "erase"}, "is the file that keeps the chip of '" + port + "'"},
        {{"--serial", "0:2", "--serial-file", counter, "--log", counter, "write", image},
         "is the counter file"},
        {{"--log", notLog, "erase"},
         "is not a log of this program (its first line is not the "
         "header time,port,chip,command,serial,crc32,result,seconds,serial_used)"},
        {{"--log", readOnly, "erase"}, "is write-protected"},
    };
    const auto chipBefore = ReadFile("chip.bin");
    for (const auto& c : cases) {
        std::vector<std::string> all = {"--port", port, "--chip", "24LC02"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(RunExactly(all), cli::ExitFile) << c.words;
        EXPECT_TRUE(Err.str().starts_with("programator-cli: error: the log '")) << Err.str();
        EXPECT_NE(Err.str().find(c.words), std::string::npos) << Err.str();
        EXPECT_EQ(Lines(Err.str()), 1u) << Err.str();
    }
    EXPECT_EQ(ReadFile("chip.bin"), chipBefore);
    EXPECT_EQ(ReadFile("image.bin").size(), 64u);
    EXPECT_EQ(FirstLine(counter), "100");
    EXPECT_EQ(FirstLine(notLog), "name,value");
    EXPECT_FALSE(fs::exists(Path("new.bin")));
    // A log of ours takes its line.
    const std::string log = WriteText("log.csv", chip::CsvLog::Header());
    ASSERT_EQ(Run({"--chip", "24LC256", "--length", "16", "--log", log, "erase"}), cli::ExitOk)
        << Err.str();
    const auto written = ReadFile("log.csv");
    EXPECT_EQ(Lines(std::string(written.begin(), written.end())), 2u);
}

#ifndef _WIN32
// The counter file and the log are regular files, or not there yet: a FIFO (whose open would
// wait for a writer or a reader for ever, holding the counter's lock), a device (a link to a
// terminal, /dev/zero) or a folder is refused with the reason before the port opens, and
// nothing waits on opening it.
TEST_F(Cli, ACounterOrALogThatIsNoRegularFileIsRefusedBeforeThePortOpens) {
    const std::string image = WriteFile("image.bin", RandomBytes(16));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Path("zero.csv"));
    fs::create_symlink(Path("fifo"), Path("fifo-link"));
    fs::create_directory(Dir / "folder");
    const struct {
        std::vector<std::string> args;
        std::string words;
    } cases[] = {
        {{"--log", Path("fifo"), "erase"}, "the log '" + Path("fifo") + "' is a FIFO"},
        {{"--log", Path("fifo-link"), "erase"},
         "the log '" + Path("fifo-link") + "' leads to a FIFO"},
        {{"--log", Path("zero.csv"), "erase"},
         "the log '" + Path("zero.csv") + "' leads to a device"},
        {{"--log", "/dev/null", "erase"}, "the log '/dev/null' is a device"},
        {{"--serial", "0:2", "--serial-file", Path("fifo"), "write", image},
         "the counter file '" + Path("fifo") + "' is a FIFO"},
        {{"--serial", "0:2", "--serial-file", Path("zero.csv"), "write", image},
         "the counter file '" + Path("zero.csv") + "' leads to a device"},
        {{"--serial", "0:2", "--serial-file", Path("folder"), "write", image},
         "the counter file '" + Path("folder") + "' is a folder, not a file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all = {"--chip", "24LC256"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(all), cli::ExitFile) << c.words;
        EXPECT_TRUE(Err.str().starts_with("programator-cli: error: " + c.words)) << Err.str();
        EXPECT_EQ(Lines(Err.str()), 1u) << Err.str();
        EXPECT_EQ(Out.str(), "");
    }
    EXPECT_EQ(Bench->Port->Opens, 0);
    EXPECT_TRUE(Bench->Port->Edges.empty());
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_TRUE(fs::is_empty(Dir / "folder"));
}
#endif

// Chip after chip on one socket: the simulated chip is taken out and a fresh one put in while
// the program waits between its looks.
TEST_F(Cli, RepeatProgramsTwentyChipsEachWithItsOwnNumberAndLogsEach) {
    Use("24LC02");
    auto& programmer = Bench->Programmer();
    programmer.Fault.NoChip = true; // the socket is empty
    const std::string image = WriteFile("image.bin", RandomBytes(64, 3));
    const std::string counter = WriteText("serial.txt", "1000\n");
    const std::string log = Path("log.csv");
    constexpr int chips = 20, failing = 7;
    int inserted = 0;
    bool present = false;
    std::vector<std::uint32_t> numbersOnChips; // read from each chip verified, as it comes out
    Out.str("");
    Err.str("");
    cli::Console console{Out, Err, false};
    console.Pause = [&] {
        Bench->Bench.Clock->Advance(100'000'000);
        if (present) {
            auto& m = Bench->Chip().Memory();
            if (inserted != failing)
                numbersOnChips.push_back(static_cast<std::uint32_t>(m[0xF0]) << 24 |
                                         static_cast<std::uint32_t>(m[0xF1]) << 16 |
                                         static_cast<std::uint32_t>(m[0xF2]) << 8 | m[0xF3]);
            programmer.Fault.NoChip = true;
            present = false;
        } else if (inserted == chips) {
            return false; // the line's last board
        } else {
            ++inserted;
            Bench->Chip().Memory().assign(256, 0xFF);
            Bench->Chip().Fault.WriteProtected = inserted == failing;
            programmer.Fault.NoChip = false;
            present = true;
        }
        return true;
    };
    const int code =
        cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC02", "--repeat",
                  "--serial", "0xF0:4", "--serial-file", counter, "--log", log, "write", image},
                 console);
    EXPECT_EQ(code, cli::ExitDiffers) << Err.str(); // the worst chip's status
    const std::string out = Out.str();
    EXPECT_EQ(Lines(out), chips + 1u) << out;
    EXPECT_TRUE(out.ends_with("\n19 programmed, 1 failed\n")) << out;
    EXPECT_NE(out.find("chip 7: FAILED: verify failed at 0x0000"), std::string::npos) << out;
    // The chip that failed its verify was sent its number: it is used, and the next chip gets
    // the one after it.
    EXPECT_NE(out.find(", serial 1006 used, "), std::string::npos) << out;
    EXPECT_NE(out.find("chip 8: OK, serial 1007, CRC-32 0x"), std::string::npos) << out;
    // Every verified chip holds its own number, 1000 on, none twice.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 1000; n < 1000 + chips; ++n)
        if (n != 1006)
            expected.push_back(n);
    EXPECT_EQ(numbersOnChips, expected);
    EXPECT_EQ(FirstLine(counter), "1020");
    // The log: its header and one line per chip.
    std::ifstream logFile(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(logFile, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), chips + 1u);
    EXPECT_EQ(lines[0], "time,port,chip,command,serial,crc32,result,seconds,serial_used");
    EXPECT_NE(lines[7].find("," + Bench->Name + ",24LC02,write,1006,,\"verify failed at"),
              std::string::npos)
        << lines[7];
    EXPECT_TRUE(lines[7].ends_with(",true")) << lines[7];
    EXPECT_NE(lines[8].find(",24LC02,write,1007,0x"), std::string::npos) << lines[8];
    EXPECT_NE(lines[8].find(",OK,"), std::string::npos) << lines[8];
    ExpectIdleAndReleased();
}

TEST_F(Cli, RepeatCountsAChipPulledOutMidWriteAsFailedAndGoesOn) {
    Use("24LC02");
    auto& programmer = Bench->Programmer();
    programmer.Fault.NoChip = true;
    const std::string image = WriteFile("image.bin", RandomBytes(128, 4));
    int inserted = 0;
    bool present = false;
    Bench->Port->AfterChange = [&] {
        if (inserted == 2 && Bench->Chip().WriteCycles == 3) {
            programmer.Fault.NoChip = true; // pulled out after three pages
            present = false;
        }
    };
    Out.str("");
    Err.str("");
    cli::Console console{Out, Err, true}; // on a terminal: the waits show on the progress line
    console.Pause = [&] {
        Bench->Bench.Clock->Advance(100'000'000);
        if (present) {
            programmer.Fault.NoChip = true;
            present = false;
        } else if (inserted == 3) {
            return false;
        } else {
            ++inserted;
            Bench->Chip().Memory().assign(256, 0xFF);
            Bench->Chip().WriteCycles = 0;
            programmer.Fault.NoChip = false;
            present = true;
        }
        return true;
    };
    const std::string counter = WriteText("serial.txt", "7\n");
    EXPECT_EQ(cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC02", "--repeat",
                        "--serial", "0xFE:2", "--serial-file", counter, "write", image},
                       console),
              cli::ExitNoChip);
    const std::string out = Out.str();
    EXPECT_NE(out.find("chip 1: OK, serial 7,"), std::string::npos) << out;
    EXPECT_NE(out.find("chip 2: FAILED: the 24LC02 stopped answering"), std::string::npos) << out;
    EXPECT_NE(out.find("chip 3: OK, serial 8,"), std::string::npos) << out;
    EXPECT_NE(Err.str().find("\rchip 1 done: take it out"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find("\rwaiting for chip 2 (Ctrl-C ends the run)"), std::string::npos);
    EXPECT_TRUE(out.ends_with("2 programmed, 1 failed\n")) << out;
    EXPECT_EQ(ReadFile("serial.txt"), (std::vector<std::uint8_t>{'9', '\n'}));
    ExpectIdleAndReleased();
}

// The wrong --chip: a 24LC256's image on a smaller chip, which ignores the address bits it does
// not have, wraps around and overwrites its own beginning. The verify finds it; where what the
// chip holds is exactly what that smaller chip makes of the image, the user is told so. Other
// differences get no such word.
TEST_F(Cli, AVerifyThatShowsTheWrapOfASmallerChipSaysTheChipMayBeSmaller) {
    const struct {
        const char* real;
        std::size_t bytes;
        const char* hint; // "" for none
    } cases[] = {
        {"24LC64", 32 * 1024,
         "the chip may be smaller than the 24LC256 named by --chip: what it "
         "holds is what a chip of 8192 bytes (24LC64) makes of the image"},
        {"24LC128", 20 * 1024,
         "the chip may be smaller than the 24LC256 named by --chip: what "
         "it holds is what a chip of 16384 bytes (24LC128) makes of the "
         "image"},
        {"24LC32", 4 * 1024 + 1, "(24LC32) makes of the image"},
        {"24LC128", 16 * 1024, ""}, // fits, and its pages are as large: verified
        // Its pages are half as large: each page write rolls over within the chip's page.
        {"24LC64", 8 * 1024, "(24LC64) makes of the image"},
    };
    for (const auto& c : cases) {
        Use(c.real);
        const auto data = RandomBytes(c.bytes, 11);
        const std::string image = WriteFile("image.bin", data);
        const int expected = *c.hint ? cli::ExitDiffers : cli::ExitOk;
        EXPECT_EQ(Run({"--chip", "24LC256", "write", image}), expected) << c.real << Err.str();
        if (*c.hint) {
            EXPECT_NE(Err.str().find(c.hint), std::string::npos) << c.real << ": " << Err.str();
            // And the verify alone, of the same file.
            EXPECT_EQ(Run({"--chip", "24LC256", "verify", image}), cli::ExitDiffers);
            EXPECT_NE(Err.str().find(c.hint), std::string::npos) << c.real << ": " << Err.str();
        }
    }
    // A chip of the right size that holds something else, or a few bytes gone wrong: no word on
    // its size.
    Use("24LC256");
    const auto data = RandomBytes(32 * 1024, 12);
    const std::string image = WriteFile("image.bin", data);
    ASSERT_EQ(Run({"--chip", "24LC256", "write", image}), cli::ExitOk) << Err.str();
    Memory()[0x2000] ^= 0x01;
    Memory()[0x4000] = data[0];
    EXPECT_EQ(Run({"--chip", "24LC256", "verify", image}), cli::ExitDiffers);
    EXPECT_EQ(Err.str().find("smaller"), std::string::npos) << Err.str();
    auto other = RandomBytes(32 * 1024, 13);
    EXPECT_EQ(Run({"--chip", "24LC256", "verify", WriteFile("other.bin", other)}),
              cli::ExitDiffers);
    EXPECT_EQ(Err.str().find("smaller"), std::string::npos) << Err.str();
    // The second half of the image a copy of the first: a smaller chip's wrap would look the
    // same, but a chip of the right size that holds it verifies.
    std::copy(other.begin(), other.begin() + 16 * 1024, other.begin() + 16 * 1024);
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("twice.bin", other)}), cli::ExitOk);
    Memory()[0x10] ^= 0x80;
    Memory()[0x4010] ^= 0x80;
    EXPECT_EQ(Run({"--chip", "24LC256", "verify", Path("twice.bin")}), cli::ExitDiffers);
    EXPECT_EQ(Err.str().find("smaller"), std::string::npos) << Err.str();
}

// A port that stops working (the cable pulled out) ends the run at once with a line that says
// so: no chip can answer on it, and waiting for one would look like a hang.
TEST_F(Cli, RepeatEndsWhenThePortStopsWorking) {
    UseRealTimePorts();
    const std::string image = WriteFile("image.bin", RandomBytes(256, 5));
    int pauses = 0;
    Out.str("");
    Err.str("");
    cli::Console console{Out, Err, false};
    console.Pause = [&] { return ++pauses < 20; };
    const std::string port = "sim:24LC02,unplug=3000";
    EXPECT_EQ(cli::Run({"--port", port, "--speed", "400000", "--chip", "24LC02", "--repeat",
                        "write", image},
                       console),
              cli::ExitBus);
    EXPECT_NE(Out.str().find("chip 1: FAILED: the port stopped working"), std::string::npos)
        << Out.str();
    EXPECT_TRUE(Out.str().ends_with("0 programmed, 1 failed\n")) << Out.str();
    EXPECT_EQ(Err.str(), "programator-cli: error: the port '" + port +
                             "' stopped working: the run ends; plug the cable back in and start "
                             "again\n");
    EXPECT_EQ(pauses, 0);
}

// Ctrl-C at a terminal while --repeat waits for the chip to be taken out: the summary starts on
// a line of its own, not after the echoed ^C.
TEST_F(Cli, RepeatEndedByCtrlCPutsTheSummaryOnALineOfItsOwn) {
    Use("24LC02");
    const std::string image = WriteFile("image.bin", RandomBytes(16, 4));
    Out.str("");
    Err.str("");
    cli::Console console{Out, Err, true};
    int pauses = 0;
    console.Pause = [&] {
        Bench->Bench.Clock->Advance(100'000'000);
        if (++pauses == 3)
            std::raise(SIGINT); // a simulated chip is never taken out
        return pauses < 10;
    };
    EXPECT_EQ(cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC02", "--repeat",
                        "write", image},
                       console),
              cli::ExitInterrupted);
    EXPECT_TRUE(Err.str().ends_with("\rchip 1 done: take it out\n")) << Err.str();
    EXPECT_TRUE(Out.str().ends_with("\n1 programmed, 0 failed\n")) << Out.str();
}

// A stop signal while --repeat waits, for a chip or for its removal, ends the run with the
// signal's status, as after a chip interrupted: the run did not end by itself.
TEST_F(Cli, RepeatEndedBySignalWhileItWaitsExitsWithTheSignalsStatus) {
    Use("24LC02");
    const std::string image = WriteFile("image.bin", RandomBytes(16, 4));
    const struct {
        int signal;
        bool chipInPlace; // waits for its removal, after programming it; else for a chip
        int code;
    } cases[] = {
        {SIGINT, true, cli::ExitInterrupted},
        {SIGTERM, true, 143},
        {SIGINT, false, cli::ExitInterrupted},
        {SIGTERM, false, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.chipInPlace ? " chip in place" : " no chip"));
        Bench->Programmer().Fault.NoChip = !c.chipInPlace;
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, false};
        int pauses = 0;
        console.Pause = [&] {
            Bench->Bench.Clock->Advance(100'000'000);
            if (++pauses == 3)
                std::raise(c.signal);
            return pauses < 10;
        };
        EXPECT_EQ(cli::Run({"--port", Bench->Name, "--speed", "400000", "--chip", "24LC02",
                            "--repeat", "write", image},
                           console),
                  c.code);
        EXPECT_EQ(pauses, 3); // the run ends at the signal, not when the waits run out
        EXPECT_TRUE(Out.str().ends_with(c.chipInPlace ? "\n1 programmed, 0 failed\n"
                                                      : "0 programmed, 0 failed\n"))
            << Out.str();
    }
}

// Several ports at once, on simulated programmers on real time (each port's thread times its
// own bus on the real counter).
TEST(CliPorts, EachPortItsOwnThreadNumberAndResultLineAndTheWorstStatusWins) {
    sim::RegisterStandardPorts();
    testing_support::TempFolder dir("cli_ports");
    const std::string image = dir.Path("image.bin");
    const auto data = RandomBytes(64, 5);
    WriteBytes(image, data);
    std::vector<std::string> ports;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ports.push_back("sim:24LC02:" + dir.Path(name));
    // Its folder is missing: it cannot be opened.
    const std::string broken = "sim:24LC02:" + dir.Path("none/d.bin");
    std::ostringstream out, err;
    cli::Console console{out, err, false};
    const int code = cli::Run({"--port", ports[0] + "," + ports[1], "--port", ports[2], "--port",
                               broken, "--chip", "24LC02", "--speed", "400000", "--serial",
                               "0xF0:2", "--serial-start", "500", "write", image},
                              console);
    EXPECT_EQ(code, cli::ExitBus);
    std::set<std::string> numbers;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string line = ports[i] + ": wrote 66 bytes to the 24LC02";
        EXPECT_NE(out.str().find(line), std::string::npos) << out.str();
        std::ifstream in(dir.Path(std::string(1, static_cast<char>('a' + i)) + ".bin"),
                         std::ios::binary);
        const std::vector<std::uint8_t> chip{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
        ASSERT_EQ(chip.size(), 256u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), chip.begin()));
        numbers.insert(std::to_string(chip[0xF0] << 8 | chip[0xF1]));
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"500", "501", "502"}));
    EXPECT_EQ(Lines(out.str()), 3u) << out.str();
    EXPECT_EQ(Lines(err.str()), 1u) << err.str();
    // The program's name first, as on every error line, then the port's.
    EXPECT_TRUE(err.str().starts_with("programator-cli: " + broken + ": error: cannot open port '" +
                                      broken + "': '" + dir.Path("none/d.bin") +
                                      "' cannot be created: there is no folder"))
        << err.str();
}

// Two ports with long names (as /dev/serial/by-id gives them) on a terminal of 60 columns: each
// progress line, the port's name included, stays within the width, so that no line wraps and
// each redraw overwrites the block it drew. A name too long for that loses its middle there;
// the result lines keep it whole.
TEST(SharedTerminal, LongPortNamesKeepEachProgressLineWithinTheTerminal) {
    sim::RegisterStandardPorts();
    testing_support::TempFolder dir("cli_long_names");
    const std::string image = dir.Path("image.bin");
    const auto data = RandomBytes(256, 6);
    WriteBytes(image, data);
    // Names that lead nowhere but to the simulated chips registered under them.
    const std::string names[] = {"/nowhere/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1-port0",
                                 "/nowhere/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX2-port0"};
    std::vector<std::unique_ptr<platform::ScopedVirtualPort>> registered;
    for (const std::string& name : names) {
        platform::SerialError error;
        auto port =
            sim::ResolveSimPort("sim:24LC02:" + dir.Path(name.substr(name.size() - 8)), error);
        ASSERT_TRUE(port) << error.Text;
        registered.push_back(std::make_unique<platform::ScopedVirtualPort>(name, port));
    }
    for (const int columns : {60, 40}) {
        std::ostringstream out, err;
        cli::Console console{out, err, true, columns};
        console.ErrTakesCursorMoves = true;
        ASSERT_EQ(cli::Run({"--port", names[0], "--port", names[1], "--chip", "24LC02", "--speed",
                            "400000", "write", image},
                           console),
                  cli::ExitOk)
            << err.str();
        const std::string drawn =
            std::regex_replace(err.str(), std::regex("\x1b\\[[0-9]*[A-Z]"), "");
        std::istringstream lines(drawn);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << columns << ": " << line;
            // A port whose line has not been drawn yet keeps its place with an empty one.
            EXPECT_TRUE(line.empty() || line.find("...") != std::string::npos) << line;
        }
        EXPECT_GT(count, 0);
        for (const std::string& name : names)
            EXPECT_NE(out.str().find(name + ": wrote 256 bytes"), std::string::npos) << out.str();
    }
}

// Shortened, the names of two ports still tell their progress lines apart, whether the names
// differ near their end (the serial number of one adapter's model) or in their middle (two
// makers' adapters with one ending), in 60 and in 40 columns.
TEST(SharedTerminal, ShortenedPortNamesStillTellTheProgressLinesApart) {
    sim::RegisterStandardPorts();
    testing_support::TempFolder dir("cli_names_apart");
    const std::string image = dir.Path("image.bin");
    const auto data = RandomBytes(256, 7);
    WriteBytes(image, data);
    const std::vector<std::vector<std::string>> cases = {
        {"/nowhere/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1-port0",
         "/nowhere/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX2-port0"},
        {"/nowhere/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX1-if00-port0",
         "/nowhere/serial/by-id/usb-Prolific_PL2303_USB_UART_B77ZZ9-if00-port0"},
        {"/nowhere/serial/by-id/usb-1a86_USB_Serial_0001-if00-port0",
         "/nowhere/serial/by-id/usb-1a86_USB_Serial_0002-if00-port0",
         "/nowhere/serial/by-id/usb-1a86_USB2.0-Ser_-if00-port0"},
    };
    int chip = 0;
    for (const auto& names : cases) {
        std::vector<std::unique_ptr<platform::ScopedVirtualPort>> registered;
        std::vector<std::string> arguments;
        for (const std::string& name : names) {
            platform::SerialError error;
            auto port = sim::ResolveSimPort(
                "sim:24LC02:" + dir.Path("chip" + std::to_string(chip++) + ".bin"), error);
            ASSERT_TRUE(port) << error.Text;
            registered.push_back(std::make_unique<platform::ScopedVirtualPort>(name, port));
            arguments.insert(arguments.end(), {"--port", name});
        }
        arguments.insert(arguments.end(),
                         {"--chip", "24LC02", "--speed", "400000", "write", image});
        for (const int columns : {60, 40}) {
            std::ostringstream out, err;
            cli::Console console{out, err, true, columns};
            console.ErrTakesCursorMoves = true;
            ASSERT_EQ(cli::Run(arguments, console), cli::ExitOk) << err.str();
            const std::string drawn =
                std::regex_replace(err.str(), std::regex("\x1b\\[[0-9]*[A-Z]"), "");
            // The name on each progress line drawn: what comes before its ": ".
            std::set<std::string> shown;
            std::istringstream lines(drawn);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line;
                if (const auto colon = line.find(": "); colon != std::string::npos)
                    shown.insert(line.substr(0, colon));
            }
            EXPECT_EQ(shown.size(), names.size()) << columns << " columns:\n" << drawn;
        }
    }
}

TEST(SharedTerminal, EachPortsLinesCarryItsNameAndItsProgressHasALineOfItsOwn) {
    std::ostringstream out, err;
    {
        cli::SharedTerminal terminal(out, err, true, 2);
        cli::PortLines lines(terminal, false, "a: ");
        cli::PortProgress first(terminal, 0, "a: "), second(terminal, 1, "b: ");
        first << "\rwrite [###.......]" << std::flush;
        second << "\rread  [#.........]" << std::flush;
        first << "\rwrite [######....]" << std::flush;
        lines << "wrote 100 bytes\n{\"port\":\"a\"}\n" << std::flush;
    }
    // Result lines above the block, a JSON object as it is; the block redrawn in place, one line
    // a port, and cleared at the end, so that the results are the last thing on screen.
    EXPECT_EQ(out.str(), "a: wrote 100 bytes\n{\"port\":\"a\"}\n");
    EXPECT_TRUE(err.str().ends_with("\x1b[2F\x1b[Ja: write [######....]\x1b[K\nb: read  "
                                    "[#.........]\x1b[K\n\x1b[2F\x1b[J"))
        << err.str();
    // Without a terminal, no block: only the lines.
    std::ostringstream plainOut, plainErr;
    {
        cli::SharedTerminal terminal(plainOut, plainErr, false, 1);
        cli::PortProgress progress(terminal, 0, "a: ");
        cli::PortLines errors(terminal, true, "a: ");
        progress << "\rwrite [###.......]" << std::flush;
        errors << "programator-cli: error: no chip\n" << std::flush;
    }
    EXPECT_EQ(plainErr.str(), "programator-cli: a: error: no chip\n");
}

// The page after 0xFF80 of a 24LC1025 or 24LC1026 is in the other 64 KiB block, the other of
// the chip's two segments, whose control byte is acknowledged while the first segment runs its
// write cycle. Polled with that byte, the page would be sent while the chip is still busy and
// lost; polled with the control byte that began the cycle, every page lands.
TEST_F(Cli, TheMegabitChipsArePolledWithTheControlByteThatBeganTheWriteCycle) {
    const std::uint32_t size = 128 * 1024;
    const auto image = RandomBytes(size, 11);
    std::vector<std::uint8_t> changed = image; // differs in the pages on both sides of 0x10000
    changed[0xFFF0] ^= 0x81;
    changed[0x10010] ^= 0x42;
    const std::vector<std::uint8_t> blank(size, 0xFF);
    const struct {
        const char* What;
        std::vector<std::uint8_t> Before, After;
        std::vector<std::string> Args;
    } cases[] = {
        {"write", blank, image, {"write", WriteFile("image.bin", image)}},
        {"erase", image, blank, {"erase"}},
        {"--only-changed",
         image,
         changed,
         {"--only-changed", "write", WriteFile("changed.bin", changed)}},
    };
    for (const char* chip : {"24LC1025", "24LC1026"}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(chip) + " " + k.What);
            Use(chip, 5'000'000);
            Memory() = k.Before;
            std::vector<std::string> args = {"--chip", chip};
            args.insert(args.end(), k.Args.begin(), k.Args.end());
            EXPECT_EQ(Run(args), cli::ExitOk) << Err.str();
            EXPECT_TRUE(Memory() == k.After);
            EXPECT_EQ(Bench->Chip().AnsweredInWriteCycle, 0);
            EXPECT_EQ(Bench->Chip().PagesLostInWriteCycle, 0);
            ExpectIdleAndReleased();
        }
    }
}
