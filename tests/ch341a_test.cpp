// The CH341A adapter end to end: the real libusb, through umockdev's emulated usbfs, to an
// emulated board (its I2C stream commands, 32-byte packets, status bytes) with a 24xx at the bit
// level on its pins. Nothing here can reach the machine's own USB devices: the testbed hides
// them (EmulatedUsb refuses to run where it sees any).
#include "bus/ch341a.h"
#include "chip/chips.h"
#include "chip/programmer.h"
#include "sim/ch341a_device.h"
#include "sim/eeprom24lc.h"
#include "support/test_data.h"
#include "support/usb_emulation.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace testing_support;

namespace {

// A testbed with one board at bus 1, port 2 and a 24LC256 at pins 0 on it.
struct Ch341a : ::testing::Test {
    EmulatedUsb Usb;
    sim::Eeprom24LC Chip{*sim::FindChipType("24LC256"), 0};
    sim::Ch341aDevice& Board = Usb.AddCh341a(1, 2, 5, &Chip);
    std::optional<bus::Ch341aAdapter> Adapter;

    bus::Ch341aAdapter& Open(std::int32_t hz = 400'000) {
        std::string error;
        auto usb = bus::OpenCh341a("ch341a", error);
        EXPECT_TRUE(usb) << error;
        Adapter.emplace(std::move(usb));
        EXPECT_TRUE(Adapter->SetClock(hz));
        return *Adapter;
    }
    void TearDown() override { EXPECT_EQ(Board.ProtocolErrors, 0); }
};

chip::ChipInfo Chip256() {
    return *chip::FindChip("24LC256");
}

} // namespace

