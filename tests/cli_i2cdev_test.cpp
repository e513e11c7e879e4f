// programator-cli on Linux i2c-dev buses, end to end against the emulated buses of
// support/i2cdev_emulation.h: what reaches the chip, what the user reads and the exit status.
#include "cli/run.h"
#include "jobs/job.h"
#include "support/cli_runner.h"
#include "support/i2cdev_emulation.h"
#include "support/temp_folder.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace testing_support;

namespace {

// Before main: the test starts again with the shim preloaded.
[[maybe_unused]] const bool preloaded = (emulation::PreloadShim(), true);

// Buses i2c-1 and i2c-2 of the test's own: their nodes in a folder that exists nowhere, their
// sysfs in a scratch folder, where the program looks for them.
class CliI2cDev : public testing::Test, protected CliRunner {
protected:
    using CliRunner::Run; // not the test's own
    CliI2cDev() : CliRunner("cli-i2cdev") {}
    void SetUp() override {
        const auto shim = emulation::Shim();
        ASSERT_NE(shim, nullptr) << "the emulation's shim is not preloaded";
        const std::string folder =
            "/nonexistent-" + std::filesystem::path(Sys.Name()).filename().string() + "/dev";
        for (int n : {1, 2}) {
            Buses[n] = shim(folder.c_str(), n);
            Buses[n]->Hz = 1'000'000;
            WriteText(Sys.Path("class/i2c-dev/i2c-" + std::to_string(n) + "/name"),
                      "emulated bus " + std::to_string(n) + "\n");
        }
        jobs::SetI2cDevPlaces({folder, Sys.Name()});
    }
    void TearDown() override { jobs::SetI2cDevPlaces({}); }

