// Programming for a production line, the library's parts: CRC-32, the serial number's layouts,
// the counter file (also under threads that race for numbers), the CSV log and the repeat loop.
#include "production/production.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace chip;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Crc32, TheCheckValueAndAContinuedCrcIsTheWholeOnes) {
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32({}), 0u);
    EXPECT_EQ(Crc32(Bytes("56789"), Crc32(Bytes("1234"))), 0xCBF43926u);
    EXPECT_EQ(CrcText(0x0000ABCD), "0x0000ABCD");
}

TEST(SerialNumber, EachLayoutAndANumberThatDoesNotFitIsRefused) {
    using F = SerialFormat;
    const struct {
        int Length;
        F Format;
        std::uint64_t Number;
        std::optional<std::vector<std::uint8_t>> Bytes;
    } cases[] = {
        {4, F::BigEndian, 0x01020304, {{1, 2, 3, 4}}},
        {4, F::LittleEndian, 0x01020304, {{4, 3, 2, 1}}},
        {2, F::BigEndian, 65535, {{0xFF, 0xFF}}},
        {2, F::BigEndian, 65536, std::nullopt},
        {1, F::LittleEndian, 256, std::nullopt},
        {8, F::BigEndian, ~std::uint64_t{0}, std::vector<std::uint8_t>(8, 0xFF)},
        {8, F::LittleEndian, 1, {{1, 0, 0, 0, 0, 0, 0, 0}}},
        {3, F::Bcd, 12345, {{0x01, 0x23, 0x45}}},
        {2, F::Bcd, 9999, {{0x99, 0x99}}},
        {2, F::Bcd, 10000, std::nullopt},
        {6, F::Ascii, 1019, {{'0', '0', '1', '0', '1', '9'}}},
        {3, F::Ascii, 999, {{'9', '9', '9'}}},
        {3, F::Ascii, 1000, std::nullopt},
        {8, F::Bcd, 9999999999999999ull, std::vector<std::uint8_t>(8, 0x99)},
    };
    for (const auto& c : cases) {
        const SerialField field{0, c.Length, c.Format};
        EXPECT_EQ(EncodeSerial(field, c.Number), c.Bytes)
            << c.Length << " " << static_cast<int>(c.Format) << " " << c.Number;
        EXPECT_EQ(c.Number <= LargestSerial(field), c.Bytes.has_value()) << c.Number;
    }
}

TEST(SerialNumber, TheFieldIsAddressLengthAndFormatWithinTheChip) {
    SerialField f;
    ASSERT_FALSE(ParseSerialField("0x7FF0:8:ascii", 32768, f));
    EXPECT_EQ(f.Address, 0x7FF0u);
    EXPECT_EQ(f.Length, 8);
    EXPECT_EQ(f.Format, SerialFormat::Ascii);
    ASSERT_FALSE(ParseSerialField("16:4", 32768, f));
    EXPECT_EQ(f.Format, SerialFormat::BigEndian);
    ASSERT_FALSE(ParseSerialField("0:2:le", 16, f));
    EXPECT_EQ(f.Format, SerialFormat::LittleEndian);
    const std::pair<const char*, const char*> bad[] = {
        {"16", "is not ADDR:LEN[:FORMAT]"},
        {"x:4", "the address 'x' is not a number"},
        {"0:0", "the length '0' is not a number of bytes from 1 to 8"},
        {"0:9", "from 1 to 8"},
        {"0x7FFE:4", "4 bytes from 32766 run past the chip's end (32768 bytes)"},
        {"0:4:hex", "the format 'hex' is none of be, le, bcd and ascii"},
    };
    for (auto [text, why] : bad) {
        const auto problem = ParseSerialField(text, 32768, f);
        ASSERT_TRUE(problem) << text;
        EXPECT_NE(problem->find(why), std::string::npos) << *problem;
    }
}

