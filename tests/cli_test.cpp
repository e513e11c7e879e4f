// programator-cli end to end on simulated chips: what reaches the chip, what the user reads,
// the exit status, and what is left on the bus and on disk.
#include "cli/options.h"
#include "cli/run.h"
#include "support/timed_bench.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include "support/unprivileged.h"
#include <cerrno>
#endif

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t from,
                                std::size_t n) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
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

    // The program on the bench's port at 400 kHz unless the arguments say otherwise.
    int Run(std::vector<std::string> args, bool terminal = false) {
        std::vector<std::string> all = {"--port", Bench->Name, "--speed", "400000"};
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

TEST_F(Cli, PollingWaitsOutTheWriteCycleAndGivesUpOnlyAfterTenMilliseconds) {
    // A 3 ms write cycle: every page is polled through, none given up.
    Use("24LC256", 3'000'000);
    ASSERT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", RandomBytes(256))}),
              cli::ExitOk)
        << Err.str();
    EXPECT_GT(Bench->Chip().RefusedControlBytes, 4 * 50);
    EXPECT_EQ(Slice(Memory(), 0, 256), RandomBytes(256));

    // A chip that stays busy for 30 ms after its first page.
    Use("24LC256", 30'000'000);
    EXPECT_EQ(Run({"--chip", "24LC256", "write", WriteFile("a.bin", RandomBytes(256))}),
              cli::ExitNoChip);
    EXPECT_NE(Err.str().find("stopped answering (control byte 0xA0 refused for 10 ms, at "
                             "0x0040)"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(Lines(Err.str()), 1u);
    // From the STOP that began the write cycle to the START of the attempt that decided: more
    // than 10 ms, and only a few attempts more.
    std::int64_t firstStop = -1, lastStart = -1;
    bool sda = true, scl = true;
    for (const auto& e : Bench->Port->Edges) {
        if (scl && e.Scl && sda != e.Sda) {
            if (e.Sda && firstStop < 0)
                firstStop = e.Ns;
            if (!e.Sda && firstStop >= 0 && e.Ns < 30'000'000 + firstStop)
                lastStart = e.Ns;
        }
        sda = e.Sda;
        scl = e.Scl;
    }
    const std::int64_t attempt = 11 * 2500; // START and nine clocks at 400 kHz, and then some
    EXPECT_GT(lastStart - firstStop, 10'000'000 + attempt / 2);
    EXPECT_LT(lastStart - firstStop, 10'000'000 + 3 * attempt);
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
            EXPECT_LE(falls, c.scl ? 1 : 10) << c.words;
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
    EXPECT_EQ(Out.str(), "SDA high, SCL high\n");
    EXPECT_NE(Err.str().find("no chip answers at any of the eight addresses"), std::string::npos);

    const std::string file = WriteFile("old.bin", {1, 2, 3});
    EXPECT_EQ(Run({"--chip", "24LC256", "read", file}), cli::ExitNoChip);
    EXPECT_EQ(Err.str(), "programator-cli: error: no chip answers at address 0 (control byte "
                         "0xA0) on '" +
                             Bench->Name + "': is the 24LC256 in place and --address right?\n");
    EXPECT_EQ(ReadFile("old.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
    ExpectIdleAndReleased();
}

TEST_F(Cli, DetectListsTheAnsweringAddressesAndTheLines) {
    Bench->Chip().ChipSelect = 5;
    EXPECT_EQ(Run({"detect"}), cli::ExitOk) << Err.str();
    EXPECT_EQ(Out.str(), "SDA high, SCL high\nchip address 5 (control byte 0xAA) answers\n");
    Use("24LC16");
    EXPECT_EQ(Run({"--chip", "24LC16", "detect"}), cli::ExitOk);
    EXPECT_EQ(Lines(Out.str()), 10u) << Out.str(); // lines, eight addresses, the note on blocks
    EXPECT_NE(Out.str().find("its control byte carries the block number"), std::string::npos);
    // A chip with fewer block bits says why it still fills the list.
    Use("24LC04");
    EXPECT_EQ(Run({"--chip", "24LC04", "detect"}), cli::ExitOk);
    EXPECT_TRUE(Out.str().ends_with(
        "one 24LC04 answers at 2 addresses, since its control byte carries the block number, and "
        "at all eight if it ignores the address pins, as the 24LC04B does\n"))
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
        {{"--chip", "24LC1025", "read", image}, cli::ExitUsage, "unknown chip '24LC1025'"},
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
         "do not apply to an Intel HEX file"},
        {{"--chip", "24LC16", "--address", "1", "detect"},
         cli::ExitUsage,
         "not a chip address from 0 to 0"},
        {{"--chip", "24LC256", "--fill", "256", "erase"}, cli::ExitUsage, "--fill '256'"},
        {{"--chip", "24LC256", "--fill", "1", "write", image},
         cli::ExitUsage,
         "--fill does not apply to write"},
        {{"--chip", "24LC256", "--format", "srec", "read", image},
         cli::ExitUsage,
         "--format 'srec'"},
        {{"--chip", "24LC256", "--sped", "1", "read", image},
         cli::ExitUsage,
         "unknown option '--sped'"},
        {{"--chip", "24LC256", "program", image}, cli::ExitUsage, "unknown command 'program'"},
        {{"--chip", "24LC256", "write"}, cli::ExitUsage, "write needs a FILE"},
        {{"--chip", "24LC256", "write", image, image}, cli::ExitUsage, "unexpected argument"},
        {{}, cli::ExitUsage, "no command given"},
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
    EXPECT_EQ(Bench->Port->Opens, 0);
    EXPECT_EQ(Bench->Programmer().Opens, 0);
    EXPECT_TRUE(Bench->Port->Edges.empty());
    EXPECT_EQ(ReadFile("image.bin"), before);
    EXPECT_FALSE(fs::exists(Dir / "nowhere"));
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
    EXPECT_EQ(Bench->Port->Opens, 0);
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

TEST_F(Cli, APortThatCannotBeOpenedGivesTheSystemsReason) {
    EXPECT_EQ(RunExactly({"--port", Path("no-such-port"), "detect"}), cli::ExitBus);
    EXPECT_TRUE(Err.str().starts_with("programator-cli: error: cannot open port '" +
                                      Path("no-such-port") + "': "))
        << Err.str();
    EXPECT_EQ(Lines(Err.str()), 1u);
#ifndef _WIN32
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
    EXPECT_TRUE(Out.str().starts_with("the 24LC256 already holds these 4096 bytes from 0x0000: "
                                      "nothing written, in "))
        << Out.str();
    Memory()[700] ^= 1;
    Memory()[4095] ^= 1;
    ASSERT_EQ(Run({"--chip", "24LC256", "--only-changed", "write", file}), cli::ExitOk);
    EXPECT_EQ(Bench->Chip().WriteCycles, 66);
    EXPECT_EQ(Slice(Memory(), 0, 4096), data);
    EXPECT_TRUE(Out.str().starts_with("wrote 128 bytes to the 24LC256 from 0x0000 (the pages that "
                                      "differed, of 4096 bytes), verified in "))
        << Out.str();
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
    EXPECT_TRUE(Out.str().starts_with("wrote 2048 bytes to the 24LC256 from 0x0000, verified in "))
        << Out.str();

    ASSERT_EQ(Run({"--chip", "24LC256", "write", file}, false), cli::ExitOk);
    EXPECT_EQ(Err.str(), "");
    EXPECT_EQ(Lines(Out.str()), 1u);
    ASSERT_EQ(Run({"--chip", "24LC256", "--quiet", "write", file}, true), cli::ExitOk);
    EXPECT_EQ(Err.str(), "");
    EXPECT_EQ(Out.str(), "");
}

TEST_F(Cli, HelpListsEveryOptionWithAnExample) {
    EXPECT_EQ(RunExactly({"--help"}), cli::ExitOk);
    const std::string help = Out.str();
    // A row that begins with the words, then the text: each line of it, under the first.
    const auto expectRow = [&](const std::string& label, std::string_view text) {
        const std::size_t row = help.find("\n  " + label + " ");
        ASSERT_NE(row, std::string::npos) << label;
        std::size_t from = row;
        for (std::size_t begin = 0, end = 0; end != std::string_view::npos; begin = end + 1) {
            end = text.find('\n', begin);
            const std::string line(text.substr(begin, end - begin));
            from = help.find(line + "\n", from);
            EXPECT_NE(from, std::string::npos) << label << ": " << line;
            if (from == std::string::npos)
                return;
        }
    };
    for (const auto& c : cli::CommandTable())
        expectRow(std::string(c.Name) + (c.TakesFile ? " FILE" : ""), c.Help);
    for (const auto& option : cli::OptionTable()) {
        std::string label(option.Name);
        if (!option.Value.empty())
            label += " " + std::string(option.Value);
        if (!option.Short.empty())
            label += ", " + std::string(option.Short);
        expectRow(label, option.Help);
    }
    for (const char* word : {"Examples:", "sim:TYPE:FILE", "24AA", "AT24C", "\n  129  ",
                             "\n  130  ", "\n  143  ", "GNU GPL, version 3 or later"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_EQ(RunExactly({"--version"}), cli::ExitOk);
    EXPECT_TRUE(Out.str().starts_with("programator-cli ")) << Out.str();
    EXPECT_NE(Out.str().find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos);
}