TEST_F(Ch341a, IsFoundByItsUsbIdAndToldApartByBusAndPort) {
    sim::Eeprom24LC other(*sim::FindChipType("24LC256"), 0);
    sim::Ch341aDevice& second = Usb.AddCh341a(3, 1, 7, &other);
    std::string error;
    const auto found = bus::FindCh341a(error);
    ASSERT_EQ(found.size(), 2u) << error;
    std::vector<std::string> names;
    for (const auto& p : found)
        names.push_back(p.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ch341a:1-2", "ch341a:3-1"}));

    // "ch341a" alone would be a guess among two.
    EXPECT_FALSE(bus::OpenCh341a("ch341a", error));
    EXPECT_NE(error.find("several CH341A boards"), std::string::npos) << error;
    EXPECT_NE(error.find("ch341a:3-1"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(bus::OpenCh341a("ch341a:2-9", error));
    EXPECT_NE(error.find("no CH341A at ch341a:2-9"), std::string::npos) << error;

    auto usb = bus::OpenCh341a("CH341A:3-1", error);
    ASSERT_TRUE(usb) << error;
    bus::Ch341aAdapter adapter(std::move(usb));
    ASSERT_TRUE(adapter.SetClock(100'000));
    EXPECT_EQ(second.BulkOuts, 1);
    EXPECT_EQ(Board.BulkOuts, 0);
    EXPECT_TRUE(bus::IsCh341aPortName("ch341a") && bus::IsCh341aPortName("Ch341A:1-2"));
    EXPECT_FALSE(bus::IsCh341aPortName("ch341"));
}

TEST(Ch341aAbsent, NoBoardIsAnErrorThatSaysSo) {
    EmulatedUsb usb;
    std::string error;
    EXPECT_FALSE(bus::OpenCh341a("ch341a", error));
    EXPECT_EQ(error, "no CH341A (USB 1a86:5512) is attached");
}

TEST_F(Ch341a, SetsTheClockItCanRun) {
    const struct {
        std::int32_t Asked, Runs;
        int Bits;
    } cases[] = {{20'000, 20'000, 0},   {99'999, 20'000, 0},   {100'000, 100'000, 1},
                 {400'000, 400'000, 2}, {750'000, 750'000, 3}, {1'000'000, 750'000, 3}};
    bus::Ch341aAdapter& adapter = Open();
    for (const auto& k : cases) {
        ASSERT_TRUE(adapter.SetClock(k.Asked));
        EXPECT_EQ(adapter.ClockHz(), k.Runs) << k.Asked;
        EXPECT_EQ(Board.SpeedBits, k.Bits) << k.Asked;
    }
    const long before = Board.BulkOuts;
    EXPECT_FALSE(adapter.SetClock(10'000));
    EXPECT_EQ(Board.BulkOuts, before); // refused before anything is sent
}

TEST_F(Ch341a, TheProgrammerWritesVerifiesAndReadsBackA24LC256) {
    {
        const std::int32_t hz = 400'000;
        const chip::Image image{{0, RandomBytes(Chip256().Capacity, static_cast<unsigned>(hz))}};
        chip::Programmer programmer(Open(hz), Chip256(), 0);
        ASSERT_TRUE(programmer.Recover().Ok());
        chip::WriteReport report;
        const chip::Outcome o = programmer.WriteImage(image, {}, report);
        ASSERT_TRUE(o.Ok()) << static_cast<int>(o.What) << " at " << o.Address;
        EXPECT_FALSE(report.Diff);
        EXPECT_EQ(Chip.Memory(), image[0].Bytes);
        std::vector<std::vector<std::uint8_t>> back;
        ASSERT_TRUE(programmer.ReadImage(chip::Phase::Read, image, back).Ok());
        EXPECT_EQ(back[0], image[0].Bytes);
        EXPECT_EQ(Board.ClockHz(), hz);
        EXPECT_EQ(Chip.PagesLostInWriteCycle, 0);
    }
}

TEST_F(Ch341a, NothingThatFailedIsTakenForSuccess) {
    enum class Fault { NoChip, RefusedByte, WriteProtected, Unplugged };
    const struct {
        Fault What;
        chip::Fault Expected;
        bool DifferenceFound;
    } cases[] = {
        // The address byte's status: an absent chip is no chip of 0xFF bytes.
        {Fault::NoChip, chip::Fault::NoAnswer, false},
        // Every byte's status: the refused one is named.
        {Fault::RefusedByte, chip::Fault::Refused, false},
        // Data acknowledged and nothing written (WP high on a 24LC256): the verify finds it.
        {Fault::WriteProtected, chip::Fault::None, true},
        {Fault::Unplugged, chip::Fault::PortLost, false},
    };
    const std::vector<std::uint8_t> old = Chip.Memory();
    for (const auto& k : cases) {
        Chip.Memory() = old;
        Chip.Fault.RefuseData = k.What == Fault::RefusedByte;
        Chip.Fault.WriteProtected = k.What == Fault::WriteProtected;
        Chip.ChipSelect = k.What == Fault::NoChip ? 3 : 0; // at pins 3: nothing answers 0x50
        bus::Ch341aAdapter& adapter = Open();
        if (k.What == Fault::Unplugged)
            Board.UnplugAfterPackets = Board.OutPackets + 20; // inside the fourth page
        chip::Programmer programmer(adapter, Chip256(), 0);
        const chip::Image image{{0x40, RandomBytes(0x200, 7)}};
        chip::WriteReport report;
        const chip::Outcome o = programmer.WriteImage(image, {}, report);
        EXPECT_EQ(o.What, k.Expected) << static_cast<int>(k.What);
        EXPECT_EQ(report.Diff.has_value(), k.DifferenceFound) << static_cast<int>(k.What);
        if (k.What == Fault::RefusedByte) {
            EXPECT_EQ(o.Address, 0x40u);
            // The board clocks out the whole page after the refused byte: every byte of it went
            // out on the bus (a serial number in it is spent).
            ASSERT_EQ(programmer.Sent().size(), 1u);
            EXPECT_EQ(programmer.Sent()[0].First, 0x40u);
            EXPECT_EQ(programmer.Sent()[0].End, 0x80u);
        }
        if (k.What == Fault::NoChip) {
            std::vector<std::uint8_t> read(16);
            EXPECT_EQ(programmer.Read(0, read).What, chip::Fault::NoAnswer);
        }
        if (k.What == Fault::Unplugged) {
            // Whatever comes next fails at once, and says why.
            std::vector<std::uint8_t> read(16);
            EXPECT_EQ(programmer.Read(0, read).What, chip::Fault::PortLost);
            EXPECT_NE(adapter.UsbError().find("No such device"), std::string::npos)
                << adapter.UsbError();
        }
        if (k.What != Fault::Unplugged) {
            EXPECT_EQ(Chip.Memory(), old) << static_cast<int>(k.What);
        }
    }
}

TEST_F(Ch341a, ABusyChipIsPolledUntilItsWriteCycleEnds) {
    // The board's clock never runs behind the real one: a write cycle far longer than the
    // chip's keeps the next transfer inside it however slowly a loaded machine gets there.
    Chip.WriteCycleNs = 300'000'000;
    bus::Ch341aAdapter& adapter = Open();
    const std::uint8_t page[] = {0x00, 0x40, 1, 2, 3, 4};
    const bus::Message write[] = {{0x50, false, page, {}}};
    ASSERT_TRUE(adapter.Transfer(write, {}).Ok());
    // Inside the write cycle the chip refuses its address; polled, it is acknowledged once the
    // cycle is over, and the page is there.
    const std::uint8_t at[] = {0x00, 0x40};
    std::uint8_t got[4] = {};
    const bus::Message read[] = {{0x50, false, at, {}}, {0x50, true, {}, got}};
    const bus::TransferResult busy = adapter.Transfer(read, {});
    EXPECT_EQ(busy.What, bus::Result::AddressNack);
    EXPECT_EQ(busy.Message, 0u);
    const long writesBefore = adapter.BulkWrites;
    bus::TransferOptions polled;
    polled.PollNs = 3'000'000'000;
    ASSERT_TRUE(adapter.Transfer(read, polled).Ok());
    EXPECT_GE(adapter.BulkWrites - writesBefore, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // No chip at all: refused throughout the polling time, then AddressNack.
    const bus::Message nobody[] = {{0x57, false, {}, {}}};
    polled.PollNs = 25'000'000;
    EXPECT_EQ(adapter.Transfer(nobody, polled).What, bus::Result::AddressNack);
}

TEST_F(Ch341a, ReadsAcrossPacketsAndStopsWhereAsked) {
    const chip::Image image{{0, RandomBytes(Chip256().Capacity, 3)}};
    Chip.Memory() = image[0].Bytes;
    bus::Ch341aAdapter& adapter = Open();
    for (const std::size_t n : {1u, 2u, 31u, 32u, 33u, 1023u, 1024u, 1025u, 5000u}) {
        const std::uint8_t at[] = {0x01, 0x23};
        std::vector<std::uint8_t> got(n);
        const bus::Message read[] = {{0x50, false, at, {}}, {0x50, true, {}, got}};
        ASSERT_TRUE(adapter.Transfer(read, {}).Ok()) << n;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), image[0].Bytes.begin() + 0x123)) << n;
    }
    // Asked to stop: the read ends with a NACKed byte and a STOP, the bus free for the next.
    std::vector<std::uint8_t> got(4000);
    const std::uint8_t at[] = {0x00, 0x00};
    const bus::Message read[] = {{0x50, false, at, {}}, {0x50, true, {}, got}};
    bus::TransferOptions options;
    options.Stop = [] { return true; };
    const bus::TransferResult r = adapter.Transfer(read, options);
    EXPECT_EQ(r.What, bus::Result::Stopped);
    EXPECT_EQ(r.Byte, 1025u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1025, image[0].Bytes.begin()));
    EXPECT_EQ(adapter.Recover(), bus::Result::Done);
    std::uint8_t one[1];
    const bus::Message again[] = {{0x50, false, at, {}}, {0x50, true, {}, one}};
    ASSERT_TRUE(adapter.Transfer(again, {}).Ok());
    EXPECT_EQ(one[0], image[0].Bytes[0]);
}