TEST(SerialCounter, MovesOnOnlyForAVerifiedChipAndAFailedOneGivesItsNumberBack) {
    testing_support::TempFolder dir("production_test");
    const auto path = std::filesystem::path(dir.Path("serial.txt"));
    SerialCounter counter(path);
    std::uint64_t n = 0;
    EXPECT_TRUE(counter.Take(n)); // no file yet: a reason, no number
    std::ofstream(path) << "1000\n";
    ASSERT_FALSE(counter.Take(n));
    EXPECT_EQ(n, 1000u);
    std::uint64_t m = 0;
    ASSERT_FALSE(counter.Take(m));
    EXPECT_EQ(m, 1001u);
    EXPECT_EQ(counter.Next(), 1002u); // the first line is the number the next chip gets
    EXPECT_EQ(Contents(path), "1002\nin-use 1000\nin-use 1001\n");
    ASSERT_FALSE(counter.Release(n)); // the chip with 1000 failed
    ASSERT_FALSE(counter.Done(m));    // 1001 verified, out of turn
    EXPECT_EQ(counter.Next(), 1000u);
    std::uint64_t again = 0;
    ASSERT_FALSE(counter.Take(again));
    EXPECT_EQ(again, 1000u); // the failed chip's number goes to the next chip
    ASSERT_FALSE(counter.Done(again));
    EXPECT_EQ(counter.Next(), 1002u);
    EXPECT_EQ(Contents(path), "1002\n");
    // Nothing of the replacement is left beside it; the lock file stays.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Name()))
        EXPECT_TRUE(entry.path() == path || entry.path().string() == path.string() + ".lock")
            << entry.path();

    std::ofstream(path) << "ten\n";
    const auto problem = counter.Take(n);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("line 1: 'ten' is not the next serial number"), std::string::npos);
}

// A program killed while its chip was programmed leaves its number "in-use" for good: the file
// moves on past it (a gap, never a duplicate) instead of keeping a "done" line per later chip.
TEST(SerialCounter, AKilledRunsNumberStaysAGapAndTheFileKeepsItsSize) {
    testing_support::TempFolder dir("production_test");
    const auto path = std::filesystem::path(dir.Path("serial.txt"));
    // As an older program left it after a killed run and two chips.
    std::ofstream(path) << "7000\nin-use 7000\ndone 7001\ndone 7002\n";
    SerialCounter counter(path);
    for (std::uint64_t expected = 7003; expected < 7013; ++expected) {
        std::uint64_t n = 0;
        ASSERT_FALSE(counter.Take(n));
        EXPECT_EQ(n, expected);
        ASSERT_FALSE(counter.Done(n));
        EXPECT_EQ(Contents(path), std::to_string(expected + 1) + "\nin-use 7000\n");
    }
    // Two chips at once, the earlier one failing after the later verified: its number is the
    // next chip's again.
    std::uint64_t a = 0, b = 0, c = 0;
    ASSERT_FALSE(counter.Take(a));
    ASSERT_FALSE(counter.Take(b));
    ASSERT_FALSE(counter.Done(b));
    EXPECT_EQ(Contents(path), "7015\nin-use 7000\nin-use 7013\n");
    ASSERT_FALSE(counter.Release(a));
    EXPECT_EQ(Contents(path), "7013\nin-use 7000\ndone 7014\n");
    ASSERT_FALSE(counter.Take(c));
    EXPECT_EQ(c, 7013u);
    ASSERT_FALSE(counter.Done(c));
    EXPECT_EQ(Contents(path), "7015\nin-use 7000\n");
    // The first line moved far on by hand while a chip was programmed: its number is a gap.
    ASSERT_FALSE(counter.Take(a));
    std::ofstream(path) << "90000\nin-use 7000\nin-use 7015\n";
    ASSERT_FALSE(counter.Release(a));
    EXPECT_EQ(Contents(path), "90000\nin-use 7000\n");
}

