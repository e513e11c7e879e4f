// programator-cli on CH341A boards, end to end: the real libusb through umockdev's emulated
// usbfs to emulated boards with a 24xx on their pins (support/usb_emulation.h). Nothing here can
// reach the machine's own USB devices: the testbed hides them.
#include "cli/run.h"
#include "sim/ch341a_device.h"
#include "sim/eeprom24lc.h"
#include "support/cli_runner.h"
#include "support/temp_folder.h"
#include "support/test_data.h"
#include "support/usb_emulation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace testing_support;

namespace {

// A testbed with one board at bus 1, port 2 and a 24LC256 at pins 0 on it.
class CliCh341a : public testing::Test, protected CliRunner {
protected:
    using CliRunner::Run; // not the test's own
    // The write cycle is set to 0.2 ms in place of the chip type's own, which shortens the wait
    // after each page.
    CliCh341a() : CliRunner("cli-ch341a") { Chip.WriteCycleNs = 200'000; }
    // This runs after each test, so a malformed exchange with the first board fails the test even
    // when the command itself ended well. A board added by a test has to be checked there.
    void TearDown() override { EXPECT_EQ(Board.ProtocolErrors, 0); }

    // The order of the members matters: the board is made by Usb and is given the address of Chip,
    // so both must be constructed before it.
    EmulatedUsb Usb;
    sim::Eeprom24LC Chip{*sim::FindChipType("24LC256"), 0};
    sim::Ch341aDevice& Board = Usb.AddCh341a(1, 2, 5, &Chip);
};

TEST_F(CliCh341a, WritesVerifiesAndReadsBackAnImage) {
    // The 202 bytes at 0x20 start in the middle of a 64-byte page and end at 0x20 + 201 = 0xE9,
    // inside another. The write thus has a partial first page, two whole ones and a partial last.
    const auto image = RandomBytes(3 * 64 + 10, 7);
    const std::string file = File("image.bin", image);
    ASSERT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "--offset", "0x20", "write", file}),
              cli::ExitOk)
        << Err.str();
    EXPECT_NE(Out.str().find("wrote 202 bytes to the 24LC256 at 0x0020..0x00E9"), std::string::npos)
        << Out.str();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip.Memory().begin() + 0x20));
    EXPECT_EQ(Board.SpeedBits, 1); // 100 kHz without --speed

    // The progress line names the board and its clock.
    std::ostringstream progress;
    Out.str("");
    Err.str("");
    // The runner's own Run is passed over here so that the console can carry a stream for the
    // progress line, kept apart from the normal output.
    cli::Console console{Out, Err, false};
    console.ProgressTo = &progress;
    ASSERT_EQ(cli::Run({"--port", "ch341a", "--speed", "400000", "--chip", "24LC256", "verify",
                        file, "--offset", "0x20"},
                       console),
              cli::ExitOk)
        << Err.str();
    EXPECT_NE(progress.str().find("verify  ["), std::string::npos) << progress.str();
    EXPECT_NE(progress.str().find("  CH341A 400 kHz"), std::string::npos) << progress.str();

    const std::string copy = Files.Path("copy.bin");
    // The board is named by bus and port this time; the bare "ch341a" used above leaves the choice
    // to the program.
    ASSERT_EQ(Run({"--port", "ch341a:1-2", "--chip", "24LC256", "--offset", "0x20", "--length",
                   "202", "read", copy}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(ReadBytes(copy), image);

    auto changed = image;
    // Index 100 lands at chip address 0x20 + 100 = 132, in the page 128..191. One differing byte
    // must cost exactly one write cycle, which the counter taken before the run shows.
    changed[100] ^= 0xFF;
    const int cycles = Chip.WriteCycles;
    ASSERT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "--offset", "0x20", "--only-changed",
                   "write", File("changed.bin", changed)}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(Chip.WriteCycles, cycles + 1);
    EXPECT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "--offset", "0x20", "verify",
                   Files.Path("changed.bin")}),
              cli::ExitOk)
        << Err.str();
}

// --speed takes the fastest of the board's rates not above it, and detect says which.
TEST_F(CliCh341a, DetectNamesTheBoardAndTheClockSpeedRoundsDownTo) {
    struct Case {
        std::vector<std::string> Speed;
        int Bits;
        const char* Said;
    };
    // The board's setting 0 to 3 stands for 20, 100, 400 and 750 kHz. A request between two rates
    // takes the lower and says so: 300000 becomes 100 kHz with setting 1, while an exact rate adds
    // no remark.
    const Case cases[] = {
        {{}, 1, "adapter: CH341A ch341a, 100 kHz\n"},
        {{"--speed", "400000"}, 2, "adapter: CH341A ch341a, 400 kHz\n"},
        {{"--speed", "300000"},
         1,
         "adapter: CH341A ch341a, 100 kHz (--speed 300000 rounded down to the board's rate)\n"},
        {{"--speed", "750000"}, 3, "adapter: CH341A ch341a, 750 kHz\n"},
        {{"--speed", "25000"},
         0,
         "adapter: CH341A ch341a, 20 kHz (--speed 25000 rounded down to the board's rate)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--port", "ch341a"};
        args.insert(args.end(), c.Speed.begin(), c.Speed.end());
        args.push_back("detect");
        ASSERT_EQ(Run(args), cli::ExitOk) << Err.str();
        EXPECT_TRUE(Out.str().starts_with(c.Said)) << Out.str();
        EXPECT_NE(Out.str().find("chip address 0 (control byte 0xA0) answers"), std::string::npos)
            << Out.str();
        EXPECT_EQ(Board.SpeedBits, c.Bits) << Out.str();
    }
    // Below the slowest rate there is nothing to round down to, so 10000 is a usage error that
    // lists the valid rates.
    EXPECT_EQ(Run({"--port", "ch341a", "--speed", "10000", "detect"}), cli::ExitUsage);
    EXPECT_NE(Err.str().find("20000, 100000, 400000 or 750000 Hz"), std::string::npos) << Err.str();
}