    sim::Eeprom24LC& PutChip(int bus, const std::string& type = "24LC256") {
        Buses[bus]->Chip = std::make_unique<sim::Eeprom24LC>(*sim::FindChipType(type));
        Buses[bus]->Chip->WriteCycleNs = 200'000;
        return *Buses[bus]->Chip;
    }
    TempFolder Sys{"cli-i2cdev-sys"};
    emulation::I2cBus* Buses[3] = {};
};

TEST_F(CliI2cDev, WritesVerifiesAndReadsBackAnImageByEitherName) {
    const sim::Eeprom24LC& chip = PutChip(1);
    // Across page boundaries, its last page partly.
    const auto image = RandomBytes(3 * 64 + 10, 7);
    const std::string file = File("image.bin", image);
    ASSERT_EQ(Run({"--port", "i2c:1", "--chip", "24LC256", "--offset", "0x20", "write", file}),
              cli::ExitOk)
        << Err.str();
    EXPECT_NE(Out.str().find("wrote 202 bytes to the 24LC256 at 0x0020..0x00E9"), std::string::npos)
        << Out.str();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.Memory().begin() + 0x20));
    EXPECT_GE(chip.WriteCycles, 4); // page writes, not one byte per cycle

    const std::string copy = Files.Path("copy.bin");
    ASSERT_EQ(Run({"--port", "/dev/i2c-1", "--chip", "24LC256", "--offset", "0x20", "--length",
                   "202", "read", copy}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(ReadBytes(copy), image);
    // The progress line names the bus.
    std::ostringstream progress;
    cli::Console console{Out, Err, false};
    console.ProgressTo = &progress;
    EXPECT_EQ(cli::Run({"--port", "i2c:1", "--chip", "24LC256", "--offset", "0x20", "verify", file},
                       console),
              cli::ExitOk)
        << Err.str();
    EXPECT_NE(progress.str().find("  i2c-1 (emulated bus 1)"), std::string::npos) << progress.str();

    // Written again with only the changed pages: one page differs.
    auto changed = image;
    changed[100] ^= 0xFF;
    const int cycles = chip.WriteCycles;
    ASSERT_EQ(Run({"--port", "i2c:1", "--chip", "24LC256", "--offset", "0x20", "--only-changed",
                   "write", File("changed.bin", changed)}),
              cli::ExitOk)
        << Err.str();
    EXPECT_EQ(chip.WriteCycles, cycles + 1);
    EXPECT_EQ(chip.Memory()[0x20 + 100], changed[100]);

    ASSERT_EQ(
        Run({"--port", "i2c:1", "--chip", "24LC256", "--length", "256", "--fill", "0x5A", "erase"}),
        cli::ExitOk)
        << Err.str();
    EXPECT_EQ(chip.Memory()[0x20], 0x5A);
    EXPECT_EQ(chip.Memory()[0xFF], 0x5A);
}

TEST_F(CliI2cDev, DetectNamesTheAdapterAndTheChipsThatAnswer) {
    PutChip(1);
    ASSERT_EQ(Run({"--port", "i2c:1", "detect"}), cli::ExitOk) << Err.str();
    const std::string out = Out.str();
    EXPECT_TRUE(out.starts_with("adapter: i2c-dev bus 1 (emulated bus 1), at the clock its "
                                "driver sets\n"))
        << out;
    EXPECT_NE(out.find("chip address 0 (control byte 0xA0) answers"), std::string::npos) << out;
    EXPECT_EQ(out.find("chip address 1 "), std::string::npos) << out;
}

// What goes wrong, and the status it ends with: as over a serial port where the fault is the
// chip's, the port's status where the adapter cannot be had.
TEST_F(CliI2cDev, FaultsEndWithTheirStatusAndTheReason) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Status;
        const char* Said;
    };
    const std::string file = File("image.bin", RandomBytes(64, 3));
    const Case cases[] = {
        {"no chip",
         {"--port", "i2c:2", "--chip", "24LC256", "write", file},
         cli::ExitNoChip,
         "no chip answers at address 0 (control byte 0xA0) on 'i2c:2'"},
        {"no chip at detect",
         {"--port", "i2c:2", "detect"},
         cli::ExitNoChip,
         "no chip answers at any of the eight addresses"},
        {"no such bus",
         {"--port", "i2c:7", "--chip", "24LC256", "write", file},
         cli::ExitBus,
         "cannot open port 'i2c:7': "},
        {"one bus twice",
         {"--port", "i2c:1,/dev/i2c-1", "--chip", "24LC256", "write", file},
         cli::ExitUsage,
         "--port 'i2c:1' and '/dev/i2c-1' name the same device"},
        {"--speed",
         {"--port", "i2c:1", "--speed", "100000", "--chip", "24LC256", "write", file},
         cli::ExitUsage,
         "--speed cannot be given with --port i2c:1: "},
    };
    PutChip(1);
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.Args), c.Status) << c.Name << ": " << Err.str();
        EXPECT_NE(Err.str().find(c.Said), std::string::npos) << c.Name << ": " << Err.str();
        // The wiring of a serial cable is nothing to an I2C bus.
        EXPECT_EQ(Err.str().find("--wiring"), std::string::npos) << c.Name << ": " << Err.str();
    }
    // The last refused before anything reached a bus, with the reason.
    EXPECT_EQ(Buses[1]->Chip->Starts, 0);
    EXPECT_NE(Err.str().find(bus::I2cDevClockReason(1)), std::string::npos) << Err.str();
}