TEST(SerialCounter, ThreadsRacingForNumbersNeverGetOneTwiceAndFailuresLeaveNoGap) {
    testing_support::TempFolder dir("production_test");
    const auto path = std::filesystem::path(dir.Path("serial.txt"));
    std::ofstream(path) << "1000\n";
    constexpr int threads = 6, chips = 25;
    std::vector<std::vector<std::uint64_t>> verified(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            SerialCounter counter(path); // each its own object, as two programs would have
            for (int i = 0; i < chips; ++i) {
                std::uint64_t n = 0;
                if (counter.Take(n))
                    return;
                if ((i + t) % 4 == 3) { // every fourth chip fails
                    counter.Release(n);
                    continue;
                }
                if (!counter.Done(n))
                    verified[static_cast<std::size_t>(t)].push_back(n);
            }
        });
    for (auto& w : workers)
        w.join();
    std::vector<std::uint64_t> all;
    for (const auto& v : verified)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number twice";
    // Every number from 1000 on went to exactly one verified chip.
    EXPECT_EQ(all.front(), 1000u);
    EXPECT_EQ(all.back(), 1000u + all.size() - 1);
    EXPECT_EQ(SerialCounter(path).Next(), 1000u + all.size());
    EXPECT_EQ(Contents(path), std::to_string(1000u + all.size()) + "\n");
}

TEST(SerialSequence, TheSameRulesInMemory) {
    SerialSequence s(7);
    const auto a = s.Take(), b = s.Take();
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 8u);
    s.Release(*a);
    EXPECT_EQ(s.Take(), 7u);
    // A number above the field's largest is not taken; the largest of all is the last.
    EXPECT_EQ(s.Take(8), std::nullopt);
    EXPECT_EQ(s.Peek(), 9u);
    SerialSequence top(~std::uint64_t{0});
    const auto last = top.Take();
    ASSERT_EQ(last, ~std::uint64_t{0});
    top.Done(*last);
    EXPECT_EQ(top.Peek(), std::nullopt);
    EXPECT_EQ(top.Take(), std::nullopt);
}

// At the top of the range nothing wraps to 0, a number too large for its field is not taken and
// leaves the file byte for byte as it was, and a folder is named as one.
TEST(SerialCounter, TheLargestNumberIsTheLastAndARefusalLeavesTheFileAlone) {
    testing_support::TempFolder dir("production_test");
    const auto path = std::filesystem::path(dir.Path("serial.txt"));
    SerialCounter counter(path);
    std::ofstream(path, std::ios::binary) << "18446744073709551615\r\n";
    std::uint64_t n = 0;
    ASSERT_FALSE(counter.Take(n));
    EXPECT_EQ(n, ~std::uint64_t{0});
    ASSERT_FALSE(counter.Done(n));
    EXPECT_EQ(Contents(path), "18446744073709551615\ndone 18446744073709551615\n");
    std::optional<std::uint64_t> next = 0;
    EXPECT_FALSE(counter.Peek(next));
    EXPECT_EQ(next, std::nullopt);
    const auto none = counter.Take(n);
    ASSERT_TRUE(none);
    EXPECT_NE(none->find("no serial number left"), std::string::npos) << *none;
    EXPECT_EQ(Contents(path), "18446744073709551615\ndone 18446744073709551615\n");

    std::ofstream(path, std::ios::binary) << "256\r\nin-use 3\r\n";
    EXPECT_TRUE(counter.Take(n, 255));
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(Contents(path), "256\r\nin-use 3\r\n");

    const auto folder = std::filesystem::path(dir.Path("ctrdir"));
    std::filesystem::create_directory(folder);
    const auto problem = SerialCounter(folder).Take(n);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("is a folder, not a file"), std::string::npos) << *problem;
}

