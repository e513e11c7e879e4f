// The CH341A adapter on Windows: through the maker's driver library, here our stand-in of it
// (support/ch341dll_standin.cpp, CH341DLLA64.DLL beside this program), loaded at run time as
// the real one would be, with an emulated board and a 24xx at the bit level behind it.
#include "bus/ch341a.h"
#include "chip/chips.h"
#include "chip/programmer.h"
#include "support/ch341dll_standin.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <random>

namespace {

using testing_support::RandomBytes;

// The stand-in, loaded by this test as the adapter loads it (the same module).
struct Ch341aDll : ::testing::Test {
    // The fixture holds its own reference for the whole test, so the module and the board state
    // kept in it stay loaded even when an adapter releases the library between two opens.
    HMODULE Module = LoadLibraryW(L"CH341DLLA64.DLL");
    // Sets up the number of boards the library reports and the chip behind them; a null chip name
    // leaves the bus empty. Call it before opening an adapter, and use the pointer from the latest
    // call.
    StandInBoard* Reset(int boards, const char* chip) {
        EXPECT_TRUE(Module);
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function pointer types.
        auto reset = reinterpret_cast<StandInResetCall>(
            reinterpret_cast<void*>(GetProcAddress(Module, "StandInReset")));
        EXPECT_TRUE(reset);
        return reset(boards, chip);
    }
    // Runs after the test body, so adapters local to the body are gone before this reference is
    // dropped.
    ~Ch341aDll() override { FreeLibrary(Module); }
};

chip::ChipInfo Chip256() {
    return *chip::FindChip("24LC256");
}

} // namespace

TEST_F(Ch341aDll, IsFoundThroughTheMakersLibraryByItsIndex) {
    Reset(2, "24LC256");
    std::string error;
    const auto found = bus::FindCh341a(error);
    ASSERT_EQ(found.size(), 2u) << error;
    EXPECT_EQ(found[0].Name, "ch341a:0");
    EXPECT_EQ(found[1].Name, "ch341a:1");
    EXPECT_FALSE(bus::OpenCh341a("ch341a", error));
    EXPECT_NE(error.find("several CH341A boards"), std::string::npos) << error;
    EXPECT_TRUE(bus::OpenCh341a("ch341a:1", error)) << error;
    // The module stays loaded while the board count drops to zero: the next open has to look again
    // and not rely on the earlier search.
    Reset(0, nullptr);
    EXPECT_FALSE(bus::OpenCh341a("ch341a", error));
    EXPECT_NE(error.find("no CH341A is attached"), std::string::npos) << error;
}

TEST_F(Ch341aDll, TheProgrammerWritesVerifiesAndReadsBack) {
    StandInBoard* board = Reset(1, "24LC256");
    std::string error;
    auto usb = bus::OpenCh341a("ch341a", error);
    ASSERT_TRUE(usb) << error;
    bus::Ch341aAdapter adapter(std::move(usb));
    ASSERT_TRUE(adapter.SetClock(750'000));
    chip::Programmer programmer(adapter, Chip256(), 0);
    // Neither end falls on a 64-byte page boundary: 16 bytes up to 0x200, 31 full pages, then 48
    // bytes up to 0x9F0.
    const chip::Image image{{0x1F0, RandomBytes(0x800, 11)}};
    chip::WriteReport report;
    const chip::Outcome o = programmer.WriteImage(image, {}, report);
    ASSERT_TRUE(o.Ok()) << static_cast<int>(o.What);
    EXPECT_FALSE(report.Diff);
    // Compared in the chip's own memory, so a fault shared by the adapter's write and read paths
    // can't hide itself.
    EXPECT_TRUE(std::equal(image[0].Bytes.begin(), image[0].Bytes.end(),
                           board->Chip->Memory().begin() + 0x1F0));
    std::vector<std::vector<std::uint8_t>> back;
    ASSERT_TRUE(programmer.ReadImage(chip::Phase::Read, image, back).Ok());
    EXPECT_EQ(back[0], image[0].Bytes);
    EXPECT_EQ(board->Board->ClockHz(), 750'000);
    EXPECT_EQ(board->Board->ProtocolErrors, 0);
}

TEST_F(Ch341aDll, NothingThatFailedIsTakenForSuccess) {
    // Hides chip::Fault inside this test, which is why the expected outcomes are written with
    // their namespace.
    enum class Fault { NoChip, RefusedByte, WriteProtected, Unplugged };
    const struct {
        Fault What;
        chip::Fault Expected;
        bool DifferenceFound;
    } cases[] = {
        {Fault::NoChip, chip::Fault::NoAnswer, false},
        {Fault::RefusedByte, chip::Fault::Refused, false},
        {Fault::WriteProtected, chip::Fault::None, true},
        {Fault::Unplugged, chip::Fault::PortLost, false},
    };
    for (const auto& k : cases) {
        // Each case starts from a new Reset, so no fault setting or written byte carries over from
        // the case before.
        StandInBoard* board = Reset(1, k.What == Fault::NoChip ? nullptr : "24LC256");
        if (board->Chip) {
            board->Chip->Fault.RefuseData = k.What == Fault::RefusedByte;
            board->Chip->Fault.WriteProtected = k.What == Fault::WriteProtected;
        }
        // Set before the open, so packets sent for opening and for the clock count towards the 20
        // too. The eight pages from 0x40 to 0x23F need more than that, and the loss falls inside
        // the write.
        if (k.What == Fault::Unplugged)
            board->Board->UnplugAfterPackets = 20;
        std::string error;
        auto usb = bus::OpenCh341a("ch341a", error);
        ASSERT_TRUE(usb) << error;
        bus::Ch341aAdapter adapter(std::move(usb));
        ASSERT_TRUE(adapter.SetClock(400'000));
        chip::Programmer programmer(adapter, Chip256(), 0);
        const chip::Image image{{0x40, RandomBytes(0x200, 7)}};
        chip::WriteReport report;
        const chip::Outcome o = programmer.WriteImage(image, {}, report);
        EXPECT_EQ(o.What, k.Expected) << static_cast<int>(k.What);
        EXPECT_EQ(report.Diff.has_value(), k.DifferenceFound) << static_cast<int>(k.What);
        // With no chip there is no memory to compare, and an unplugged board may have written some
        // pages first. The other two cases must leave all 0x8000 bytes erased.
        if (board->Chip && k.What != Fault::Unplugged) {
            EXPECT_EQ(board->Chip->Memory(), std::vector<std::uint8_t>(0x8000, 0xFF));
        }
    }
}