TEST_F(CliI2cDev, AnAddressTheAt24DriverHoldsIsExplainedAndNotWritten) {
    // at24 holds a chip's first address; on a chip with block bits its dummy clients hold the
    // others (here only the fourth block's, so that the first three could be written).
    const struct {
        const char* Chip;
        int Held;
        const char* Driver;
    } cases[] = {{"24LC16", 0x53, "dummy"}, {"24LC256", 0x50, "at24"}};
    for (const auto& c : cases) {
        PutChip(1, c.Chip);
        Buses[1]->Held = {static_cast<std::uint8_t>(c.Held)};
        char name[16];
        std::snprintf(name, sizeof name, "1-%04x", c.Held);
        const std::string device = Sys.Path(std::string("bus/i2c/devices/") + name);
        const std::string driver = Sys.Path(std::string("bus/i2c/drivers/") + c.Driver);
        std::filesystem::create_directories(driver);
        std::filesystem::create_directories(device);
        std::filesystem::create_directory_symlink(driver, device + "/driver");
        EXPECT_EQ(Run({"--port", "i2c:1", "--chip", c.Chip, "write",
                       File("image.bin", RandomBytes(1024, 3))}),
                  cli::ExitBus)
            << c.Chip;
        char said[48];
        std::snprintf(said, sizeof said, "the %s driver holds 0x%02x on i2c-1", c.Driver, c.Held);
        EXPECT_NE(Err.str().find(said), std::string::npos) << c.Chip << ": " << Err.str();
        EXPECT_EQ(Buses[1]->Chip->Starts, 0) << c.Chip;
    }
    // detect names the held address instead of probing it (the others it probes).
    EXPECT_EQ(Run({"--port", "i2c:1", "detect"}), cli::ExitOk) << Err.str();
    EXPECT_NE(Out.str().find("\nthe at24 driver holds 0x50 on i2c-1"), std::string::npos)
        << Out.str();
    EXPECT_EQ(Out.str().find("answers"), std::string::npos) << Out.str();
    EXPECT_EQ(Buses[1]->Chip->WriteCycles, 0);
}

TEST_F(CliI2cDev, AnAdapterUnpluggedMidWriteIsSaidToBeGone) {
    PutChip(1);
    Buses[1]->UnplugAfterBytes = 2 + 64 + 2 + 10;
    EXPECT_EQ(Run({"--port", "i2c:1", "--chip", "24LC256", "write",
                   File("image.bin", RandomBytes(256, 3))}),
              cli::ExitBus);
    EXPECT_NE(Err.str().find("the I2C adapter of 'i2c:1' stopped working"), std::string::npos)
        << Err.str();
    EXPECT_NE(Err.str().find("written before: 0x0000..0x003F (64 bytes)"), std::string::npos)
        << Err.str();
}

TEST_F(CliI2cDev, RepeatProgramsChipAfterChipAsEachIsAcknowledged) {
    const auto image = RandomBytes(128, 11);
    const std::string file = File("image.bin", image);
    const std::string counter = Files.Path("serial.txt");
    WriteText(counter, "500\n");
    std::vector<std::vector<std::uint8_t>> programmed;
    int inserted = 0;
    Pause = [&] {
        if (Buses[1]->Chip) {
            programmed.push_back(Buses[1]->Chip->Memory());
            Buses[1]->Chip.reset(); // taken out
        } else if (inserted == 2) {
            return false;
        } else {
            ++inserted;
            PutChip(1);
        }
        return true;
    };
    EXPECT_EQ(Run({"--port", "i2c:1", "--chip", "24LC256", "--repeat", "--serial", "0x70:2",
                   "--serial-file", counter, "write", file}),
              cli::ExitOk)
        << Err.str();
    EXPECT_NE(Out.str().find("chip 1: OK, serial 500"), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("chip 2: OK, serial 501"), std::string::npos) << Out.str();
    EXPECT_TRUE(Out.str().ends_with("2 programmed, 0 failed\n")) << Out.str();
    ASSERT_EQ(programmed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x70, programmed[i].begin()));
        EXPECT_EQ(programmed[i][0x70], 0x01);
        EXPECT_EQ(programmed[i][0x71], 0xF4 + i);
    }
}

TEST_F(CliI2cDev, SeveralBusesAtOnceEachGetTheImage) {
    const sim::Eeprom24LC& one = PutChip(1);
    const sim::Eeprom24LC& two = PutChip(2);
    const auto image = RandomBytes(300, 13);
    EXPECT_EQ(
        Run({"--port", "i2c:1,/dev/i2c-2", "--chip", "24LC256", "write", File("image.bin", image)}),
        cli::ExitOk)
        << Err.str();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), one.Memory().begin()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), two.Memory().begin()));
    EXPECT_NE(Out.str().find("i2c:1: wrote 300 bytes"), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("/dev/i2c-2: wrote 300 bytes"), std::string::npos) << Out.str();
}

} // namespace