TEST(CsvLog, AHeaderOnceThenOneLinePerChipQuotedWhereNeeded) {
    testing_support::TempFolder dir("production_test");
    const auto path = std::filesystem::path(dir.Path("log.csv"));
    CsvLog log(path);
    LogEntry e;
    e.Time = std::chrono::system_clock::from_time_t(1798172268); // 2026-12-25T04:17:48Z
    e.Port = "sim:24LC256:a.bin";
    e.Chip = "24LC256";
    e.Command = "write";
    e.Serial = 1000;
    e.Crc = 0xCBF43926;
    e.Result = "OK";
    e.Seconds = 1.234;
    ASSERT_FALSE(log.Append(e));
    e.Serial.reset();
    e.Crc.reset();
    e.Result = "the 24LC256 refused the byte for 0x0040, \"twice\"";
    ASSERT_FALSE(log.Append(e));
    e.SerialUsed = true;
    e.Serial = 1001;
    ASSERT_FALSE(log.Append(e));
    e.SerialUsed = false;
    ASSERT_FALSE(log.Append(e));
    EXPECT_EQ(Contents(path),
              "time,port,chip,command,serial,crc32,result,seconds,serial_used\n"
              "2026-12-25T04:17:48Z,sim:24LC256:a.bin,24LC256,write,1000,0xCBF43926,OK,1.23,\n"
              "2026-12-25T04:17:48Z,sim:24LC256:a.bin,24LC256,write,,,\"the 24LC256 refused the "
              "byte for 0x0040, \"\"twice\"\"\",1.23,\n"
              "2026-12-25T04:17:48Z,sim:24LC256:a.bin,24LC256,write,1001,,\"the 24LC256 refused "
              "the byte for 0x0040, \"\"twice\"\"\",1.23,true\n"
              "2026-12-25T04:17:48Z,sim:24LC256:a.bin,24LC256,write,1001,,\"the 24LC256 refused "
              "the byte for 0x0040, \"\"twice\"\"\",1.23,false\n");
    // A log begun before the column serial_used keeps its columns.
    const auto old = std::filesystem::path(dir.Path("old.csv"));
    std::ofstream(old, std::ios::binary) << CsvLog::FirstHeader();
    CsvLog older(old);
    ASSERT_FALSE(older.Check());
    ASSERT_FALSE(older.Append(e));
    EXPECT_EQ(Contents(old),
              std::string(CsvLog::FirstHeader()) +
                  "2026-12-25T04:17:48Z,sim:24LC256:a.bin,24LC256,write,1001,,"
                  "\"the 24LC256 refused the byte for 0x0040, \"\"twice\"\"\",1.23\n");
}

TEST(RepeatLoop, ChipAfterChipUntilStoppedCountingEach) {
    // A socket that is empty for two probes, holds a chip for three, and so on; every third
    // chip fails; the user stops after the seventh.
    int probe = 0, chips = 0;
    bool present = false, stop = false;
    std::vector<std::string> events;
    RepeatHooks hooks;
    hooks.Present = [&] { return present; };
    hooks.Pause = [&] {
        if (++probe % 3 == 0)
            present = !present;
        return true;
    };
    hooks.StopRequested = [&] { return stop; };
    hooks.Program = [&] {
        ++chips;
        events.push_back("chip " + std::to_string(chips));
        if (chips == 7)
            stop = true;
        return ChipResult{chips % 3 != 0, false};
    };
    hooks.Waiting = [&](bool forChip) { events.push_back(forChip ? "insert" : "remove"); };
    const RepeatSummary s = RunRepeat(hooks);
    EXPECT_EQ(s.Programmed, 5);
    EXPECT_EQ(s.Failed, 2);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "insert");
    EXPECT_EQ(events[1], "chip 1");
    EXPECT_EQ(events[2], "remove");
    EXPECT_EQ(events[3], "insert");
    EXPECT_EQ(events.back(), "chip 7");

    // A chip whose fault ends the run (the port itself) ends it at once.
    present = true;
    stop = false;
    hooks.Program = [] { return ChipResult{false, true}; };
    const RepeatSummary once = RunRepeat(hooks);
    EXPECT_EQ(once.Failed, 1);
    EXPECT_EQ(once.Programmed, 0);
}

TEST(RunOnEachPort, EachPortItsOwnThreadAndItsStatusInOrder) {
    const std::vector<std::string> ports = {"a", "b", "c", "d"};
    std::mutex m;
    std::set<std::thread::id> ids;
    const auto codes = RunOnEachPort(ports, [&](std::size_t i) {
        std::lock_guard g(m);
        ids.insert(std::this_thread::get_id());
        return static_cast<int>(i) * 2;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(ids.size(), 4u);
}
