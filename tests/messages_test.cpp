// The chip programmer over an adapter of I2C messages: the same jobs over the bit-banging adapter
// on the simulated serial port and over a second adapter that knows no bus lines at all, a 24xx
// modelled message by message, must leave the same chip contents and report the same faults.
#include "bus/messages.h"
#include "chip/programmer.h"
#include "support/test_data.h"
#include "support/timed_bench.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace testing_support;

namespace {

// A 24xx seen through messages, after the chip table's description of it: the address (and
// with it the block) in the first message, the memory address in the first bytes written, a
// page buffer that rolls over within its page, committed at the end of the transfer (its STOP).
// A write cycle refuses every address of the chip until a polled transfer waits it out; on the
// 24xx1025 and 24xx1026 only the segment being written refuses, and a page sent to the other one
// meanwhile is lost.
class MessageChip : public bus::MessageAdapter {
public:
    explicit MessageChip(const chip::ChipInfo& info)
        : Memory(info.Capacity, 0xFF), Info(info), TwoSegments(info.ReadStaysInBlock) {}

    std::vector<std::uint8_t> Memory;
    bool NoChip = false;
    bool WriteProtected = false; // every data byte refused, as some parts do with WP high
    std::size_t MaxBytes = 1 << 20;
    int LostPages = 0, PolledCycles = 0;

    bus::Abilities Can() const override { return {MaxBytes, 1000, 400000, true}; }
    bus::Result Recover() override { return bus::Result::Done; }
    Levels Lines() override { return {}; }

    bus::TransferResult Transfer(std::span<const bus::Message> messages,
                                 const bus::TransferOptions& options) override {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> page;
        bool inCycle = false;
        std::uint32_t block = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const bus::Message& m = messages[i];
            const std::optional<std::uint32_t> b = BlockOf(m.Address);
            if (b && Cycle && i == 0 && options.PollNs > 0 && (!TwoSegments || *b == *Cycle)) {
                Cycle.reset(); // the polling waits the write cycle out
                ++PolledCycles;
            }
            if (!b || (Cycle && (!TwoSegments || *b == *Cycle)))
                return {bus::Result::AddressNack, i, 0};
            inCycle = Cycle.has_value();
            if (m.Read) {
                for (std::size_t k = 0; k < m.In.size(); ++k) {
                    m.In[k] = inCycle ? 0xFF : Memory[Pointer];
                    Pointer = Info.ReadStaysInBlock
                                  ? (Pointer & ~0xFFFFu) | ((Pointer + 1) & 0xFFFFu)
                                  : (Pointer + 1) % Info.Capacity;
                    if (k + 1 < m.In.size() && options.Stop && options.Stop())
                        return {bus::Result::Stopped, i, k + 1};
                    if ((k + 1) % 256 == 0 && k + 1 < m.In.size() && options.Progress)
                        options.Progress(256);
                }
                continue;
            }
            block = *b;
            const auto n = static_cast<std::size_t>(Info.AddressBytes);
            for (std::size_t k = 0; k < m.Out.size(); ++k) {
                if (k < n) {
                    Pointer = (k == 0 ? 0 : Pointer << 8) | m.Out[k];
                    if (k + 1 == n)
                        Pointer = ((block << (8 * n)) | Pointer) & (Info.Capacity - 1);
                    continue;
                }
                if (WriteProtected)
                    return {bus::Result::DataNack, i, k}; // the page is abandoned
                page.emplace_back(Pointer, m.Out[k]);
                const std::uint32_t base = Pointer & ~(Info.PageSize - 1);
                Pointer = base | ((Pointer + 1) & (Info.PageSize - 1));
            }
        }
        if (!page.empty() && inCycle) {
            ++LostPages;
        } else if (!page.empty()) {
            for (auto [at, value] : page)
                Memory[at] = value;
            Cycle = block;
        }
        return {};
    }

private:
    // The block a 7-bit address reaches on this chip at pins 0, or nothing when it is not ours.
    std::optional<std::uint32_t> BlockOf(std::uint8_t address) const {
        const std::uint8_t places = address & 7;
        if (NoChip || (address & 0x78) != 0x50 || (places & chip::SelectPins(Info)) != 0)
            return std::nullopt;
        std::uint32_t block = 0;
        for (int place = 0, bit = 0; place < 3; ++place)
            if (Info.BlockPins & (1 << place))
                block |= ((places >> place) & 1u) << bit++;
        return block;
    }

    chip::ChipInfo Info;
    bool TwoSegments;
    std::uint32_t Pointer = 0;
    std::optional<std::uint32_t> Cycle; // the block of the write cycle that runs
};

enum class Fault { None, NoChip, DataRefused };

// What a job left: its outcome, what it says it wrote, what it read back, the chip's contents.
struct Result {
    chip::Outcome Outcome;
    std::vector<chip::Range> Written;
    std::optional<chip::Difference> Diff;
    std::vector<std::vector<std::uint8_t>> ReadBack;
    std::vector<std::uint8_t> Memory;
};

