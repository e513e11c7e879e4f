/*
 * Turns the job layer's results into the text the user sees, as sentences for people or as JSON
 * lines for programs. Nothing here prints or keeps state: each function returns strings, and the
 * code that runs a port picks the stream. A successful chip goes through SummaryLine, which builds
 * the sentence for its command and ends it with Timing; chips under --repeat get the shorter
 * ChipLine and a closing RepeatTotals. Success is judged from the exit status passed in, so the
 * text and the program's exit code agree on it.
 */
#include "report.h"

#include "bus/control.h"
#include "cli/progress.h"
#include "cli/run.h"

#include <cstdio>

namespace cli {

using chip::Hex;
using jobs::Bytes;
using jobs::Kind;
using jobs::RangeList;

namespace {

// "'firmware.hex' (Intel HEX)"; standard input or output as "-".
std::string Described(const std::string& file, chip::Format format) {
    return "'" + file + "' (" + chip::FormatName(format) + ")";
}

// " in 1.23 s (26.0 KiB/s), CRC-32 0x12345678"
std::string Timing(const jobs::ChipResult& r, std::uint64_t bytes) {
    char text[64];
    // A time of zero gives a rate of 0 instead of a division by zero. With 32768 bytes in 1.25 s
    // this yields " in 1.25 s (25.6 KiB/s)".
    std::snprintf(text, sizeof text, " in %.2f s (%s)", r.Seconds,
                  Rate(r.Seconds > 0 ? static_cast<double>(bytes) / r.Seconds : 0).c_str());
    return text + (r.Crc ? ", CRC-32 " + chip::CrcText(*r.Crc) : std::string());
}

// Both endings must read on into Timing's " in ...": "verified in 1.25 s", but "not verified, in
// 1.25 s" and "nothing written, in 1.25 s", hence the comma on those two.
std::string WriteSummary(const Options& o, const jobs::ChipResult& r) {
    const bool erase = o.Action == Command::Erase;
    const std::string source = erase ? "" : " from " + Described(o.File, r.Format);
    const std::string name = o.Chip->Name;
    if (r.Changed.empty())
        return "the " + name + " already holds these " + Bytes(r.Bytes) + " at " +
               RangeList(r.ImageRanges) + source + ": nothing written,";
    std::string what = erase ? "erased " + Bytes(r.ChangedBytes) + " of the " + name + " at " +
                                   RangeList(r.Changed) + ", each byte now " + Hex(o.Fill, 2)
                             : "wrote " + Bytes(r.ChangedBytes) + " to the " + name + " at " +
                                   RangeList(r.Changed);
    // Shown only when part of the range was already right, for instance when 64 of 32768 bytes had
    // to change.
    if (r.ChangedBytes != r.Bytes)
        what += " (the pages that differed, of " + Bytes(r.Bytes) + ")";
    return what + source + (o.NoVerify ? ", not verified," : ", verified");
}

// A chip known to carry block bits in the control byte: its pins as --address takes them, and
// the block that place picks.
std::string AnswerLine(const Options& o, int a) {
    const std::string control = " (control byte " +
                                Hex(bus::ControlByte(static_cast<std::uint32_t>(a), false), 2) +
                                ") answers";
    if (!o.Chip || o.Chip->BlockBits == 0)
        return "chip address " + std::to_string(a) + control;
    // Packs the address bits that BlockPins marks into a block number, lowest first; `bit` moves
    // on only at a marked place. With BlockPins 4 and address 5, place 2 alone counts and gives
    // block 1; with BlockPins 3 and address 6, places 0 and 1 give 0 and 1, so block 2.
    int block = 0, bit = 0;
    for (int place = 0; place < 3; ++place)
        if (o.Chip->BlockPins & (1 << place))
            block |= ((a >> place) & 1) << bit++;
    return "the " + o.Chip->Name + " at pins " + std::to_string(a & chip::SelectPins(*o.Chip)) +
           ", block " + std::to_string(block) + control;
}

// The small and the megabit chips use address bits for their blocks, and the 24LC01B..16B
// ignore the rest, so one chip may fill the list.
std::string OneChipNote(const chip::ChipInfo& c) {
    const std::string one = "one " + c.Name + " answers at ";
    const std::string ignoring =
        c.AddressBytes == 1 ? " if it ignores the address pins, as the " + c.Name + "B does"
                            : std::string();
    // Three block bits already account for all eight addresses, so ignored pins could add none.
    if (c.BlockBits == 3)
        return one + "all eight addresses: its control byte carries the block number";
    // One block bit makes 2 addresses, two make 4.
    if (c.BlockBits > 0)
        return one + std::to_string(1 << c.BlockBits) +
               " addresses, since its control byte carries the block number" +
               (ignoring.empty() ? "" : ", and at all eight" + ignoring);
    // No block bits here, and DetectLines then asks only for chips with one address byte, so
    // `ignoring` is never empty at this point.
    return one + "all eight addresses" + ignoring;
}

} // namespace

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A quote or a backslash would end or alter the JSON string, so each gets a backslash
        // before it.
        if (c == '"' || c == '\\') {
            out += '\\';
            // Where char is signed, a byte from 0x80 up is negative; without the cast it would
            // count as a control character and UTF-8 text would be broken up.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ErrorLine(const jobs::Error& error) {
    const bool plain = error.What == Kind::Differs || error.What == Kind::Interrupted;
    return std::string("programator-cli: ") + (plain ? "" : "error: ") + error.Text;
}

std::vector<std::string> DetectLines(const Options& o, const jobs::DetectFound& found) {
    std::vector<std::string> lines;
    if (!found.Adapter.empty()) {
        // Its lines cannot be read back: a stuck bus shows as a failed transfer instead.
        lines = {"adapter: " + found.Adapter};
    } else {
        lines = {bus::Describe(found.Cable) + "; " + chip::ReachText(found.Clock),
                 std::string("SDA ") + (found.SdaHigh ? "high" : "low") + ", SCL " +
                     (found.SclHigh ? "high" : "low")};
    }
    lines.insert(lines.end(), found.Held.begin(), found.Held.end());
    for (int a : found.Answering)
        lines.push_back(AnswerLine(o, a));
    // A single answer needs no explaining. The chip is tested first because detect can run without
    // one.
    if (o.Chip && (o.Chip->AddressBytes == 1 || o.Chip->BlockBits > 0) &&
        found.Answering.size() > 1)
        lines.push_back(OneChipNote(*o.Chip));
    return lines;
}

// Every command but detect reads o.Chip unchecked, so it must be set for them.
std::string SummaryLine(const Options& o, const jobs::ChipResult& r) {
    switch (o.Action) {
    case Command::Detect:
        return {};
    case Command::Read:
        return "read " + Bytes(r.Bytes) + " of the " + o.Chip->Name + " into " +
               Described(o.File, r.Format) + Timing(r, r.Bytes);
    case Command::Verify:
        return "the " + o.Chip->Name + " matches " + Described(o.File, r.Format) + " in all " +
               Bytes(r.Bytes) + "," + Timing(r, r.Bytes);
    case Command::Write:
    case Command::Erase:
        // The rate covers the whole range, not just the changed bytes: 32768 bytes handled in 2 s
        // show as 16.0 KiB/s even if 64 were written.
        return WriteSummary(o, r) + Timing(r, r.Bytes);
    }
    return {};
}

std::string ChipLine(int number, const jobs::ChipResult& r, int status) {
    const bool ok = status == ExitOk;
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", r.Seconds);
    // A chip never reached (a stop while its file kept the job waiting) has no cause to name.
    const std::string failure = r.Untouched && !r.SerialProblem ? "" : r.ResultText();
    std::string line =
        "chip " + std::to_string(number) + ": " + (ok ? std::string("OK") : "FAILED: " + failure);
    // After a failure the line also tells whether the number is spent, since a used one is not
    // handed out again.
    if (r.Serial)
        line += ", serial " + std::to_string(*r.Serial) +
                (ok             ? ""
                 : r.SerialUsed ? " used"
                                : " not used");
    // A failed chip shows no CRC-32 even when the result carries one.
    if (r.Crc && ok)
        line += ", CRC-32 " + chip::CrcText(*r.Crc);
    return line + ", " + time;
}

std::string JsonLine(const std::string& port, const Options& o, const jobs::ChipResult& r,
                     int status) {
    const bool ok = status == ExitOk;
    char time[32];
    std::snprintf(time, sizeof time, "%.2f", r.Seconds);
    std::string line =
        "{\"port\":" + Json(port) + ",\"chip\":" + (o.Chip ? Json(o.Chip->Name) : "null") +
        ",\"command\":" + Json(std::string(CommandName(o.Action))) +
        ",\"status\":" + std::to_string(status) +
        ",\"result\":" + Json(ok ? "OK" : r.ResultText()) +
        ",\"serial\":" + (r.Serial ? std::to_string(*r.Serial) : "null") +
        // Used up: the chip may hold it, and it is never handed out again.
        (o.Serial ? std::string(",\"serial_used\":") + (r.SerialUsed ? "true" : "false")
                  : std::string()) +
        ",\"crc32\":" + (r.Crc && ok ? Json(chip::CrcText(*r.Crc)) : "null") +
        ",\"seconds\":" + time;
    if (o.Action == Command::Detect) {
        line += ",\"answering\":[";
        // Stands in when the result has no detect findings, so that the reference below has a list
        // to bind to and the output is an empty array.
        const std::vector<int> none;
        const auto& answering = r.Detected ? r.Detected->Answering : none;
        for (std::size_t i = 0; i < answering.size(); ++i)
            line += (i ? "," : "") + std::to_string(answering[i]);
        line += "]";
    }
    return line + "}";
}

std::string RepeatTotals(const std::string& port, Command command, int passed, int failed,
                         bool json) {
    if (json)
        return "{\"port\":" + Json(port) + ",\"programmed\":" + std::to_string(passed) +
               ",\"failed\":" + std::to_string(failed) + "}";
    const char* done = command == Command::Verify  ? " verified, "
                       : command == Command::Erase ? " erased, "
                                                   : " programmed, ";
    return std::to_string(passed) + done + std::to_string(failed) + " failed";
}

} // namespace cli
