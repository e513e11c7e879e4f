// The Linux i2c-dev adapter against emulated buses (support/i2cdev_emulation.h): the kernel's
// calls answered as a driver answers them, with the simulator's 24xx on the wire. The jobs
// leave the same chip as over the simulated serial port, and each fault reads as what it is.
#include "bus/i2cdev.h"
#include "chip/programmer.h"
#include "support/i2cdev_emulation.h"
#include "support/temp_folder.h"
#include "support/test_data.h"
#include "support/timed_bench.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace testing_support;

namespace {

// Before main: the test starts again with the shim preloaded.
[[maybe_unused]] const bool preloaded = (emulation::PreloadShim(), true);

// These masks are what a bus answers when asked for its functions; a test puts one in Bus->Funcs.
// I2C_FUNC_SMBUS_EMUL is a group of bits that includes SMBus quick, which is why the next mask can
// take that one bit away again.
constexpr unsigned long AlgoBit = I2C_FUNC_I2C | I2C_FUNC_NOSTART | I2C_FUNC_SMBUS_EMUL;
// A controller that cannot send a message of no bytes, and says so by lacking SMBus quick.
constexpr unsigned long NoZeroLength = AlgoBit & ~static_cast<unsigned long>(I2C_FUNC_SMBUS_QUICK);
// An SMBus host controller (i801, piix4): no plain I2C, but I2C block transfers.
constexpr unsigned long SmbusHost = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                    I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
                                    I2C_FUNC_SMBUS_I2C_BLOCK;
// One without I2C block transfers or quick: bytes only.
constexpr unsigned long SmbusBytes = I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA;

// A bus i2c-1 of the test's own: its node in a folder that exists nowhere, its sysfs in a
// scratch folder.
class I2cDev : public testing::Test {
protected:
    void SetUp() override {
        // A null shim means the process runs without the preloaded library. The assertion has to
        // stop here, since the next steps call through the pointer.
        const auto shim = emulation::Shim();
        ASSERT_NE(shim, nullptr) << "the emulation's shim is not preloaded";
        // The scratch folder's name makes this path differ from one fixture to the next, so no two
        // tests share a bus. The folder is never created: the node exists only in the shim's
        // answers.
        Folder = "/nonexistent-" + std::filesystem::path(Sys.Name()).filename().string() + "/dev";
        Bus = shim(Folder.c_str(), 1);
        Bus->Hz = 1'000'000;
        WriteText(Sys.Path("class/i2c-dev/i2c-1/name"), "emulated bus\n");
    }

    // Puts a fresh chip on the bus, with its own memory and counters, in place of any earlier one.
    // Until it is called the bus is empty. The type must be one the simulator knows, as the lookup
    // is dereferenced unchecked.
    void PutChip(const std::string& type) {
        Bus->Chip = std::make_unique<sim::Eeprom24LC>(*sim::FindChipType(type));
    }
    bus::I2cDevPlaces Places() const { return {Folder, Sys.Name()}; }
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // null is returned. Callers assert on the pointer before they use it.
    std::unique_ptr<bus::I2cDevAdapter> Open() {
        std::string error;
        auto adapter = bus::I2cDevAdapter::Open(1, error, Places());
        EXPECT_TRUE(adapter) << error;
        return adapter;
    }

