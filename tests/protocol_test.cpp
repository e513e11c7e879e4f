// programator-cli and the chip library under a strict bus analyser: every command at each speed
// class and on chips of each kind of addressing, and the sessions that end early, held to the
// I2C rules and the 24xx datasheets rather than to what the simulated chip accepts.
#include "chip/programmer.h"
#include "cli/run.h"
#include "image/hexfile.h"
#include "support/protocol_checker.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// One chip on an analysed bus, and the program run on it as a user would.
class Bench {
public:
    Bench(const std::string& chip, std::int32_t hz)
        : Checker(std::make_shared<ProtocolChecker>(chip, hz ? hz : 50000)),
          Name("checked:" + chip + ":" + std::to_string(hz)), Registration(Name, Checker),
          Speed(hz), Dir(fs::temp_directory_path() /
                         ("protocol_test_" + std::to_string(std::random_device()()))) {
        fs::create_directories(Dir);
    }
    ~Bench() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }

    // --speed is left out for 0: the default.
    int Run(std::vector<std::string> args) {
        std::vector<std::string> all = {"--port", Name};
        if (Speed)
            all.insert(all.end(), {"--speed", std::to_string(Speed)});
        all.insert(all.end(), args.begin(), args.end());
        std::ostringstream out;
        Err.str("");
        cli::Console console{out, Err, false};
        return cli::Run(all, console);
    }

    std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes = {}) {
        const std::string path = (Dir / name).string();
        if (!bytes.empty())
            WriteBytes(path, bytes);
        return path;
    }
    std::vector<std::uint8_t> Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Nothing found on the bus, and every session's port given back.
    std::string Clean() const {
        std::string text = Checker->Report();
        if (Checker->Releases != Checker->Sessions || Checker->Sim->Held())
            text += "a session kept its port\n";
        return text;
    }

    std::shared_ptr<ProtocolChecker> Checker;
    std::string Name;
    platform::ScopedVirtualPort Registration;
    std::int32_t Speed;
    fs::path Dir;
    std::ostringstream Err;
};

std::string Text(std::uint32_t n) {
    return std::to_string(n);
}

// Arranges a Ctrl-C at the first line change after which `holds` is true, once.
std::function<void(Bench&)> InterruptWhen(std::function<bool(Bench&)> holds) {
    return [holds](Bench& b) {
        b.Checker->AfterChange = [&b, holds, raised = false]() mutable {
            if (!raised && holds(b)) {
                raised = true;
                std::raise(SIGINT);
            }
        };
    };
}

} // namespace

TEST(Protocol, EveryCommandKeepsTheBusRulesAtEachSpeedOnEachChip) {
    for (const char* chip : {"24LC01", "24LC02", "24LC16", "24LC32", "24LC256", "24LC512"}) {
        for (std::int32_t hz : {1000, 0, 100000, 100001, 400000}) {
            SCOPED_TRACE(
                std::string(chip) + " at " +
                (hz ? Text(static_cast<std::uint32_t>(hz)) : std::string("the default speed")));
            Bench b(chip, hz);
            const ChipShape shape = ShapeOf(chip);
            const std::uint32_t page = shape.PageSize;
            std::vector<std::uint8_t> memory(shape.Capacity, 0xFF);
            // Two pages and a bit, from three bytes before a page's end at the middle of the
            // chip: on the 24LC16 that is a block boundary too.
            const std::uint32_t offset = shape.Capacity / 2 - page - 3, length = 2 * page + 6;
            auto data = RandomBytes(length, shape.Capacity + page);
            auto put = [&](std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
                std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
            };

            EXPECT_EQ(b.Run({"--chip", chip, "detect"}), cli::ExitOk) << b.Err.str();
            const std::string image = b.File("image.bin", data);
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "write", image}),
                      cli::ExitOk)
                << b.Err.str();
            put(offset, data);
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "verify", image}),
                      cli::ExitOk)
                << b.Err.str();
            const std::string copy = b.File("copy.bin");
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "--length", Text(length),
                             "read", copy}),
                      cli::ExitOk)
                << b.Err.str();
            EXPECT_EQ(b.Contents(copy), data);
            data[page + 1] ^= 0x81;
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "--only-changed", "write",
                             b.File("changed.bin", data)}),
                      cli::ExitOk)
                << b.Err.str();
            put(offset, data);
            const std::vector<std::uint8_t> tail = {0x12, 0x00, 0xFE};
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(shape.Capacity - 3), "--byte-write",
                             "--no-verify", "write", b.File("tail.bin", tail)}),
                      cli::ExitOk)
                << b.Err.str();
            put(shape.Capacity - 3, tail);
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset + 5), "--length", Text(page),
                             "--fill", "0x5A", "erase"}),
                      cli::ExitOk)
                << b.Err.str();
            put(offset + 5, std::vector<std::uint8_t>(page, 0x5A));
            if (hz == 0) { // the whole chip, once per chip
                b.Checker->CoarseTiming(true);
                EXPECT_EQ(b.Run({"--chip", chip, "read", copy}), cli::ExitOk) << b.Err.str();
                EXPECT_EQ(b.Contents(copy), memory);
            }
            EXPECT_EQ(b.Checker->Chip().Memory(), memory);
            EXPECT_GT(b.Checker->PageWrites, 0);
            EXPECT_GT(b.Checker->Polls, 0);
            EXPECT_EQ(b.Clean(), "");
        }
    }
}

