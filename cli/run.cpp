#include "run.h"

#include "bus/adapter.h"
#include "bus/control.h"
#include "chip/hexfile.h"
#include "chip/image.h"
#include "chip/image_files.h"
#include "chip/production.h"
#include "chip/programmer.h"
#include "chip/srecord.h"
#include "cli/multiport.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "platform/console.h"
#include "platform/serial_device.h"
#include "platform/termination.h"
#include "sim/simulated_programmer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace cli {

namespace {

using chip::Hex;

// The CRC-32 of an image's bytes, its segments one after the other.
std::uint32_t ImageCrc(const chip::Image& image) {
    std::uint32_t crc = 0;
    for (const auto& segment : image)
        crc = chip::Crc32(segment.Bytes, crc);
    return crc;
}

// "1 byte", "2 bytes".
std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// "0x0040..0x007F, 0x7FC0..0x7FFF": the first four ranges, and how many more.
std::string RangeList(const std::vector<chip::Range>& ranges) {
    std::string text;
    for (std::size_t i = 0; i < ranges.size() && i < 4; ++i)
        text += (i ? ", " : "") + Hex(ranges[i].First) + ".." + Hex(ranges[i].End - 1);
    if (ranges.size() > 4)
        text += " and " + std::to_string(ranges.size() - 4) + " more";
    return text;
}

std::string Ranges(const std::vector<chip::Range>& ranges) {
    std::uint64_t bytes = 0;
    for (const auto& r : ranges)
        bytes += r.End - r.First;
    return RangeList(ranges) + " (" + Bytes(bytes) + ")";
}

std::vector<chip::Range> RangesOf(const chip::Image& image) {
    std::vector<chip::Range> ranges;
    for (const auto& segment : image)
        if (!segment.Bytes.empty())
            ranges.push_back({segment.Address, segment.End()});
    return ranges;
}

// "'firmware.hex' (Intel HEX)"; standard input or output as "-".
std::string Described(const std::string& file, chip::Format format) {
    return "'" + file + "' (" + chip::FormatName(format) + ")";
}

// Of two exit statuses, the one that says more is wrong: a stop signal, a bus fault, a file
// error, a chip that does not answer, a verify that found differences, in that order.
int MostSerious(int a, int b) {
    auto rank = [](int code) {
        switch (code) {
        case ExitOk:
            return 0;
        case ExitUsage:
            return 1;
        case ExitDiffers:
            return 2;
        case ExitNoChip:
            return 3;
        case ExitFile:
            return 4;
        case ExitBus:
            return 5;
        default:
            return 6;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

// "text" as a JSON string.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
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

// The image of write and verify, read once before any port opens: every port and every chip
// of the run gets these bytes (standard input can be read only once).
struct Input {
    chip::Image Image;
    chip::Format Format = chip::Format::Raw;
    std::optional<std::string> Error; // why the file cannot be had
    bool Waited = false;              // a stop came while the file was being read
};

// "-" typed at a terminal waits for its end: the user is told how to give it.
void SayReadingTerminal(const Options& o, Console& console) {
    if (o.File == chip::StandardStream && console.InIsTerminal && !o.Quiet)
        console.Err << "programator-cli: reading the image from standard input; end it with "
#ifdef _WIN32
                       "Ctrl-Z and Enter\n"
#else
                       "Ctrl-D\n"
#endif
                    << std::flush;
}

Input ReadInput(const Options& o, Console& console) {
    Input in;
    if (o.Action != Command::Write && o.Action != Command::Verify)
        return in;
    SayReadingTerminal(o, console);
    in.Error = chip::LoadImage(o.File, o.FileFormat, o.Offset, o.Length, *o.Chip, in.Image,
                               &in.Format, &in.Waited);
    return in;
}

// What the ports of one run share: the image, where the serial numbers come from and the log.
class Shared {
public:
    explicit Shared(const Options& o) {
        if (!o.SerialFile.empty())
            Counter.emplace(o.SerialFile);
        else if (o.SerialStart)
            Sequence.emplace(*o.SerialStart);
        if (!o.LogFile.empty())
            Log.emplace(o.LogFile);
    }
    // The next free number, taken when it is at most `largest`; else `n` says which it is.
    std::optional<std::string> Take(std::uint64_t& n, std::uint64_t largest) {
        if (Counter)
            return Counter->Take(n, largest);
        if (const auto taken = Sequence->Take(largest)) {
            n = *taken;
            return std::nullopt;
        }
        n = Sequence->Peek().value_or(~std::uint64_t{0});
        return std::string("no serial number is left");
    }
    // The number the next chip would get, in `n` (nothing when none is left); false when the
    // counter file cannot be read (Take then says why).
    bool Peek(std::optional<std::uint64_t>& n) {
        if (Counter)
            return !Counter->Peek(n);
        n = Sequence->Peek();
        return true;
    }
    std::optional<std::string> Done(std::uint64_t n) {
        if (Counter)
            return Counter->Done(n);
        Sequence->Done(n);
        return std::nullopt;
    }
    void Release(std::uint64_t n) {
        if (Counter)
            Counter->Release(n);
        else
            Sequence->Release(n);
    }

    Input In;
    std::optional<chip::SerialCounter> Counter;
    std::optional<chip::SerialSequence> Sequence;
    std::optional<chip::CsvLog> Log;
};

// A serial number handed out to the chip at hand: used up once it may be on the chip, else
// given back.
class SerialClaim {
public:
    SerialClaim(Shared& shared, std::uint64_t number) : S(shared), Number(number) {}
    ~SerialClaim() {
        if (!Settled)
            S.Release(Number);
    }
    SerialClaim(const SerialClaim&) = delete;
    SerialClaim& operator=(const SerialClaim&) = delete;
    // The reason when a number used up cannot be marked so.
    std::optional<std::string> Settle(bool used) {
        Settled = true;
        if (used)
            return S.Done(Number);
        S.Release(Number);
        return std::nullopt;
    }

private:
    Shared& S;
    std::uint64_t Number;
    bool Settled = false;
};

class Session {
public:
    Session(const Options& options, Console& console, std::string port, Shared& shared)
        : Request(options), Streams(console), Port(std::move(port)), S(shared),
          ProgressOut(console.ProgressTo ? *console.ProgressTo : console.Err),
          ProgressShown((console.ProgressTo || console.ErrIsTerminal) && !options.Quiet),
          Progress(ProgressOut, ProgressShown, console.Columns) {}

    int Run();

private:
    int Error(int code, const std::string& text) {
        Progress.End();
        Failure = text;
        if (!Repeating)
            Streams.Err << "programator-cli: error: " << text << '\n';
        return code;
    }
    // A result; beside data on standard output ("read -", "read /dev/stdout"), on the error
    // stream.
    void Say(const std::string& text) {
        if (Request.Quiet || Request.Json || Repeating)
            return;
        (DataOnOut ? Streams.Err : Streams.Out) << text << '\n';
    }
    int RunCommand();
    int Repeat();
    void Hint(const std::string& text);
    bool Probe();
    // The chip's bookkeeping, in the order that leaves at most a gap in the numbers whenever the
    // program dies: the log line, the serial number used up or given back, then the summary (the
    // chip's line under --repeat) and the JSON line.
    int Report(int code);
    // Appends the log line; the status with the log's failure.
    int LogLine(int code, double seconds, bool serialUsed);
    int SettleSerial(int code, bool serialUsed);
    void JsonLine(int code, double seconds, bool serialUsed);
    // The line of one chip of --repeat.
    void ChipLine(int code, double seconds, bool serialUsed);
    // A byte of the serial field went out to the chip: the chip may hold the number.
    bool SerialReached() const;
    // Why the next chip can get no number that fits --serial; nothing when it can, or when the
    // counter file cannot be read (taking the number says why).
    std::optional<std::string> NoRoomForNumber();
    std::string DoesNotFit(std::uint64_t number) const;
    // The number for the chip at hand, put into the image.
    int TakeSerial(chip::Image& image);
    // The image's file could not be had: what the user is told.
    int InputProblem() {
        return S.In.Waited ? Untouched(*S.In.Error) : Error(ExitFile, *S.In.Error);
    }
    void ClosePort() {
        if (!Repeating)
            Master->CloseIdle();
    }
    int Open();
    void MakeChip();
    int Fail(const chip::Outcome& o);
    // After a fault on a working bus: the bus idle, and any write cycle begun finished, before
    // the port goes.
    void LeaveIdle(chip::Fault fault);
    // The message for a chip that did not answer or refused a byte.
    std::string Refusal(const chip::Outcome& o) const;
    // What an interrupt leaves on the chip or on disk, and the exit status that says so.
    int Interrupted();
    // The summary's time is the chip's, not the wait for the file (a FIFO, a terminal).
    void StartClock() { Began = std::chrono::steady_clock::now(); }
    // A stop asked while the source kept the program waiting: the port was never opened.
    int Untouched(const std::string& reason);
    // "; written before: RANGES" once a page has been written, else "".
    std::string WrittenSoFar() const {
        return Chip && !Chip->Written().empty() ? "; written before: " + Ranges(Chip->Written())
                                                : std::string();
    }
    int Detect();
    int ReadChip();
    int WriteChip();
    int VerifyChip();
    // The verify's verdict: the first difference and the count, exit 1.
    int Differs(const chip::Difference& diff, const std::string& against);
    std::string Summary(const std::string& what, std::uint64_t bytes) const;

    const Options& Request;
    Console& Streams;
    std::string Port;
    Shared& S;
    std::ostream& ProgressOut;
    bool ProgressShown;
    ProgressLine Progress;
    std::size_t HintWidth = 0;        // of the waiting hint on the progress line, while it stands
    bool Repeating = false;           // chip after chip: each chip's result is one line
    std::string Failure;              // what went wrong with the chip at hand
    std::optional<std::uint32_t> Crc; // of the image read, written or verified
    std::optional<std::uint64_t> Serial; // the number the chip at hand was given
    std::optional<SerialClaim> Claim;    // that number, until the chip's bookkeeping
    std::string Done;                    // the summary of the chip at hand, once it succeeded
    int ChipNumber = 0;                  // of --repeat, from 1
    std::string NoRoom;                  // why --repeat ends: no number fits the next chip
    std::vector<int> Answering;          // detect's chip addresses
    std::optional<chip::TFastMaster> Master;
    std::optional<chip::Programmer> Chip;
    std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();
    bool Answered = false;                   // the chip has acknowledged at least once
    chip::Phase Phase = chip::Phase::Read;   // the phase the chip is in
    chip::Format Format = chip::Format::Raw; // the file's, as read
    bool PortGone = false; // the port stopped working (a cable pulled out): no chip can follow
    // read writes its data where standard output goes: "-", or that file by another name.
    const bool DataOnOut =
        Request.Action == Command::Read &&
        (Request.File == chip::StandardStream || platform::IsStandardOutput(Request.File));
};

int Session::Open() {
    if (Master && Master->Connected)
        return ExitOk; // chip after chip on the port opened for the first
    Master.emplace();
    if (!Master->HasCounter())
        return Error(ExitBus, "this system has no high-resolution counter to time the bus with");
    Master->PortName = Port;
    Master->Adapter.SetWiring(Request.Wiring);
    Master->SetFrequency(Request.Speed);
    Master->OpenTimed();
    if (!Master->Connected) {
        // A simulated port's name that asks for no chip or cable there is: a bad argument, found
        // before anything was opened.
        const int why = Master->Serial->LastError;
        if (why == platform::ErrNoSuchModel || why == platform::ErrBadPortOption)
            return Error(ExitUsage, "--port '" + Port + "': " + Master->Serial->LastErrorDesc);
        std::string text = "cannot open port '" + Port + "': " + Master->Serial->LastErrorDesc;
#ifndef _WIN32
        if (Master->Serial->LastError == EACCES)
            text += " (add yourself to the dialout group: sudo usermod -aG dialout $USER, then "
                    "log in again)";
#endif
        return Error(ExitBus, text);
    }
    // Before any transaction: a cable whose status cannot follow a line is refused here, with
    // nothing written.
    if (const bus::AdapterReport r = Master->SelfTest(); !r.Usable())
        return r.Why == bus::AdapterReport::Cause::PortLost ? Fail({chip::Fault::PortLost})
                                                            : Error(ExitBus, bus::Describe(r));
    if (Request.Chip) {
        MakeChip();
        if (chip::Outcome o = Chip->Recover(); !o.Ok())
            return Fail(o);
    }
    return ExitOk;
}

void Session::MakeChip() {
    {
        Chip.emplace(*Master, *Request.Chip, Request.Address);
        Chip->StopRequested = [] { return platform::TerminationSignals::Received() != 0; };
        Chip->Progress = [this](std::uint64_t n) {
            Answered = true;
            Progress.Add(n);
        };
        Chip->PhaseBegins = [this](chip::Phase phase, std::uint64_t bytes) {
            Phase = phase;
            const bool erase = Request.Action == Command::Erase;
            Progress.Begin(phase == chip::Phase::Read    ? "read"
                           : phase == chip::Phase::Write ? (erase ? "erase" : "write")
                                                         : "verify",
                           bytes);
        };
    }
}

// The reason a bus line or the port does not work, or nothing when they work.
std::optional<std::string> StuckLine(chip::Fault fault, const chip::TFastMaster& master) {
    switch (fault) {
    case chip::Fault::SclLow:
        return "SCL reads low although the programmer releases it: the bus is stuck (a device "
               "holds SCL low, the line is shorted to ground, or the adapter has no power)";
    case chip::Fault::SdaLow:
        return std::string("SDA stays low after nine clock pulses and a STOP: the line is "
                           "shorted to ground, or a device on the bus holds it") +
               (master.Adapter.Report().SdaFollowed ? "" : ", or the adapter cannot read CTS");
    case chip::Fault::PortLost:
        return "the port stopped working (" +
               (master.Serial->LastErrorDesc.empty() ? std::string("a call on it failed")
                                                     : master.Serial->LastErrorDesc) +
               "; was the cable pulled out?)";
    case chip::Fault::SdaStuckHigh:
        return "SDA reads high although the programmer pulls it low: the adapter's SDA driver "
               "does not work";
    default:
        return std::nullopt;
    }
}

// Reports what ended the work early and leaves the bus as idle as it can be.
int Session::Fail(const chip::Outcome& o) {
    if (o.Ok())
        return ExitOk;
    PortGone = o.What == chip::Fault::PortLost;
    if (auto line = StuckLine(o.What, *Master))
        return Error(ExitBus, *line + WrittenSoFar());
    LeaveIdle(o.What);
    if (o.What == chip::Fault::Interrupted)
        return Interrupted();
    return Error(ExitNoChip, Refusal(o));
}

void Session::LeaveIdle(chip::Fault fault) {
    if (!Chip)
        return;
    Chip->Recover();
    if (fault == chip::Fault::Interrupted && !Chip->Written().empty())
        Chip->WaitReady();
}

std::string Session::Refusal(const chip::Outcome& o) const {
    const std::string chipName = Request.Chip ? Request.Chip->Name : "chip";
    const bool written = Chip && !Chip->Written().empty();
    if (o.What == chip::Fault::NoAnswer && !Answered && Chip && !written) {
        // The lines read back as they are driven under either wiring, so the self-test cannot
        // tell an adapter without inverters; a chip never heard from is the sign of one too.
        return "no chip answers at address " + std::to_string(Request.Address) + " (control byte " +
               Hex(o.Control, 2) + ") on '" + Port + "': is the " + chipName +
               " in place and --address right? " +
               (Request.Wiring == bus::LineAdapter::Wiring::Inverting
                    ? "An adapter without inverters (every line active high) needs --wiring "
                      "direct"
                    : "--wiring direct is for an adapter without inverters; the programmer's "
                      "own adapter inverts (--wiring inverting)");
    }
    if (o.What == chip::Fault::NoAnswer)
        return "the " + chipName + " stopped answering (control byte " + Hex(o.Control, 2) +
               " refused for " + std::to_string(Chip->PollingLimitNs() / 1'000'000) + " ms, at " +
               Hex(o.Address) + ")" + WrittenSoFar();
    return "the " + chipName + " refused the byte for " + Hex(o.Address) + WrittenSoFar();
}

int Session::Interrupted() {
    Progress.End();
    std::string text = "programator-cli: interrupted";
    const bool changing = Request.Action == Command::Write || Request.Action == Command::Erase;
    const bool written = Chip && !Chip->Written().empty();
    if (changing && Phase == chip::Phase::Verify)
        text += " during the verify: the chip holds the new data at " + Ranges(Chip->Written()) +
                ", not verified";
    else if (changing)
        text += written ? ": the chip holds the new data at " + Ranges(Chip->Written()) +
                              "; the rest was not written"
                        : ": nothing was written";
    else if (Request.Action == Command::Read)
        text += ": '" + Request.File + "' was left as it was";
    Streams.Err << text << '\n';
    Failure = text.substr(std::string("programator-cli: ").size());
    return InterruptExit(platform::TerminationSignals::Received());
}

int Session::Untouched(const std::string& reason) {
    Progress.End();
    Streams.Err << "programator-cli: interrupted: " << reason << "; nothing was touched\n";
    return InterruptExit(platform::TerminationSignals::Received());
}

std::string Session::Summary(const std::string& what, std::uint64_t bytes) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    char text[64];
    std::snprintf(text, sizeof text, " in %.2f s (%s)", seconds,
                  Rate(seconds > 0 ? static_cast<double>(bytes) / seconds : 0).c_str());
    return what + text + (Crc ? ", CRC-32 " + chip::CrcText(*Crc) : std::string());
}

int Session::Detect() {
    if (int code = Open())
        return code;
    const chip::DetectResult r = chip::Detect(*Master);
    Say(bus::Describe(Master->Adapter.Report()) + "; " + chip::ReachText(*Master));
    Say(std::string("SDA ") + (r.SdaHigh ? "high" : "low") + ", SCL " +
        (r.SclHigh ? "high" : "low"));
    if (!r.Bus.Ok())
        return Fail(r.Bus);
    if (r.Answering.empty())
        return Error(ExitNoChip, "no chip answers at any of the eight addresses (control bytes "
                                 "0xA0..0xAE) on '" +
                                     Port + "'");
    Answering = r.Answering;
    for (int a : r.Answering) {
        const std::string control = " (control byte " +
                                    Hex(bus::ControlByte(static_cast<std::uint32_t>(a), false), 2) +
                                    ") answers";
        if (!Request.Chip || Request.Chip->BlockBits == 0) {
            Say("chip address " + std::to_string(a) + control);
            continue;
        }
        // A chip known to carry block bits in the control byte: its pins as --address takes
        // them, and the block that place picks.
        int block = 0, bit = 0;
        for (int place = 0; place < 3; ++place)
            if (Request.Chip->BlockPins & (1 << place))
                block |= ((a >> place) & 1) << bit++;
        Say("the " + Request.Chip->Name + " at pins " +
            std::to_string(a & chip::SelectPins(*Request.Chip)) + ", block " +
            std::to_string(block) + control);
    }
    // The small and the megabit chips use address bits for their blocks, and the 24LC01B..16B
    // ignore the rest, so one chip may fill the list.
    if (Request.Chip && (Request.Chip->AddressBytes == 1 || Request.Chip->BlockBits > 0) &&
        r.Answering.size() > 1) {
        const std::string one = "one " + Request.Chip->Name + " answers at ";
        const std::string ignoring =
            Request.Chip->AddressBytes == 1
                ? " if it ignores the address pins, as the " + Request.Chip->Name + "B does"
                : std::string();
        if (Request.Chip->BlockBits == 3)
            Say(one + "all eight addresses: its control byte carries the block number");
        else if (Request.Chip->BlockBits > 0)
            Say(one + std::to_string(1 << Request.Chip->BlockBits) +
                " addresses, since its control byte carries the block number" +
                (ignoring.empty() ? "" : ", and at all eight" + ignoring));
        else
            Say(one + "all eight addresses" + ignoring);
    }
    return ExitOk;
}

int Session::Differs(const chip::Difference& diff, const std::string& against) {
    Progress.End();
    Failure = "verify failed at " + Hex(diff.Address) + ": the chip holds " + Hex(diff.Found, 2) +
              ", " + against + " " + Hex(diff.Expected, 2) + "; " + std::to_string(diff.Count) +
              (diff.Count == 1 ? " byte differs" : " bytes differ");
    if (diff.Smaller && Request.Chip)
        Failure += "; the chip may be smaller than the " + Request.Chip->Name +
                   " named by --chip: what it holds is what a chip of " +
                   std::to_string(diff.Smaller->Capacity) + " bytes (" + diff.Smaller->Name +
                   ") makes of the image";
    if (!Repeating)
        Streams.Err << "programator-cli: " << Failure << '\n';
    return ExitDiffers;
}

int Session::ReadChip() {
    // Reading a simulated chip into its own file would replace the chip by what was read.
    const std::string own = SimulatedChipFile(Port);
    if (!own.empty() && Request.File != chip::StandardStream && SameFile(own, Request.File))
        return Error(ExitFile, chip::Quoted(Request.File) +
                                   " is the file that keeps the chip of '" + Port +
                                   "': reading the chip into it would replace the chip");
    chip::OutputFile file;
    if (auto error = file.Create(Request.File))
        return platform::TerminationSignals::Received() != 0 ? Untouched(*error)
                                                             : Error(ExitFile, *error);
    StartClock(); // after the wait for a FIFO's reader
    if (int code = Open())
        return code;
    const std::uint32_t length = Request.Length.value_or(Request.Chip->Capacity - Request.Offset);
    chip::Image whole = {{Request.Offset, std::vector<std::uint8_t>(length)}};
    std::vector<std::vector<std::uint8_t>> found;
    if (chip::Outcome o = Chip->ReadImage(chip::Phase::Read, whole, found); !o.Ok())
        return Fail(o);
    Crc = chip::Crc32(found[0]);
    Progress.End();
    ClosePort();
    std::string text;
    std::span<const std::uint8_t> bytes = found[0];
    chip::Format format = chip::FormatFor(Request.File, Request.FileFormat);
    if (format == chip::Format::Hex)
        text = chip::FormatIntelHex(Request.Offset, found[0]);
    else if (format == chip::Format::SRecord)
        text = chip::FormatSRecords(Request.Offset, found[0]);
    else
        format = chip::Format::Raw;
    if (!text.empty())
        bytes = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    if (auto error = file.Commit(bytes))
        return Error(ExitFile, *error);
    Done = Summary("read " + Bytes(length) + " of the " + Request.Chip->Name + " into " +
                       Described(Request.File, format),
                   length);
    return ExitOk;
}

int Session::WriteChip() {
    chip::Image image;
    const bool erase = Request.Action == Command::Erase;
    if (erase) {
        const std::uint32_t length =
            Request.Length.value_or(Request.Chip->Capacity - Request.Offset);
        image = {{Request.Offset, std::vector<std::uint8_t>(length, Request.Fill)}};
    } else if (S.In.Error) {
        return InputProblem();
    } else {
        image = S.In.Image;
        Format = S.In.Format;
    }
    // A number that does not fit is refused before the port opens, the counter left as it was.
    if (auto why = NoRoomForNumber())
        return Error(ExitUsage, *why);
    StartClock();
    // The number is taken once the port works, so that a port that cannot be opened takes none.
    if (int code = Open())
        return code;
    if (Request.Serial)
        if (int code = TakeSerial(image))
            return code;
    Crc = ImageCrc(image);
    const std::uint64_t total = chip::ByteCount(image);
    chip::WriteReport report;
    const chip::WriteOptions options{Request.ByteWrite, Request.OnlyChanged, !Request.NoVerify};
    if (chip::Outcome o = Chip->WriteImage(image, options, report); !o.Ok())
        return Fail(o);
    if (report.Diff)
        return Differs(*report.Diff, erase ? "the fill" : "the file");
    Progress.End();
    ClosePort();
    const chip::Image& toWrite = report.Written;
    const std::uint64_t changed = chip::ByteCount(toWrite);
    const std::string source = erase ? "" : " from " + Described(Request.File, Format);
    std::string what;
    if (toWrite.empty())
        what = "the " + Request.Chip->Name + " already holds these " + Bytes(total) + " at " +
               RangeList(RangesOf(image)) + source + ": nothing written,";
    else if (erase)
        what = "erased " + Bytes(changed) + " of the " + Request.Chip->Name + " at " +
               RangeList(RangesOf(toWrite)) + ", each byte now " + Hex(Request.Fill, 2);
    else
        what = "wrote " + Bytes(changed) + " to the " + Request.Chip->Name + " at " +
               RangeList(RangesOf(toWrite));
    if (!toWrite.empty() && changed != total)
        what += " (the pages that differed, of " + Bytes(total) + ")";
    if (!toWrite.empty())
        what += source;
    if (!toWrite.empty())
        what += Request.NoVerify ? ", not verified," : ", verified";
    Done = Summary(what, total);
    return ExitOk;
}

int Session::TakeSerial(chip::Image& image) {
    const std::uint64_t largest = chip::LargestSerial(*Request.Serial);
    std::uint64_t number = 0;
    if (auto problem = S.Take(number, largest))
        return number > largest ? Error(ExitUsage, DoesNotFit(number)) : Error(ExitFile, *problem);
    Claim.emplace(S, number);
    chip::PutBytes(image, Request.Serial->Address, *chip::EncodeSerial(*Request.Serial, number));
    Serial = number;
    return ExitOk;
}

std::string Session::DoesNotFit(std::uint64_t number) const {
    return "serial number " + std::to_string(number) + " does not fit in the " +
           Bytes(static_cast<std::uint64_t>(Request.Serial->Length)) + " of --serial (at most " +
           std::to_string(chip::LargestSerial(*Request.Serial)) + ")";
}

std::optional<std::string> Session::NoRoomForNumber() {
    std::optional<std::uint64_t> next;
    if (!Request.Serial || !S.Peek(next))
        return std::nullopt;
    if (!next)
        return "no serial number is left: " + std::to_string(~std::uint64_t{0}) +
               ", the largest, was handed out";
    if (*next > chip::LargestSerial(*Request.Serial))
        return DoesNotFit(*next);
    return std::nullopt;
}

bool Session::SerialReached() const {
    if (!Chip || !Request.Serial)
        return false;
    const std::uint32_t first = Request.Serial->Address;
    const std::uint32_t end = first + static_cast<std::uint32_t>(Request.Serial->Length);
    const auto& sent = Chip->Sent();
    return std::any_of(sent.begin(), sent.end(),
                       [&](const chip::Range& r) { return r.First < end && first < r.End; });
}

int Session::VerifyChip() {
    if (S.In.Error)
        return InputProblem();
    const chip::Image& image = S.In.Image;
    Format = S.In.Format;
    Crc = ImageCrc(image);
    StartClock();
    if (int code = Open())
        return code;
    std::optional<chip::Difference> diff;
    if (chip::Outcome o = Chip->VerifyImage(image, diff); !o.Ok())
        return Fail(o);
    if (diff)
        return Differs(*diff, "the file");
    Progress.End();
    ClosePort();
    const std::uint64_t total = chip::ByteCount(image);
    Done = Summary("the " + Request.Chip->Name + " matches " + Described(Request.File, Format) +
                       " in all " + Bytes(total) + ",",
                   total);
    return ExitOk;
}

int Session::RunCommand() {
    switch (Request.Action) {
    case Command::Detect:
        return Detect();
    case Command::Read:
        return ReadChip();
    case Command::Verify:
        return VerifyChip();
    case Command::Write:
    case Command::Erase:
        return WriteChip();
    }
    return ExitUsage;
}

int Session::Run() {
    if (Request.Repeat)
        return Repeat();
    return Report(RunCommand());
}

int Session::Report(int code) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    // A chip that verified holds its number; one that failed may, once a byte of it went out.
    const bool used = Serial && (code == ExitOk || SerialReached());
    const int logged = LogLine(code, seconds, used);
    code = SettleSerial(code, used);
    if (code == ExitOk && !Done.empty())
        Say(Done);
    if (Repeating && !Request.Quiet && !Request.Json)
        ChipLine(code, seconds, used);
    JsonLine(code, seconds, used);
    return MostSerious(code, logged);
}

int Session::LogLine(int code, double seconds, bool serialUsed) {
    if (!S.Log || Request.Action == Command::Detect)
        return ExitOk;
    chip::LogEntry entry{std::chrono::system_clock::now(),
                         Port,
                         Request.Chip ? Request.Chip->Name : std::string(),
                         std::string(CommandName(Request.Action)),
                         Serial,
                         code == ExitOk ? Crc : std::nullopt,
                         code == ExitOk    ? "OK"
                         : Failure.empty() ? "failed"
                                           : Failure,
                         seconds,
                         Request.Serial ? std::optional<bool>(serialUsed) : std::nullopt};
    auto problem = S.Log->Append(entry);
    if (!problem)
        return ExitOk;
    Streams.Err << "programator-cli: error: " << *problem << '\n';
    return ExitFile;
}

int Session::SettleSerial(int code, bool serialUsed) {
    if (!Claim)
        return code;
    const auto problem = Claim->Settle(serialUsed);
    Claim.reset();
    if (!problem)
        return code;
    const std::string what = code == ExitOk ? "the chip verified with serial number "
                                            : "the chip may hold serial number ";
    return MostSerious(code, Error(ExitFile, what + std::to_string(*Serial) + ", but " + *problem));
}

void Session::ChipLine(int code, double seconds, bool serialUsed) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::string line = "chip " + std::to_string(ChipNumber) + ": " +
                       (code == ExitOk ? std::string("OK") : "FAILED: " + Failure);
    if (Serial)
        line += ", serial " + std::to_string(*Serial) +
                (code == ExitOk ? ""
                 : serialUsed   ? " used"
                                : " not used");
    if (Crc && code == ExitOk)
        line += ", CRC-32 " + chip::CrcText(*Crc);
    Streams.Out << line << ", " << time << '\n' << std::flush;
}

void Session::JsonLine(int code, double seconds, bool serialUsed) {
    if (!Request.Json)
        return;
    const std::string result = code == ExitOk ? "OK" : Failure.empty() ? "failed" : Failure;
    char time[32];
    std::snprintf(time, sizeof time, "%.2f", seconds);
    std::string line =
        "{\"port\":" + Json(Port) +
        ",\"chip\":" + (Request.Chip ? Json(Request.Chip->Name) : std::string("null")) +
        ",\"command\":" + Json(std::string(CommandName(Request.Action))) +
        ",\"status\":" + std::to_string(code) + ",\"result\":" + Json(result) +
        ",\"serial\":" + (Serial ? std::to_string(*Serial) : "null") +
        // Used up: the chip may hold it, and it is never handed out again.
        (Request.Serial ? std::string(",\"serial_used\":") + (serialUsed ? "true" : "false")
                        : std::string()) +
        ",\"crc32\":" + (Crc && code == ExitOk ? Json(chip::CrcText(*Crc)) : "null") +
        ",\"seconds\":" + time;
    if (Request.Action == Command::Detect) {
        line += ",\"answering\":[";
        for (std::size_t i = 0; i < Answering.size(); ++i)
            line += (i ? "," : "") + std::to_string(Answering[i]);
        line += "]";
    }
    // Beside data on standard output, on the error stream, so the data stays whole.
    (DataOnOut ? Streams.Err : Streams.Out) << line << "}\n" << std::flush;
}

bool Session::Probe() {
    Master->Start();
    const bool answers =
        Master->WriteByte(chip::ControlByte(*Request.Chip, Request.Address, 0, false));
    Master->Stop(); // no address byte: nothing is written
    return answers;
}

// On the progress line, while --repeat waits: what it waits for; "" takes the hint away.
void Session::Hint(const std::string& typed) {
    if (!ProgressShown || (typed.empty() && HintWidth == 0))
        return;
    // Within the progress line's width, as the progress is: without its aside where that does
    // not fit, else cut.
    const std::size_t room =
        static_cast<std::size_t>(Streams.Columns > 1 ? Streams.Columns : 80) - 1;
    std::string text = typed;
    if (text.size() > room && text.find(" (") != std::string::npos)
        text.erase(text.find(" ("));
    if (text.size() > room)
        text.resize(room);
    const std::size_t pad = HintWidth > text.size() ? HintWidth - text.size() : 0;
    ProgressOut << '\r' << text << std::string(pad, ' ') << (text.empty() ? "\r" : "")
                << std::flush;
    HintWidth = text.size();
}

int Session::Repeat() {
    // A file that cannot be had, or a first number that does not fit, fails the run before the
    // first chip, not each chip.
    if (Request.Action != Command::Erase && S.In.Error)
        return InputProblem();
    if (auto why = NoRoomForNumber())
        return Error(ExitUsage, *why);
    if (int code = Open())
        return code;
    Repeating = true;
    int worst = ExitOk;
    chip::RepeatHooks hooks;
    hooks.Present = [this] { return Probe(); };
    hooks.Pause = [this] {
        if (Streams.Pause)
            return Streams.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    };
    hooks.StopRequested = [] { return platform::TerminationSignals::Received() != 0; };
    hooks.Program = [&] {
        Hint("");
        ++ChipNumber;
        StartClock();
        Answered = false;
        Failure.clear();
        Done.clear();
        Crc.reset();
        Serial.reset();
        MakeChip();
        int code = ExitOk;
        if (chip::Outcome o = Chip->Recover(); !o.Ok())
            code = Fail(o);
        else
            code = RunCommand();
        Progress.End();
        code = Report(code);
        worst = MostSerious(worst, code);
        // The next chip would wait for nothing when no number fits it.
        NoRoom = NoRoomForNumber().value_or("");
        return chip::ChipResult{code == ExitOk, code >= 128 || PortGone || !NoRoom.empty()};
    };
    hooks.Waiting = [&](bool forChip) {
        Hint(forChip
                 ? "waiting for chip " + std::to_string(ChipNumber + 1) + " (Ctrl-C ends the run)"
                 : "chip " + std::to_string(ChipNumber) + " done: take it out");
    };
    const chip::RepeatSummary summary = chip::RunRepeat(hooks);
    // Ended by a stop signal, not by itself: the status says so, as --help promises, whatever
    // the chips came to.
    if (const int signal = platform::TerminationSignals::Received(); signal != 0)
        worst = MostSerious(worst, InterruptExit(signal));
    // Ended by Ctrl-C at a terminal: the hint stays with the echoed ^C after it, and the
    // summary starts on a line of its own.
    if (platform::TerminationSignals::Received() != 0 && Streams.ErrIsTerminal) {
        ProgressOut << '\n' << std::flush;
        HintWidth = 0;
    }
    Hint("");
    Repeating = false;
    Progress.End();
    // A dead port would be waited on in silence for a chip that can never answer.
    if (PortGone)
        Streams.Err << "programator-cli: error: the port '" << Port
                    << "' stopped working: the run ends; plug the cable back in and start again\n"
                    << std::flush;
    else if (!NoRoom.empty()) {
        Streams.Err << "programator-cli: error: " << NoRoom << ": the run ends\n" << std::flush;
        worst = MostSerious(worst, ExitUsage);
    }
    Master->CloseIdle();
    if (Request.Json)
        Streams.Out << "{\"port\":" << Json(Port) << ",\"programmed\":" << summary.Programmed
                    << ",\"failed\":" << summary.Failed << "}\n";
    else if (!Request.Quiet)
        Streams.Out << summary.Programmed << " programmed, " << summary.Failed << " failed\n";
    return worst;
}

// Why the log may not take a line: it is another file of the run (the image, read's output,
// a simulated chip's file, the counter file), by any name, or standard output that read writes
// its data to. Each of them would be damaged by a CSV line appended to it.
std::optional<std::string> LogClash(const Options& o) {
    const std::string log = o.LogFile;
    const std::string name = "the log " + chip::Quoted(log);
    const bool usesFile =
        o.Action == Command::Read || o.Action == Command::Write || o.Action == Command::Verify;
    if (o.Action == Command::Read &&
        (o.File == chip::StandardStream || platform::IsStandardOutput(o.File)) &&
        platform::IsStandardOutput(log))
        return name + " is standard output, where read writes its data";
    std::error_code ec;
    const auto status = std::filesystem::status(chip::PathOf(log), ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::nullopt; // no file of the run: CsvLog::Check refuses it as no regular file
    if (usesFile && o.File != chip::StandardStream && SameFile(log, o.File))
        return name + " is the file " +
               (o.Action == Command::Read ? "read writes the chip into" : "of the image") +
               ": a log line would damage it; name another log";
    for (const std::string& port : o.Ports)
        if (const std::string own = SimulatedChipFile(port); !own.empty() && SameFile(log, own))
            return name + " is the file that keeps the chip of '" + port +
                   "': a log line would damage it; name another log";
    if (!o.SerialFile.empty() && SameFile(log, o.SerialFile))
        return name + " is the counter file: a log line would damage it; name another log";
    return std::nullopt;
}

} // namespace

int Run(const std::vector<std::string>& args, Console& console) {
    // sim:TYPE takes the names --chip takes (sim:24AA256).
    sim::SetChipNameMatcher([](const std::string& name) {
        const auto found = chip::FindChip(name);
        return found ? found->Name : name;
    });
    Options options;
    if (auto error = ParseOptions(args, options)) {
        console.Err << "programator-cli: error: " << *error << '\n';
        return ExitUsage;
    }
    if (options.Help || options.Version) {
        if (options.Help)
            console.Out << HelpText();
        else
            // PROGRAMMER_VERSION and PROGRAMMER_COPYRIGHT come from the project (CMakeLists.txt).
            console.Out << "programator-cli " << PROGRAMMER_VERSION
                        << "\n" PROGRAMMER_COPYRIGHT "\n"
                        << "License GPLv3+: GNU GPL version 3 or later "
                           "<https://gnu.org/licenses/gpl.html>.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n";
        // Output that went nowhere (a full disk, a closed pipe) is a failure, not a success.
        if (!console.Out.flush()) {
            console.Err << "programator-cli: error: the output cannot be written\n";
            return ExitFile;
        }
        return ExitOk;
    }
    // Raw bytes on a terminal are no backup and may leave it in a strange state; Intel HEX and
    // S-records are text.
    if (options.Action == Command::Read && console.OutIsTerminal &&
        (options.File == chip::StandardStream || platform::IsStandardOutput(options.File)) &&
        chip::FormatFor(options.File, options.FileFormat) != chip::Format::Hex &&
        chip::FormatFor(options.File, options.FileFormat) != chip::Format::SRecord) {
        console.Err << "programator-cli: error: read would write raw bytes onto the terminal: "
                       "send standard output into a file or a pipe (read - > copy.bin), or "
                       "read as text with --format hex or srec\n";
        return ExitUsage;
    }
    platform::TerminationSignals interrupt;
    Shared shared(options);
    // The counter file is a regular file: a FIFO would keep its open waiting for ever, with the
    // lock held, and a device would take the numbers.
    if (!options.SerialFile.empty())
        if (auto what = chip::NotARegularFile(chip::PathOf(options.SerialFile))) {
            console.Err << "programator-cli: error: the counter file "
                        << chip::Quoted(options.SerialFile) << " " << *what << ", not a file"
                        << (*what == "is a folder" ? ": name the file that holds the next serial "
                                                     "number"
                                                   : "")
                        << '\n';
            return ExitFile;
        }
    if (shared.Log) {
        auto problem = LogClash(options);
        if (!problem)
            problem = shared.Log->Check();
        if (problem) {
            console.Err << "programator-cli: error: " << *problem << '\n';
            return ExitFile;
        }
    }
    // Read once, whole, before any port opens: every port and every chip gets the one image.
    shared.In = ReadInput(options, console);
    if (options.Ports.size() <= 1) {
        Session session(options, console, options.Port, shared);
        return session.Run();
    }
    // One thread per port, each with its own master and timing; their lines are prefixed with
    // the port, their progress lines drawn one under the other.
    SharedTerminal terminal(console.Out, console.Err,
                            console.ErrIsTerminal && console.ErrTakesCursorMoves && !options.Quiet,
                            options.Ports.size());
    const auto codes = chip::RunOnEachPort(options.Ports, [&](std::size_t i) {
        const std::string prefix = options.Ports[i] + ": ";
        PortLines out(terminal, false, prefix), err(terminal, true, prefix);
        // The progress line fits what the port's name leaves of the terminal's width, the name
        // shortened where it would leave too little: a line that wrapped would break the block's
        // redraw in place. The result lines keep the whole name.
        const int width = console.Columns > 1 ? console.Columns : 80;
        const std::string shortPrefix =
            ProgressPrefix(options.Ports[i], static_cast<std::size_t>(width));
        PortProgress progress(terminal, i, shortPrefix);
        const int columns = std::max(2, width - static_cast<int>(TextColumns(shortPrefix)));
        Console own{out, err, false, columns, console.Pause, &progress};
        Session session(options, own, options.Ports[i], shared);
        const int code = session.Run();
        out.flush();
        err.flush();
        return code;
    });
    int worst = ExitOk;
    for (int code : codes)
        worst = MostSerious(worst, code);
    return worst;
}

} // namespace cli
