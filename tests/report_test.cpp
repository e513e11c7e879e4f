// The command line's reporters on their own, from results made by hand: the summary, the chip's
// line of --repeat, the JSON line and the error lines say what the result holds.
#include "cli/report.h"
#include "cli/run.h"

#include <gtest/gtest.h>

using jobs::Kind;

namespace {

cli::Options WriteOptions() {
    cli::Options o;
    o.Action = cli::Command::Write;
    o.Chip = chip::FindChip("24LC256");
    o.File = "a.bin";
    o.Port = "sim";
    o.Ports = {"sim"};
    return o;
}

// A write of 300 bytes at 0x0040 of which the pages that differed, 64 bytes, were written.
jobs::ChipResult PartlyWritten() {
    jobs::ChipResult r;
    r.Bytes = 300;
    r.ImageRanges = {{0x40, 0x40 + 300}};
    r.Changed = {{0x80, 0xC0}};
    r.ChangedBytes = 64;
    r.Written = r.Changed;
    r.Seconds = 2;
    r.Crc = 0x1A2B3C4D;
    return r;
}

TEST(Reporters, TheSummarySaysWhatWasWrittenInWhatTimeWithItsCrc) {
    const cli::Options o = WriteOptions();
    EXPECT_EQ(cli::SummaryLine(o, PartlyWritten()),
              "wrote 64 bytes to the 24LC256 at 0x0080..0x00BF (the pages that differed, of 300 "
              "bytes) from 'a.bin' (raw bytes), verified in 2.00 s (150 B/s), CRC-32 0x1A2B3C4D");
    jobs::ChipResult none = PartlyWritten();
    none.Changed.clear();
    none.ChangedBytes = 0;
    EXPECT_EQ(cli::SummaryLine(o, none),
              "the 24LC256 already holds these 300 bytes at 0x0040..0x016B from 'a.bin' (raw "
              "bytes): nothing written, in 2.00 s (150 B/s), CRC-32 0x1A2B3C4D");
    cli::Options detect = o;
    detect.Action = cli::Command::Detect;
    EXPECT_EQ(cli::SummaryLine(detect, none), "");
}

// A failed chip: the cause in the JSON line and the chip's line, no CRC-32, and the serial
// number as the books left it; an OK chip's line carries the CRC-32 instead.
TEST(Reporters, TheChipLineAndTheJsonLineCarryTheResult) {
    cli::Options o = WriteOptions();
    o.Serial = chip::SerialField{0x10, 2, chip::SerialFormat::BigEndian};
    jobs::ChipResult failed = PartlyWritten();
    failed.Cause = {Kind::NoChip, "the 24LC256 refused the \"byte\""};
    failed.Serial = 1000;
    failed.SerialUsed = true;
    const int status = platform::ExitStatus(failed.Outcome());
    EXPECT_EQ(cli::ChipLine(3, failed, status),
              "chip 3: FAILED: the 24LC256 refused the \"byte\", serial 1000 used, 2.00 s");
    EXPECT_EQ(cli::JsonLine("sim", o, failed, status),
              "{\"port\":\"sim\",\"chip\":\"24LC256\",\"command\":\"write\",\"status\":4,"
              "\"result\":\"the 24LC256 refused the \\\"byte\\\"\",\"serial\":1000,"
              "\"serial_used\":true,\"crc32\":null,\"seconds\":2.00}");
    jobs::ChipResult ok = PartlyWritten();
    ok.Serial = 1001;
    ok.SerialUsed = true;
    EXPECT_EQ(cli::ChipLine(4, ok, cli::ExitOk),
              "chip 4: OK, serial 1001, CRC-32 0x1A2B3C4D, 2.00 s");
    // The number that could not be marked used up is the chip's failure, whatever else it did.
    ok.SerialProblem = {Kind::File, "the chip verified with serial number 1001, but no"};
    EXPECT_EQ(ok.Outcome(), Kind::File);
    EXPECT_EQ(cli::ChipLine(4, ok, platform::ExitStatus(ok.Outcome())),
              "chip 4: FAILED: the chip verified with serial number 1001, but no, serial 1001 "
              "used, 2.00 s");
}

TEST(Reporters, ErrorLinesNameTheirKind) {
    EXPECT_EQ(cli::ErrorLine({Kind::Port, "cannot open port 'x'"}),
              "programator-cli: error: cannot open port 'x'");
    EXPECT_EQ(cli::ErrorLine({Kind::Differs, "verify failed at 0x0003"}),
              "programator-cli: verify failed at 0x0003");
    EXPECT_EQ(cli::ErrorLine({Kind::Interrupted, "interrupted: nothing was written"}),
              "programator-cli: interrupted: nothing was written");
    // Each command's own word; the JSON keeps one key for all of them.
    EXPECT_EQ(cli::RepeatTotals("sim", cli::Command::Write, 3, 1, false), "3 programmed, 1 failed");
    EXPECT_EQ(cli::RepeatTotals("sim", cli::Command::Verify, 3, 1, false), "3 verified, 1 failed");
    EXPECT_EQ(cli::RepeatTotals("sim", cli::Command::Erase, 0, 2, false), "0 erased, 2 failed");
    EXPECT_EQ(cli::RepeatTotals("sim", cli::Command::Verify, 3, 1, true),
              "{\"port\":\"sim\",\"programmed\":3,\"failed\":1}");
}

TEST(Reporters, DetectLinesNameABlockChipsPinsAndBlock) {
    cli::Options o = WriteOptions();
    o.Action = cli::Command::Detect;
    o.Chip = chip::FindChip("24LC1025");
    jobs::DetectFound found;
    found.Clock = {1000, 1000};
    found.SdaHigh = true;
    found.SclHigh = true;
    found.Answering = {0, 4};
    const auto lines = cli::DetectLines(o, found);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "SDA high, SCL high");
    EXPECT_EQ(lines[2], "the 24LC1025 at pins 0, block 0 (control byte 0xA0) answers");
    EXPECT_EQ(lines[3], "the 24LC1025 at pins 0, block 1 (control byte 0xA8) answers");
    EXPECT_NE(lines[4].find("one 24LC1025 answers at 2 addresses"), std::string::npos) << lines[4];
}

} // namespace