TEST(Protocol, SessionsThatEndEarlyLeaveTheBusIdleAndThePortFree) {
    const struct {
        const char* what;
        const char* chip;
        std::int32_t hz;
        std::function<void(Bench&)> arrange;
        std::vector<std::string> args; // FILE is a 300-byte image
        int exit;
    } cases[] = {
        {"no chip",
         "24LC256",
         100000,
         [](Bench& b) { b.Checker->Sim->Fault.NoChip = true; },
         {"write", "FILE"},
         cli::ExitNoChip},
        {"a chip that refuses data",
         "24LC32",
         400000,
         [](Bench& b) { b.Checker->Chip().Fault.RefuseData = true; },
         {"write", "FILE"},
         cli::ExitNoChip},
        {"a write-protected chip",
         "24LC16",
         100001,
         [](Bench& b) { b.Checker->Chip().Fault.WriteProtected = true; },
         {"write", "FILE"},
         cli::ExitDiffers},
        {"a slave that holds SDA for five clocks",
         "24LC02",
         1000,
         [](Bench& b) { b.Checker->Sim->Fault.SlaveHoldsSdaForClocks = 5; },
         {"--length", "16", "read", "OUT"},
         cli::ExitOk},
        {"SDA shorted",
         "24LC512",
         50000,
         [](Bench& b) { b.Checker->Sim->Fault.SdaStuckLow = true; },
         {"read", "OUT"},
         cli::ExitBus},
        {"Ctrl-C during page writes",
         "24LC256",
         100000,
         InterruptWhen([](Bench& b) { return b.Checker->Chip().WriteCycles == 2; }),
         {"write", "FILE"},
         cli::ExitInterrupted},
        {"Ctrl-C during byte writes without a verify",
         "24LC01",
         400000,
         InterruptWhen([](Bench& b) { return b.Checker->Chip().WriteCycles == 5; }),
         {"--byte-write", "--no-verify", "--length", "20", "write", "FILE"},
         cli::ExitInterrupted},
        {"Ctrl-C during a read",
         "24LC512",
         1000,
         InterruptWhen([](Bench& b) { return b.Checker->Reads == 1; }),
         {"read", "OUT"},
         cli::ExitInterrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(c.chip, c.hz);
        const std::string image = b.File("image.bin", RandomBytes(300, 7));
        c.arrange(b);
        std::vector<std::string> args = {"--chip", c.chip};
        for (const auto& a : c.args)
            args.push_back(a == "FILE" ? image : a == "OUT" ? b.File("out.bin") : a);
        EXPECT_EQ(b.Run(args), c.exit) << b.Err.str();
        b.Checker->AfterChange = nullptr;
        EXPECT_EQ(b.Clean(), "");
    }
}

// Serial calls that take a while to move their line, as real ones do, and never the same
// while: no phase may come out shorter than its minimum.
TEST(Protocol, SlowSerialCallsCutNoPhaseShort) {
    for (std::int32_t hz : {100000, 400000}) {
        SCOPED_TRACE(hz);
        Bench b("24LC32", hz);
        std::mt19937 random(5);
        b.Checker->CallTime = [&random] { return static_cast<std::int64_t>(random() % 4000); };
        const auto data = RandomBytes(100, 3);
        EXPECT_EQ(b.Run({"--chip", "24LC32", "--offset", "20", "write", b.File("a.bin", data)}),
                  cli::ExitOk)
            << b.Err.str();
        EXPECT_EQ(b.Clean(), "");
    }
}

// The chip library itself, on the chips whose control byte carries part of the address.
TEST(Protocol, BlockBitsOnTheSmallChips) {
    for (const char* name : {"24LC04", "24LC08", "24LC16"}) {
        SCOPED_TRACE(name);
        Bench b(name, 400000);
        const auto info = chip::FindChip(name);
        ASSERT_TRUE(info);
        const std::uint32_t from = info->Capacity - 256 - 20; // across the last block boundary
        const auto data = RandomBytes(40, from);
        std::vector<std::uint8_t> back(40);
        {
            chip::TFastMaster master;
            master.PortName = b.Name;
            master.SetFrequency(400000);
            master.OpenTimed();
            ASSERT_TRUE(master.Connected);
            chip::Programmer programmer(master, *info, 0);
            EXPECT_TRUE(programmer.Recover().Ok());
            EXPECT_TRUE(programmer.Write(from, data, false).Ok());
            EXPECT_TRUE(programmer.Read(from, back).Ok());
            EXPECT_TRUE(programmer.WaitReady().Ok());
        }
        EXPECT_EQ(back, data);
        EXPECT_TRUE(
            std::equal(data.begin(), data.end(), b.Checker->Chip().Memory().begin() + from));
        EXPECT_EQ(b.Clean(), "");
    }
}

// The parts beyond the 24LC01..512 (16 bytes, and the megabit ones with the address's top bits
// in the control byte), end to end through the program: every command, pages written on both
// sides of every page boundary (and so of every block boundary), reads across the blocks.
TEST(Protocol, TheWholeFamilyEndToEnd) {
    for (const char* chip : {"24LC00", "24LC1025", "24LC1026", "AT24CM01", "AT24CM02"}) {
        for (std::int32_t hz : {0, 400000}) {
            SCOPED_TRACE(std::string(chip) + " at " + Text(static_cast<std::uint32_t>(hz)));
            Bench b(chip, hz);
            b.Checker->CoarseTiming(hz == 0);
            const ChipShape shape = ShapeOf(chip);
            const std::uint32_t page = shape.PageSize;
            std::vector<std::uint8_t> memory(shape.Capacity, 0xFF);
            auto put = [&](std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
                std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
            };
            EXPECT_EQ(b.Run({"--chip", chip, "detect"}), cli::ExitOk) << b.Err.str();

            // Three bytes before the middle, which is a block boundary on the megabit parts.
            const std::uint32_t middle = shape.Capacity / 2;
            const std::uint32_t offset = middle - std::min(middle, page + 3);
            const std::uint32_t length = std::min(2 * page + 6, shape.Capacity - offset);
            auto data = RandomBytes(length, shape.Capacity);
            const std::string image = b.File("image.bin", data);
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "write", image}),
                      cli::ExitOk)
                << b.Err.str();
            put(offset, data);
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "verify", image}),
                      cli::ExitOk)
                << b.Err.str();
            data[length / 2] ^= 0x18;
            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(offset), "--only-changed", "write",
                             b.File("changed.bin", data)}),
                      cli::ExitOk)
                << b.Err.str();
            put(offset, data);

            // Two bytes on each side of every page boundary (the whole chip where pages are
            // that small), in one Intel HEX file, at the default speed.
            std::string hex;
            const std::string eof = ":00000001FF\n";
            auto add = [&](std::uint32_t from, std::uint32_t count) {
                const auto bytes = RandomBytes(count, from);
                put(from, bytes);
                std::string part = chip::FormatIntelHex(from, bytes);
                hex += part.substr(0, part.size() - eof.size());
            };
            if (hz == 0) {
                if (page < 4)
                    add(0, shape.Capacity);
                for (std::uint32_t at = page; page >= 4 && at < shape.Capacity; at += page)
                    add(at - 2, 4);
                const std::string boundaries = b.File("boundaries.hex");
                std::ofstream(boundaries) << hex << eof;
                EXPECT_EQ(b.Run({"--chip", chip, "write", boundaries}), cli::ExitOk) << b.Err.str();
            }

            EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(shape.Capacity - 3), "--byte-write",
                             "--no-verify", "erase", "--fill", "0x00"}),
                      cli::ExitOk)
                << b.Err.str();
            put(shape.Capacity - 3, {0, 0, 0});
            // A read across every block boundary, each addressed afresh.
            for (std::uint32_t block = 65536; block < shape.Capacity; block += 65536) {
                const std::string copy = b.File("copy.bin");
                EXPECT_EQ(b.Run({"--chip", chip, "--offset", Text(block - 300), "--length", "600",
                                 "read", copy}),
                          cli::ExitOk)
                    << b.Err.str();
                EXPECT_TRUE(std::equal(memory.begin() + block - 300, memory.begin() + block + 300,
                                       b.Contents(copy).begin()));
            }
            EXPECT_EQ(b.Checker->Chip().Memory(), memory);
            EXPECT_EQ(b.Clean(), "");
        }
    }
}