TEST_F(CliCh341a, FaultsEndWithTheirStatusAndTheReason) {
    const std::string file = File("image.bin", RandomBytes(256, 3));
    // With its pins at 3 the chip answers to control byte 0xA6 while the command calls 0xA0, which
    // looks just like an empty socket.
    Chip.ChipSelect = 3; // nothing answers at 0x50
    EXPECT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "write", file}), cli::ExitNoChip);
    EXPECT_NE(Err.str().find("no chip answers at address 0 (control byte 0xA0) on 'ch341a'"),
              std::string::npos)
        << Err.str();
    EXPECT_EQ(Run({"--port", "ch341a:2-9", "--chip", "24LC256", "write", file}), cli::ExitBus);
    EXPECT_NE(Err.str().find("cannot open port 'ch341a:2-9': no CH341A at ch341a:2-9"),
              std::string::npos)
        << Err.str();

    Chip.ChipSelect = 0;
    // A write-protected 24LC256 acknowledges the data and does not store it, so the write itself
    // reports nothing. The verify afterwards finds it, hence ExitDiffers and not ExitBus.
    Chip.Fault.WriteProtected = true;
    EXPECT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "write", file}), cli::ExitDiffers);
    EXPECT_NE(Err.str().find("verify failed at 0x0000"), std::string::npos) << Err.str();

    Chip.Fault.WriteProtected = false;
    // The limit is a running total, so the packets of the earlier commands are added in and the
    // board vanishes 20 packets into this one. This step comes last because the board is gone
    // afterwards.
    Board.UnplugAfterPackets = Board.OutPackets + 20;
    EXPECT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "write", file}), cli::ExitBus);
    EXPECT_NE(Err.str().find("the CH341A of 'ch341a' stopped working"), std::string::npos)
        << Err.str();
}

TEST_F(CliCh341a, RepeatProgramsChipAfterChipAsEachIsAcknowledged) {
    const auto image = RandomBytes(128, 11);
    const std::string file = File("image.bin", image);
    std::vector<std::vector<std::uint8_t>> programmed;
    int inserted = 0;
    Chip.ChipSelect = 3; // the socket is empty
    // Pause plays the operator. Its calls alternate: a chip goes in, then its memory is kept and
    // it comes out. After two chips the fifth call finds the socket empty and returns false, which
    // ends the run.
    Pause = [&] {
        if (Chip.ChipSelect == 0) {
            programmed.push_back(Chip.Memory());
            Chip.ChipSelect = 3; // taken out
        } else if (inserted == 2) {
            return false;
        } else {
            ++inserted;
            // The same simulated chip serves as both, so it is blanked to 0xFF on insertion;
            // otherwise the second would already hold the image and prove nothing.
            Chip.Memory().assign(Chip.Memory().size(), 0xFF);
            Chip.ChipSelect = 0;
        }
        return true;
    };
    EXPECT_EQ(Run({"--port", "ch341a", "--chip", "24LC256", "--repeat", "write", file}),
              cli::ExitOk)
        << Err.str();
    EXPECT_TRUE(Out.str().ends_with("2 programmed, 0 failed\n")) << Out.str();
    ASSERT_EQ(programmed.size(), 2u);
    for (const auto& memory : programmed)
        EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
}

TEST_F(CliCh341a, SeveralBoardsAtOnceEachGetTheImage) {
    sim::Eeprom24LC other(*sim::FindChipType("24LC256"), 0);
    // The fixture shortened the write cycle of its own chip alone, so the second one needs the
    // same.
    other.WriteCycleNs = 200'000;
    sim::Ch341aDevice& second = Usb.AddCh341a(3, 1, 7, &other);
    const auto image = RandomBytes(300, 13);
    EXPECT_EQ(Run({"--port", "ch341a:1-2,ch341a:3-1", "--speed", "400000", "--chip", "24LC256",
                   "write", File("image.bin", image)}),
              cli::ExitOk)
        << Err.str();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip.Memory().begin()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), other.Memory().begin()));
    // The one --speed applies to the added board as well: setting 2 is 400 kHz. Its protocol
    // errors are checked here because TearDown looks at the first board only.
    EXPECT_EQ(second.SpeedBits, 2);
    EXPECT_EQ(second.ProtocolErrors, 0);
    // With several boards the result lines carry the port, so the user can tell which board a line
    // is about.
    EXPECT_NE(Out.str().find("ch341a:3-1: wrote 300 bytes"), std::string::npos) << Out.str();
}

} // namespace