// Writes and verifies `image`, then reads it back, with the programmer over `adapter`.
void Job(chip::Programmer& programmer, const chip::Image& image, Result& r) {
    EXPECT_TRUE(programmer.Recover().Ok());
    chip::WriteReport report;
    r.Outcome = programmer.WriteImage(image, {}, report);
    r.Written = programmer.Written();
    r.Diff = report.Diff;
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
        EXPECT_EQ(bench.Chip().PagesLostInWriteCycle, 0);
    }
    EXPECT_TRUE(bench.Programmer().Sda() && bench.Programmer().Scl());
    r.Memory = bench.Chip().Memory();
    return r;
}

Result OverMessages(const chip::ChipInfo& info, Fault fault, const chip::Image& image,
                    std::size_t maxBytes) {
    MessageChip adapter(info);
    adapter.NoChip = fault == Fault::NoChip;
    adapter.WriteProtected = fault == Fault::DataRefused;
    adapter.MaxBytes = maxBytes;
    Result r;
    chip::Programmer programmer(adapter, info, 0);
    Job(programmer, image, r);
    EXPECT_EQ(adapter.LostPages, 0);
    r.Memory = adapter.Memory;
    return r;
}

} // namespace

TEST(MessageAdapter, TheProgrammerLeavesTheSameChipOverMessagesAsOverTheSerialPort) {
    const struct {
        const char* Chip;
        std::uint32_t From, Length;
        Fault What;
        chip::Fault Expected;
        std::uint32_t At;     // where the outcome says it happened
        std::uint8_t Control; // the control byte refused (NoAnswer)
        std::size_t MaxBytes; // the fake adapter's largest message
    } cases[] = {
        {"24LC256", 0x1F0, 1000, Fault::None, chip::Fault::None, 0, 0, 1 << 20},
        {"24LC256", 0x1F0, 1000, Fault::None, chip::Fault::None, 0, 0, 100},
        {"24LC02", 0x05, 200, Fault::None, chip::Fault::None, 0, 0, 1 << 20},
        {"24LC16", 0xF0, 0x300, Fault::None, chip::Fault::None, 0, 0, 1 << 20},
        // Across the 24LC1025's two segments: polled with the control byte of the last page of
        // the first one.
        {"24LC1025", 0xFF00, 0x200, Fault::None, chip::Fault::None, 0, 0, 1 << 20},
        {"24LC1026", 0xFF00, 0x200, Fault::None, chip::Fault::None, 0, 0, 1 << 20},
        {"24LC256", 0x40, 64, Fault::NoChip, chip::Fault::NoAnswer, 0x40, 0xA0, 1 << 20},
        {"24LC1025", 0x10040, 64, Fault::NoChip, chip::Fault::NoAnswer, 0x10040, 0xA8, 1 << 20},
        {"24LC256", 0x40, 64, Fault::DataRefused, chip::Fault::Refused, 0x40, 0, 1 << 20},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Chip) + " at " + std::to_string(k.From) + ", largest message " +
                     std::to_string(k.MaxBytes));
        const auto info = chip::FindChip(k.Chip);
        ASSERT_TRUE(info);
        const chip::Image image = {{k.From, RandomBytes(k.Length, k.From)}};
        const Result serial = OverTheSerialPort(*info, k.What, image);
        const Result messages = OverMessages(*info, k.What, image, k.MaxBytes);

        EXPECT_EQ(serial.Outcome.What, k.Expected);
        EXPECT_EQ(serial.Outcome.Address, k.At);
        EXPECT_EQ(serial.Outcome.Control, k.Control);
        EXPECT_EQ(messages.Outcome.What, serial.Outcome.What);
        EXPECT_EQ(messages.Outcome.Address, serial.Outcome.Address);
        EXPECT_EQ(messages.Outcome.Control, serial.Outcome.Control);
        EXPECT_FALSE(serial.Diff);
        EXPECT_FALSE(messages.Diff);
        EXPECT_TRUE(messages.Memory == serial.Memory);
        ASSERT_EQ(messages.Written.size(), serial.Written.size());
        for (std::size_t i = 0; i < serial.Written.size(); ++i) {
            EXPECT_EQ(messages.Written[i].First, serial.Written[i].First);
            EXPECT_EQ(messages.Written[i].End, serial.Written[i].End);
        }

        std::vector<std::uint8_t> expected(info->Capacity, 0xFF);
        if (k.Expected == chip::Fault::None) {
            std::copy(image[0].Bytes.begin(), image[0].Bytes.end(), expected.begin() + k.From);
            EXPECT_EQ(serial.ReadBack, std::vector<std::vector<std::uint8_t>>{image[0].Bytes});
            EXPECT_EQ(messages.ReadBack, serial.ReadBack);
        }
        EXPECT_TRUE(serial.Memory == expected);
    }
}