    TempFolder Sys{"i2cdev-sys"};
    std::string Folder;
    emulation::I2cBus* Bus = nullptr;
};

// What a test breaks on the bus. It is not chip::Fault, which is what the programmer reports; the
// table below has a column of each.
enum class Fault { None, NoChip, DataRefused };

// Everything the two transports are compared by. Job fills the first three; Memory is added by the
// caller, who knows where the simulated chip is.
struct Result {
    chip::Outcome Outcome;
    std::vector<chip::Range> Written;
    std::vector<std::vector<std::uint8_t>> ReadBack;
    std::vector<std::uint8_t> Memory;
};

// The one sequence both transports run, so that a difference in the results comes from the
// transport. Written() is recorded after a failed write too, while the read back happens only
// after a good one and ReadBack otherwise stays empty.
void Job(chip::Programmer& programmer, const chip::Image& image, Result& r) {
    EXPECT_TRUE(programmer.Recover().Ok());
    chip::WriteReport report;
    r.Outcome = programmer.WriteImage(image, {}, report);
    r.Written = programmer.Written();
    EXPECT_FALSE(report.Diff);
    if (r.Outcome.Ok()) {
        EXPECT_TRUE(programmer.ReadImage(chip::Phase::Read, image, r.ReadBack).Ok());
    }
}

Result OverTheSerialPort(const chip::ChipInfo& info, Fault fault, const chip::Image& image) {
    TimedBench bench(info.Name, 200'000);
    bench.Programmer().Fault.NoChip = fault == Fault::NoChip;
    bench.Chip().Fault.RefuseData = fault == Fault::DataRefused;
    Result r;
    {
        chip::TFastMaster master;
        master.PortName = bench.Name;
        master.SetFrequency(400000);
        master.OpenTimed();
        EXPECT_TRUE(master.Connected);
        chip::Programmer programmer(master, info, 0);
        Job(programmer, image, r);
    }
    r.Memory = bench.Chip().Memory();
    return r;
}

} // namespace

TEST(I2cDevPorts, AreNamedByTheirBusNumber) {
    // The rest of the name after the prefix has to be digits to its end, so "-1" and "1a" are
    // refused, and seven digits are too many. The prefix is matched in lower case only.
    const struct {
        const char* Name;
        std::optional<int> Bus;
    } cases[] = {
        {"i2c:1", 1},
        {"i2c:0", 0},
        {"/dev/i2c-12", 12},
        {"i2c:", std::nullopt},
        {"i2c:x", std::nullopt},
        {"i2c:-1", std::nullopt},
        {"/dev/i2c-1a", std::nullopt},
        {"/dev/i2c", std::nullopt},
        {"I2C:1", std::nullopt},
        {"sim", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
        {"i2c:1234567", std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(bus::I2cDevBus(k.Name), k.Bus) << k.Name;
}

TEST(I2cDevPorts, NoTestReachesARealBus) {
    // The shim refuses every real node, whatever a test names; without the shim nothing is tried.
    ASSERT_NE(emulation::Shim(), nullptr) << "the emulation's shim is not preloaded";
    const int fd = ::open("/dev/i2c-0", O_RDWR);
    // Saved at once, because the library calls inside the checks below may change errno.
    const int e = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(e, EACCES);
    std::string error;
    // Called without places, so it goes for the real /dev; the refusal must come back as a
    // readable reason with the node's path in it.
    EXPECT_FALSE(bus::I2cDevAdapter::Open(3, error));
    EXPECT_NE(error.find("/dev/i2c-3: permission denied"), std::string::npos) << error;
}

TEST_F(I2cDev, OpensByNumberAndNamesTheAdapterFromSysfs) {
    auto adapter = Open();
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->Name(), "emulated bus");
    EXPECT_EQ(bus::I2cDevName(1, Places()), "emulated bus");
    // A bus that is not there has an empty name and is no error; in the same way, folders that do
    // not exist give an empty list below.
    EXPECT_EQ(bus::I2cDevName(2, Places()), "");
    EXPECT_EQ(bus::I2cDevBuses(Places()), std::vector<int>{1});
    EXPECT_TRUE(bus::I2cDevBuses({"/nonexistent-dev", "/nonexistent-sys"}).empty());
    const bus::Abilities can = adapter->Can();
    // The bus clock belongs to the kernel driver, so the adapter has no speed to offer. Nor can it
    // tell the answer to each byte, since the kernel reports one result for a whole transfer.
    EXPECT_TRUE(can.ClockOfTheBus);
    EXPECT_EQ(can.MaxHz, 0);
    EXPECT_FALSE(can.NackOfEachByte);
    EXPECT_NE(bus::I2cDevClockReason(1).find("kernel driver sets"), std::string::npos);
}

TEST_F(I2cDev, RefusesAMissingBusAndOneThatCarriesNoTransferOfOurs) {
    std::string error;
    EXPECT_FALSE(bus::I2cDevAdapter::Open(7, error, Places()));
    EXPECT_NE(error.find(Folder + "/i2c-7 does not exist"), std::string::npos) << error;
    // Quick and write-byte alone can neither read nor carry an address with data, so Open itself
    // must refuse the bus instead of leaving it to the first job.
    Bus->Funcs = I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_WRITE_BYTE;
    EXPECT_FALSE(bus::I2cDevAdapter::Open(1, error, Places()));
    EXPECT_NE(error.find("offers neither plain I2C transfers nor the SMBus"), std::string::npos)
        << error;
}

TEST_F(I2cDev, TheProgrammerLeavesTheSameChipAsOverTheSerialPort) {
    // At and Control are the address and control byte expected in the outcome, both 0 where
    // nothing fails. 0x1F0 lies 48 bytes into a 64-byte page, so 1000 bytes go out as 16, fifteen
    // times 64, and 24. The 24LC16 and 24LC1025 rows cross block limits, where the control byte
    // changes: 0x10040 is in the upper block, hence 0xA8 and not 0xA0.
    const struct {
        const char* Chip;
        std::uint32_t From, Length;
        Fault What;
        unsigned long Funcs;
        emulation::NackStyle Nacks;
        chip::Fault Expected;
        std::uint32_t At;
        std::uint8_t Control;
    } cases[] = {
        {"24LC256", 0x1F0, 1000, Fault::None, AlgoBit, emulation::NackStyle::AlgoBit,
         chip::Fault::None, 0, 0},
        {"24LC256", 0x1F0, 1000, Fault::None, NoZeroLength, emulation::NackStyle::Remote,
         chip::Fault::None, 0, 0},
        {"24LC02", 0x05, 200, Fault::None, AlgoBit, emulation::NackStyle::Remote, chip::Fault::None,
         0, 0},
        {"24LC16", 0xF0, 0x300, Fault::None, AlgoBit, emulation::NackStyle::AlgoBit,
         chip::Fault::None, 0, 0},
        {"24LC1025", 0xFF00, 0x200, Fault::None, AlgoBit, emulation::NackStyle::Remote,
         chip::Fault::None, 0, 0},
        // SMBus only: I2C block transfers, or a byte at a time.
        {"24LC02", 0x05, 200, Fault::None, SmbusHost, emulation::NackStyle::AlgoBit,
         chip::Fault::None, 0, 0},
        {"24LC256", 0x1F0, 300, Fault::None, SmbusHost, emulation::NackStyle::AlgoBit,
         chip::Fault::None, 0, 0},
        {"24LC02", 0x05, 40, Fault::None, SmbusBytes, emulation::NackStyle::AlgoBit,
         chip::Fault::None, 0, 0},
        // No chip: the address refused throughout the polling.
        {"24LC256", 0x40, 64, Fault::NoChip, AlgoBit, emulation::NackStyle::AlgoBit,
         chip::Fault::NoAnswer, 0x40, 0xA0},
        {"24LC256", 0x40, 64, Fault::NoChip, NoZeroLength, emulation::NackStyle::Remote,
         chip::Fault::NoAnswer, 0x40, 0xA0},
        {"24LC1025", 0x10040, 64, Fault::NoChip, AlgoBit, emulation::NackStyle::Remote,
         chip::Fault::NoAnswer, 0x10040, 0xA8},
        {"24LC256", 0x40, 64, Fault::NoChip, SmbusHost, emulation::NackStyle::AlgoBit,
         chip::Fault::NoAnswer, 0x40, 0xA0},
        // A refused byte, whichever errno the driver gives it: never taken for a missing chip.
        {"24LC256", 0x40, 64, Fault::DataRefused, AlgoBit, emulation::NackStyle::AlgoBit,
         chip::Fault::Refused, 0x40, 0},
        {"24LC256", 0x40, 64, Fault::DataRefused, AlgoBit, emulation::NackStyle::Remote,
         chip::Fault::Refused, 0x40, 0},
        {"24LC256", 0x40, 64, Fault::DataRefused, SmbusHost, emulation::NackStyle::AlgoBit,
         chip::Fault::Refused, 0x40, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Chip) + " at " + std::to_string(k.From) + ", functions " +
                     std::to_string(k.Funcs) + ", fault " + std::to_string(int(k.What)));
        const auto info = chip::FindChip(k.Chip);
        ASSERT_TRUE(info);
        const chip::Image image = {{k.From, RandomBytes(k.Length, k.From)}};
        // The serial run gets the same image and the same fault and serves as the reference for
        // the checks below.
        const Result serial = OverTheSerialPort(*info, k.What, image);

        // The bus outlives each round of the loop, so functions, NACK style and chip are all set
        // anew before Open. Anything left from the last case would decide this one.
        Bus->Funcs = k.Funcs;
        Bus->Nacks = k.Nacks;
        Bus->Chip.reset();
        if (k.What != Fault::NoChip)
            PutChip(k.Chip);
        if (Bus->Chip) {
            Bus->Chip->Fault.RefuseData = k.What == Fault::DataRefused;
        }
        Result over;
        {
            // The adapter is declared before the programmer, which works through it, and so is
            // destroyed after it.
            auto adapter = Open();
            ASSERT_TRUE(adapter);
            chip::Programmer programmer(*adapter, *info, 0);
            Job(programmer, image, over);
            if (k.Expected != chip::Fault::None) {
                EXPECT_NE(adapter->LastError(), "");
            }
        }
        // With no chip on the bus there is no memory to read, so a blank one stands in. The serial
        // bench still has a chip object that merely never answers, and its memory must have stayed
        // at 0xFF.
        std::vector<std::uint8_t> blank(info->Capacity, 0xFF);
        over.Memory = Bus->Chip ? Bus->Chip->Memory() : blank;

        // The serial result is checked against the table and the adapter's against the serial one.
        // Two transports that went wrong in the same way would therefore still fail.
        EXPECT_EQ(serial.Outcome.What, k.Expected);
        EXPECT_EQ(over.Outcome.What, serial.Outcome.What);
        EXPECT_EQ(over.Outcome.Address, k.At);
        EXPECT_EQ(over.Outcome.Control, k.Control);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole chip memories.
        EXPECT_TRUE(over.Memory == serial.Memory);
        // The sizes have to agree before the loop indexes both lists by the same number.
        ASSERT_EQ(over.Written.size(), serial.Written.size());
        for (std::size_t i = 0; i < serial.Written.size(); ++i) {
            EXPECT_EQ(over.Written[i].First, serial.Written[i].First);
            EXPECT_EQ(over.Written[i].End, serial.Written[i].End);
        }
        EXPECT_EQ(over.ReadBack, serial.ReadBack);
        if (Bus->Chip) {
            // Counts pages sent while the chip was still busy with the one before. Any other value
            // than 0 means the write did not wait for the write cycle to end.
            EXPECT_EQ(Bus->Chip->PagesLostInWriteCycle, 0);
        }
        if (k.Expected == chip::Fault::None && k.Length > info->PageSize) {
            // The pages after the first found the chip in its write cycle, and polled it out.
            EXPECT_GT(Bus->Chip->RefusedControlBytes, 0);
        }
    }
}

TEST_F(I2cDev, AWholeChipWrittenVerifiedAndReadBack) {
    PutChip("24LC256");
    const auto info = chip::FindChip("24LC256");
    const chip::Image image = {{0, RandomBytes(info->Capacity, 7)}};
    auto adapter = Open();
    ASSERT_TRUE(adapter);
    chip::Programmer programmer(*adapter, *info, 0);
    chip::WriteReport report;
    ASSERT_TRUE(programmer.WriteImage(image, {}, report).Ok());
    EXPECT_FALSE(report.Diff);
    std::vector<std::vector<std::uint8_t>> back;
    ASSERT_TRUE(programmer.ReadImage(chip::Phase::Read, image, back).Ok());
    EXPECT_TRUE(back[0] == image[0].Bytes);
    EXPECT_TRUE(Bus->Chip->Memory() == image[0].Bytes);
    // One write cycle for each page: the image starts at 0 and fills the chip, so no page is
    // split. For 32768 bytes in pages of 64 that is 512.
    EXPECT_EQ(Bus->Chip->WriteCycles, static_cast<int>(info->Capacity / info->PageSize));
}

TEST_F(I2cDev, AChipStillInItsWriteCycleAfterThePollingTimeIsNoAnswer) {
    PutChip("24LC256");
    Bus->Chip->WriteCycleNs = 10'000'000'000; // far beyond the polling's limit
    const auto info = chip::FindChip("24LC256");
    auto adapter = Open();
    ASSERT_TRUE(adapter);
    chip::Programmer programmer(*adapter, *info, 0);
    // Two pages. The first is accepted and starts the endless write cycle; the second meets the
    // busy chip, so the fault is at address 64 and only one cycle was ever started.
    const auto data = RandomBytes(128, 3);
    const chip::Outcome o = programmer.Write(0, data, false);
    EXPECT_EQ(o.What, chip::Fault::NoAnswer);
    EXPECT_EQ(o.Address, 64u);
    EXPECT_EQ(o.Control, 0xA0);
    // More than one start during the cycle shows that the programmer kept asking before it gave
    // up.
    EXPECT_GT(Bus->Chip->StartsInWriteCycle, 1);
    EXPECT_EQ(Bus->Chip->WriteCycles, 1);
}

TEST_F(I2cDev, AnAdapterUnpluggedInTheMiddleOfAPageIsLostForGood) {
    PutChip("24LC256");
    // Each page costs two address bytes and its data: 66 for the first page, then 2 + 10 into the
    // second, 78 in all. The control bytes are not in this count.
    Bus->UnplugAfterBytes = 2 + 64 + 2 + 10; // the second page's tenth data byte
    const auto info = chip::FindChip("24LC256");
    auto adapter = Open();
    ASSERT_TRUE(adapter);
    chip::Programmer programmer(*adapter, *info, 0);
    const auto data = RandomBytes(256, 4);
    const chip::Outcome o = programmer.Write(0, data, false);
    EXPECT_EQ(o.What, chip::Fault::PortLost);
    EXPECT_EQ(o.Address, 64u);
    // Written() holds only what is known to have arrived, and End is the first address after it:
    // bytes 0 to 63 here. Sent() goes further, because the page under way may have reached the
    // chip in part.
    ASSERT_EQ(programmer.Written().size(), 1u);
    EXPECT_EQ(programmer.Written()[0].End, 64u);
    // What the chip may hold: the whole page that was going out.
    ASSERT_EQ(programmer.Sent().size(), 1u);
    EXPECT_EQ(programmer.Sent()[0].End, 128u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, Bus->Chip->Memory().begin()));
    EXPECT_NE(adapter->LastError().find("ENODEV"), std::string::npos) << adapter->LastError();

    std::vector<std::uint8_t> out(16);
    // The loss sticks: a later read and even Recover() report it again. A new Open fails as well,
    // with the node itself gone.
    EXPECT_EQ(programmer.Read(0, out).What, chip::Fault::PortLost);
    EXPECT_EQ(programmer.Recover().What, chip::Fault::PortLost);
    std::string error;
    EXPECT_FALSE(bus::I2cDevAdapter::Open(1, error, Places()));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

TEST_F(I2cDev, AnAddressAKernelDriverHoldsIsExplainedAndLeftAlone) {
    PutChip("24LC256");
    Bus->Held = {0x50};
    // sysfs names a device by its bus and its address in four hex digits, so 0x50 on bus 1 is
    // 1-0050. The `driver` link names the driver by the folder it points to, and `name` gives the
    // device type; the explanation checked below is put together from these.
    const std::string device = Sys.Path("bus/i2c/devices/1-0050");
    std::filesystem::create_directories(Sys.Path("bus/i2c/drivers/at24"));
    std::filesystem::create_directories(device);
    std::filesystem::create_directory_symlink(Sys.Path("bus/i2c/drivers/at24"), device + "/driver");
    WriteText(device + "/name", "24c256\n");

    auto adapter = Open();
    ASSERT_TRUE(adapter);
    const std::string held = adapter->Held(0x50);
    EXPECT_NE(held.find("the at24 driver holds 0x50 on i2c-1 (as 24c256)"), std::string::npos)
        << held;
    // The command must name this device and this driver under the sysfs root in use, which here is
    // the scratch folder and not /sys.
    EXPECT_NE(held.find("echo 1-0050 | sudo tee " + Sys.Name() + "/bus/i2c/drivers/at24/unbind"),
              std::string::npos)
        << held;
    EXPECT_EQ(adapter->Held(0x51), "");

    const auto info = chip::FindChip("24LC256");
    chip::Programmer programmer(*adapter, *info, 0);
    const auto data = RandomBytes(64, 5);
    // Reported as the port's fault and not as a missing chip, since the chip was never asked.
    // LastError() then carries the same explanation as Held().
    EXPECT_EQ(programmer.Write(0, data, false).What, chip::Fault::PortLost);
    EXPECT_EQ(adapter->LastError(), held);
    EXPECT_EQ(Bus->Chip->Starts, 0); // nothing reached the bus
}

TEST_F(I2cDev, AnSmbusAdapterWithoutTheTransfersAWriteNeedsRefusesIt) {
    PutChip("24LC256");
    // A byte-data write carries one command byte and one data byte. That is enough for the 24LC02
    // with its single address byte, as in the table above, but the 24LC256 needs two address bytes
    // before the data.
    Bus->Funcs = SmbusBytes;
    const auto info = chip::FindChip("24LC256");
    auto adapter = Open();
    ASSERT_TRUE(adapter);
    EXPECT_TRUE(adapter->SmbusOnly());
    chip::Programmer programmer(*adapter, *info, 0);
    const auto data = RandomBytes(64, 6);
    EXPECT_EQ(programmer.Write(0, data, false).What, chip::Fault::PortLost);
    EXPECT_NE(adapter->LastError().find("offers only SMBus, without I2C block write"),
              std::string::npos)
        << adapter->LastError();
    // The refusal has to come before anything is stored: half a transfer could leave a wrong byte
    // in the chip.
    EXPECT_EQ(Bus->Chip->WriteCycles, 0);
}

TEST_F(I2cDev, DetectFindsTheChipAndALongReadStopsWhenAsked) {
    PutChip("24LC256");
    auto adapter = Open();
    ASSERT_TRUE(adapter);
    const chip::DetectResult found = chip::Detect(*adapter);
    EXPECT_TRUE(found.Bus.Ok());
    // The list holds the chip's address number, 0, and not the control byte 0xA0.
    EXPECT_EQ(found.Answering, std::vector<int>{0});

    const auto info = chip::FindChip("24LC256");
    chip::Programmer programmer(*adapter, *info, 0);
    std::uint64_t done = 0;
    // Progress reports the bytes of each step, not a running total, so they are added up here. The
    // stop request turns true at 512 and the read has to notice it between steps, well before all
    // 4096 bytes are in.
    programmer.Progress = [&](std::uint64_t n) { done += n; };
    programmer.StopRequested = [&] { return done >= 512; };
    std::vector<std::uint8_t> out(4096);
    const chip::Outcome o = programmer.Read(0, out);
    EXPECT_EQ(o.What, chip::Fault::Interrupted);
    EXPECT_LT(o.Address, 4096u);
    // The read began at 0, so the address it stopped at equals the number of bytes reported:
    // everything below it was read and counted.
    EXPECT_EQ(o.Address, done);
}
