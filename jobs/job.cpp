/*
 * Carries out one detect, read, write, verify or erase on a port and reports how it ended. RunJob
 * builds a Job for a single call; Do picks the step, and the step opens the port, works through
 * the Programmer and returns an error or nothing. Port hides two kinds of hardware: serial
 * adapters whose lines are driven through Master, and adapters that take whole messages, held in
 * Native. Bus and chip faults go through Fail, which settles the bus before wording the error. The
 * log and the serial number are dealt with last, whatever the outcome.
 */
#include "job.h"

#include "bus/control.h"
#include "platform/serial_device.h"
#include "sim/port_name.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace jobs {

using chip::Hex;

namespace {

// The reason a bus line or the port does not work, or nothing when they work.
std::optional<std::string> StuckLine(chip::Fault fault, Port& port) {
    // Ports of messages have no Master, so their lost port must be answered here: the PortLost
    // case further down reads `master` without a test.
    if (port.Messages()) {
        if (fault == chip::Fault::SclLow)
            return "the bus is stuck: SCL is held low (the adapter's driver gave up waiting for "
                   "it: a device holds SCL low, or the line is shorted to ground)";
        if (fault == chip::Fault::PortLost)
            return port.AdapterFailure();
    }
    const chip::TFastMaster* master = port.Messages() ? nullptr : &port.Bus();
    switch (fault) {
    case chip::Fault::SclLow:
        return "SCL reads low although the programmer releases it: the bus is stuck (a device "
               "holds SCL low, the line is shorted to ground, or the adapter has no power)";
    case chip::Fault::SdaLow:
        // The doubt about CTS is added only for a line adapter whose self-test did not see SDA
        // follow; an adapter of messages has no such report.
        return std::string("SDA stays low after nine clock pulses and a STOP: the line is "
                           "shorted to ground, or a device on the bus holds it") +
               (!master || master->Adapter.Report().SdaFollowed
                    ? ""
                    : ", or the adapter cannot read CTS");
    case chip::Fault::PortLost:
        return "the port stopped working (" +
               (master->Serial->LastErrorDesc.empty() ? std::string("a call on it failed")
                                                      : master->Serial->LastErrorDesc) +
               "; was the cable pulled out?)";
    case chip::Fault::SdaStuckHigh:
        return "SDA reads high although the programmer pulls it low: the adapter's SDA driver "
               "does not work";
    // Any other fault concerns the chip or an interrupt, not the lines; the empty answer makes
    // Fail go on to those.
    default:
        return std::nullopt;
    }
}

// The 7-bit address of the chip's block holding `memoryAddress` (its first) at `pins`.
std::uint8_t ChipAddress7(const chip::ChipInfo& chip, int pins, std::uint32_t memoryAddress = 0) {
    // A control byte carries the 7-bit address above its lowest bit: 0xA0 becomes 0x50.
    return static_cast<std::uint8_t>(chip::ControlByte(chip, pins, memoryAddress, false) >> 1);
}

bus::I2cDevPlaces& Places() {
    // One set for the whole program, made at first use; OpenNative reads it each time it opens an
    // i2c-dev bus.
    static bus::I2cDevPlaces places;
    return places;
}

// One job on one chip: the work of RunJob, step by step.
class Job {
public:
    // The run, the port and the callbacks are kept by reference and must outlive the job.
    Job(Prepared& run, Port& port, const Callbacks& callbacks, bool close)
        : Run(run), R(run.Job()), Where(port), Calls(callbacks), Close(close) {}

    ChipResult Do();
    // The port opened and its bus freed, as the job's work begins.
    Error Open();

private:
    using Clock = std::chrono::steady_clock;
    Error Command();
    void MakeChip();
    Error Fail(const chip::Outcome& o);
    Error Refusal(const chip::Outcome& o) const;
    Error Interrupted() const;
    Error Untouched(const Error& why) {
        // This flag also makes ResultText shorten the chip's result to "failed"; the full text
        // stays in Cause.
        Result.Untouched = true;
        return {Kind::Interrupted, "interrupted: " + why.Text + "; nothing was touched"};
    }
    Error InputProblem() {
        const Error& e = Run.InputProblem();
        // Only a load that was interrupted is reworded; a bad or missing file passes through as it
        // is.
        return e.What == Kind::Interrupted ? Untouched(e) : e;
    }
    std::string WrittenSoFar() const {
        return Chip && !Chip->Written().empty() ? "; written before: " + Ranges(Chip->Written())
                                                : std::string();
    }
    void ClosePort() {
        // Read, write and verify come here once the chip's part has succeeded. Detect, and a step
        // that fails, leave the port open for the caller.
        if (Close)
            Where.Close();
    }
    Error Detect();
    Error ReadChip();
    Error WriteChip();
    Error VerifyChip();
    Error Differs(const chip::Difference& diff, const std::string& against) const;
    Error TakeSerial(chip::Image& image);
    bool SerialReached() const;
    void KeepBooks();

    Prepared& Run;
    const Request& R;
    Port& Where;
    const Callbacks& Calls;
    bool Close;
    ChipResult Result;
    std::optional<chip::Programmer> Chip;
    std::optional<std::uint64_t> Claimed; // the serial number taken, until the books are kept
    Clock::time_point Began = Clock::now();
    bool Answered = false;                 // the chip has acknowledged at least once
    chip::Phase Phase = chip::Phase::Read; // the phase the chip is in
};

ChipResult Job::Do() {
    Result.Cause = Command();
    // Taken on failure too, so the result tells what a broken-off job wrote. Chip is empty when
    // the port never opened or the job names no chip.
    if (Chip)
        Result.Written = Chip->Written();
    Result.Seconds = std::chrono::duration<double>(Clock::now() - Began).count();
    // Comes last because the log line is made from Result, which needs its cause, written ranges
    // and duration by then.
    KeepBooks();
    return Result;
}

Error Job::Command() {
    switch (R.Action) {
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
    return {Kind::Usage, "no such command"};
}

// The books, in the order that leaves at most a gap in the numbers whenever the program dies:
// the log line, then the serial number used up or given back.
void Job::KeepBooks() {
    // A chip that verified holds its number; one that failed may, once a byte of it went out.
    Result.SerialUsed = Claimed && (!Result.Cause || SerialReached());
    // Logged before the number is settled, so SerialProblem is not yet set in what the log
    // receives.
    if (R.Action != Command::Detect)
        Result.LogProblem = Run.Log(Where.PortName(), Result);
    if (!Claimed)
        return;
    // Failing to settle the number does not replace Cause: it is kept beside it, and Outcome takes
    // the worse of the two.
    if (const auto problem = Run.Settle(*Claimed, Result.SerialUsed)) {
        const std::string what = !Result.Cause ? "the chip verified with serial number "
                                               : "the chip may hold serial number ";
        Result.SerialProblem = {Kind::File, what + std::to_string(*Claimed) + ", but " + *problem};
    }
}

Error Job::Open() {
    const bool wasOpen = Where.IsOpen();
    if (Error e = Where.Open()) {
        // Lost tells a port that failed while being set up from one that could not be opened or
        // used.
        Result.PortGone = Where.Lost();
        return e;
    }
    // Chip belongs to this job, so a new job on a port already open still makes its own and frees
    // the bus again. A detect without a chip skips all this.
    if (R.Chip && (!wasOpen || !Chip)) {
        // A kernel driver bound to one of the chip's addresses (a block's, on a chip with block
        // bits) would race every transfer: refused before any block is written.
        if (bus::I2cDevAdapter* i2c = Where.I2cDev()) {
            const std::uint32_t block = chip::BlockSize(*R.Chip);
            // One address is asked about for each block: 2048 bytes in blocks of 256 would give
            // eight, at 0, 256 and so on up to 1792.
            for (std::uint32_t at = 0; at < R.Chip->Capacity; at += block)
                if (std::string held = i2c->Held(ChipAddress7(*R.Chip, R.Address, at));
                    !held.empty())
                    return {Kind::Port, held};
        }
        MakeChip();
        // Recover is the first use of the bus for this chip, so it has to follow the check for
        // kernel drivers.
        if (chip::Outcome o = Chip->Recover(); !o.Ok())
            return Fail(o);
    }
    return {};
}

void Job::MakeChip() {
    if (bus::MessageAdapter* adapter = Where.Messages())
        Chip.emplace(*adapter, *R.Chip, R.Address);
    else
        Chip.emplace(Where.Bus(), *R.Chip, R.Address);
    Chip->StopRequested = Calls.StopRequested;
    // The callbacks hold `this`, so the job must stay where it is while Chip lives. Both are set
    // even when the caller gave none, because Refusal depends on Answered and Interrupted on
    // Phase.
    Chip->Progress = [this](std::uint64_t n) {
        Answered = true;
        if (Calls.Progress)
            Calls.Progress(n);
    };
    Chip->PhaseBegins = [this](chip::Phase phase, std::uint64_t bytes) {
        Phase = phase;
        if (Calls.PhaseBegins)
            Calls.PhaseBegins(phase, bytes);
    };
}

// What ended the work early, with the bus left as idle as it can be.
Error Job::Fail(const chip::Outcome& o) {
    Result.PortGone = o.What == chip::Fault::PortLost;
    // A stuck line or a lost port returns before Recover is tried, as there is no working bus to
    // recover.
    if (auto line = StuckLine(o.What, Where))
        return {Kind::Bus, *line + WrittenSoFar()};
    if (Chip) {
        // The outcomes of Recover and WaitReady are dropped on purpose: the fault that ended the
        // work is the one to report. Chip is tested because a detect gets here without one.
        Chip->Recover();
        // Any write cycle begun is finished before the port goes.
        if (o.What == chip::Fault::Interrupted && !Chip->Written().empty())
            Chip->WaitReady();
    }
    if (o.What == chip::Fault::Interrupted)
        return Interrupted();
    // What is left is a chip that did not acknowledge.
    return Refusal(o);
}

namespace {
// What to try when no chip answers: the other wiring of the adapter.
std::string WiringHint(bus::LineAdapter::Wiring wiring) {
    return wiring == bus::LineAdapter::Wiring::Inverting
               ? "An adapter without inverters (every line active high) needs --wiring direct"
               : "--wiring direct is for an adapter without inverters; the programmer's own "
                 "adapter inverts (--wiring inverting)";
}
} // namespace

Error Job::Refusal(const chip::Outcome& o) const {
    const std::string chipName = R.Chip ? R.Chip->Name : "chip";
    const bool written = Chip && !Chip->Written().empty();
    // The lines read back as they are driven under either wiring, so the self-test cannot tell
    // an adapter without inverters; a chip never heard from is the sign of one too.
    if (o.What == chip::Fault::NoAnswer && !Answered && Chip && !written)
        return {Kind::NoChip, "no chip answers at address " + std::to_string(R.Address) +
                                  " (control byte " + Hex(o.Control, 2) + ") on '" +
                                  Where.PortName() + "': is the " + chipName +
                                  " in place and --address right?" +
                                  (Where.Messages() ? std::string() : " " + WiringHint(R.Wiring))};
    // A chip that acknowledged earlier, or already has bytes written, was there at the start, so
    // the message says it stopped. The limit is kept in nanoseconds: 25'000'000 shows as 25 ms.
    if (o.What == chip::Fault::NoAnswer)
        return {Kind::NoChip, "the " + chipName + " stopped answering (control byte " +
                                  Hex(o.Control, 2) + " refused for " +
                                  std::to_string(Chip->PollingLimitNs() / 1'000'000) + " ms, at " +
                                  Hex(o.Address) + ")" + WrittenSoFar()};
    return {Kind::NoChip,
            "the " + chipName + " refused the byte for " + Hex(o.Address) + WrittenSoFar()};
}

// What an interrupt leaves on the chip or on disk.
Error Job::Interrupted() const {
    std::string text = "interrupted";
    const bool changing = R.Action == Command::Write || R.Action == Command::Erase;
    const bool written = Chip && !Chip->Written().empty();
    // Phase starts as Read and changes only through PhaseBegins. In a write or an erase, Verify
    // means the writing is over, so the data is on the chip but unproved; before that, Written
    // decides between "the rest was not written" and "nothing was written".
    if (changing && Phase == chip::Phase::Verify)
        text += " during the verify: the chip holds the new data at " + Ranges(Chip->Written()) +
                ", not verified";
    else if (changing)
        text += written ? ": the chip holds the new data at " + Ranges(Chip->Written()) +
                              "; the rest was not written"
                        : ": nothing was written";
    else if (R.Action == Command::Read)
        text += ": '" + R.File + "' was left as it was";
    else if (R.Action == Command::Verify)
        text += ": the chip was left as it was, not verified against '" + R.File + "'";
    // An interrupted detect matches none of the cases and keeps the bare word.
    return {Kind::Interrupted, text};
}

Error Job::Detect() {
    if (Error e = Open())
        return e;
    chip::DetectResult r;
    // Put into Result before the bus is looked at, so that the adapter's facts and the line levels
    // reach the caller even when the detect fails.
    DetectFound& found = Result.Detected.emplace();
    if (bus::MessageAdapter* adapter = Where.Messages()) {
        r = chip::Detect(*adapter);
        found.Adapter = Where.AdapterText();
        found.Native = Where.Adapter();
        // Asks about the eight addresses a chip can have: `a` = 3 gives control byte 0xA6, 7-bit
        // address 0x53.
        if (bus::I2cDevAdapter* i2c = Where.I2cDev())
            for (int a = 0; a < 8; ++a)
                if (std::string held = i2c->Held(static_cast<std::uint8_t>(
                        bus::ControlByte(static_cast<std::uint32_t>(a), false) >> 1));
                    !held.empty())
                    found.Held.push_back(held);
    } else {
        r = chip::Detect(Where.Bus());
        found.Cable = Where.Bus().Adapter.Report();
        found.Clock = chip::ReachOf(Where.Bus());
    }
    found.SdaHigh = r.SdaHigh;
    found.SclHigh = r.SclHigh;
    // Tested after the levels are stored, so a stuck bus is reported together with the state of
    // SDA and SCL.
    if (!r.Bus.Ok())
        return Fail(r.Bus);
    // An address held by a kernel driver counts as something found, so it keeps an otherwise
    // silent bus from being reported as having no chip.
    if (r.Answering.empty() && Result.Detected->Held.empty())
        return {Kind::NoChip, "no chip answers at any of the eight addresses (control bytes "
                              "0xA0..0xAE) on '" +
                                  Where.PortName() + "': is a chip in place?" +
                                  (Where.Messages() ? std::string() : " " + WiringHint(R.Wiring))};
    Result.Detected->Answering = r.Answering;
    return {};
}

Error Job::Differs(const chip::Difference& diff, const std::string& against) const {
    std::string text = "verify failed at " + Hex(diff.Address) + ": the chip holds " +
                       Hex(diff.Found, 2) + ", " + against + " " + Hex(diff.Expected, 2) + "; " +
                       std::to_string(diff.Count) +
                       (diff.Count == 1 ? " byte differs" : " bytes differ");
    // The hint needs both a smaller chip that explains the data and a chip named in the request.
    if (diff.Smaller && R.Chip)
        text += "; the chip may be smaller than the " + R.Chip->Name +
                " named by --chip: what it holds is what a chip of " +
                std::to_string(diff.Smaller->Capacity) + " bytes (" + diff.Smaller->Name +
                ") makes of the image";
    return {Kind::Differs, text};
}

Error Job::ReadChip() {
    // Reading a simulated chip into its own file would replace the chip by what was read.
    const std::string own = sim::SimulatedChipFile(Where.PortName());
    // `own` is empty for a port that keeps no chip in a file, and "-" names no file to compare.
    // The test precedes Create, which would ready that very file for replacement.
    if (!own.empty() && R.File != chip::StandardStream && chip::SameFile(own, R.File))
        return {Kind::File, chip::Quoted(R.File) + " is the file that keeps the chip of '" +
                                Where.PortName() +
                                "': reading the chip into it would replace the chip"};
    chip::OutputFile file;
    const bool toFile = !R.KeepData;
    // The target is readied before the port opens, so a file that cannot be written costs no bus
    // traffic. A failure while a stop is requested counts as an interrupt, because Create may have
    // been waiting for a FIFO's reader.
    if (auto error = toFile ? file.Create(R.File) : std::nullopt)
        return Calls.StopRequested && Calls.StopRequested() ? Untouched({Kind::File, *error})
                                                            : Error{Kind::File, *error};
    Began = Clock::now(); // after the wait for a FIFO's reader
    if (Error e = Open())
        return e;
    // Without a length the read runs to the chip's end: offset 256 on 1024 bytes gives 768. The
    // offset must not exceed the capacity, as the subtraction is unsigned.
    const std::uint32_t length = R.Length.value_or(R.Chip->Capacity - R.Offset);
    // The request is an image of a single segment, so the data comes back in found[0].
    chip::Image whole = {{R.Offset, std::vector<std::uint8_t>(length)}};
    std::vector<std::vector<std::uint8_t>> found;
    if (chip::Outcome o = Chip->ReadImage(chip::Phase::Read, whole, found); !o.Ok())
        return Fail(o);
    // Has to come before found[0] is moved into Result.Data.
    Result.Crc = chip::Crc32(found[0]);
    Result.Bytes = length;
    ClosePort();
    if (!toFile) {
        Result.Data = std::move(found[0]);
        return {};
    }
    std::string text;
    std::span<const std::uint8_t> bytes = found[0];
    // There are no contents to judge a format by when reading, so a name that says nothing leaves
    // Auto, which ends up as raw bytes below.
    Result.Format = chip::FormatFor(R.File, R.FileFormat);
    if (Result.Format == chip::Format::Hex)
        text = chip::FormatIntelHex(R.Offset, found[0]);
    else if (Result.Format == chip::Format::SRecord)
        text = chip::FormatSRecords(R.Offset, found[0]);
    else
        Result.Format = chip::Format::Raw;
    // `bytes` is only a view, so `text` must live until Commit returns. An empty `text` means raw,
    // and the view stays on the chip's data.
    if (!text.empty())
        bytes = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    if (auto error = file.Commit(bytes))
        return {Kind::File, *error};
    return {};
}

Error Job::WriteChip() {
    chip::Image image;
    const bool erase = R.Action == Command::Erase;
    if (erase) {
        const std::uint32_t length = R.Length.value_or(R.Chip->Capacity - R.Offset);
        // An erase is a write of the fill byte over the range, and shares every later step with a
        // write, the verify included.
        image = {{R.Offset, std::vector<std::uint8_t>(length, R.Fill)}};
    } else if (Run.InputProblem()) {
        return InputProblem();
    } else {
        // The job works on an image of its own, since TakeSerial puts this chip's number into it
        // and the prepared one must serve the next chip unchanged.
        image = Run.Image();
        Result.Format = Run.InputFormat();
    }
    // A number that does not fit is refused before the port opens, the counter left as it was.
    if (Error why = Run.NoRoomForNumber())
        return why;
    Began = Clock::now();
    // The number is taken once the port works, so that a port that cannot be opened takes none.
    if (Error e = Open())
        return e;
    // Comes before the CRC, byte count and ranges are taken, so that these describe the data with
    // its serial number in place.
    if (R.Serial)
        if (Error e = TakeSerial(image))
            return e;
    Result.Crc = ImageCrc(image);
    Result.Bytes = chip::ByteCount(image);
    Result.ImageRanges = RangesOf(image);
    chip::WriteReport report;
    const chip::WriteOptions options{R.ByteWrite, R.OnlyChanged, !R.NoVerify};
    if (chip::Outcome o = Chip->WriteImage(image, options, report); !o.Ok())
        return Fail(o);
    // A mismatch is not a fault of the transfer: the outcome is Ok and Diff is set, so both have
    // to be looked at.
    if (report.Diff)
        return Differs(*report.Diff, erase ? "the fill" : "the file");
    ClosePort();
    // Bytes and ImageRanges describe what the image asked for; these two describe what the report
    // says was written.
    Result.Changed = RangesOf(report.Written);
    Result.ChangedBytes = chip::ByteCount(report.Written);
    return {};
}

Error Job::TakeSerial(chip::Image& image) {
    std::uint64_t number = 0;
    if (Error e = Run.Take(number))
        return e;
    // Set as soon as the number is taken, so that KeepBooks settles it however the job ends. If
    // Take fails there is nothing to settle.
    Claimed = number;
    // EncodeSerial's answer is used without a test, which relies on WriteChip having asked
    // NoRoomForNumber beforehand.
    chip::PutBytes(image, R.Serial->Address, *chip::EncodeSerial(*R.Serial, number));
    Result.Serial = number;
    return {};
}

bool Job::SerialReached() const {
    if (!Chip || !R.Serial)
        return false;
    const std::uint32_t first = R.Serial->Address;
    const std::uint32_t end = first + static_cast<std::uint32_t>(R.Serial->Length);
    const auto& sent = Chip->Sent();
    // Both ranges exclude their end. For a number of 4 bytes at 0x10, sent bytes 0x00 to 0x0F do
    // not touch it, while a range starting at 0x13 does. Sent is asked because a byte that went
    // out may have reached the chip even if the job then failed.
    return std::any_of(sent.begin(), sent.end(),
                       [&](const chip::Range& r) { return r.First < end && first < r.End; });
}

Error Job::VerifyChip() {
    if (Run.InputProblem())
        return InputProblem();
    const chip::Image& image = Run.Image();
    Result.Format = Run.InputFormat();
    // Worked out before the port opens, so the result carries the CRC and the size even when
    // opening fails.
    Result.Crc = ImageCrc(image);
    Result.Bytes = chip::ByteCount(image);
    Began = Clock::now();
    if (Error e = Open())
        return e;
    std::optional<chip::Difference> diff;
    if (chip::Outcome o = Chip->VerifyImage(image, diff); !o.Ok())
        return Fail(o);
    if (diff)
        return Differs(*diff, "the file");
    ClosePort();
    return {};
}

} // namespace

std::string_view CommandName(Command command) {
    switch (command) {
    case Command::Detect:
        return "detect";
    case Command::Read:
        return "read";
    case Command::Write:
        return "write";
    case Command::Verify:
        return "verify";
    case Command::Erase:
        return "erase";
    }
    return "";
}

Kind ChipResult::Outcome() const {
    // The log's trouble is left out here and counted only by Worst, so a log that cannot be
    // written does not turn a good chip into a failed one.
    return platform::Worse(Cause.What, SerialProblem.What);
}

Kind ChipResult::Worst() const {
    return platform::Worse(Outcome(), LogProblem.What);
}

std::string ChipResult::ResultText() const {
    // A serial number that could not be settled comes first, ahead of the chip's own error and
    // even when the chip itself went well.
    if (SerialProblem)
        return SerialProblem.Text;
    if (!Cause)
        return "OK";
    return Untouched ? "failed" : Cause.Text;
}

PortKind KindOfPort(const std::string& name) {
    if (bus::I2cDevBus(name))
        return PortKind::I2cDev;
    if (bus::IsCh341aPortName(name))
        return PortKind::Ch341a;
    // Every name the other two do not claim is taken as serial, a simulated port's included.
    return PortKind::Serial;
}

void SetI2cDevPlaces(const bus::I2cDevPlaces& places) {
    Places() = places;
}

const bus::I2cDevPlaces& I2cDevPlaces() {
    return Places();
}

std::int32_t Ch341aClock(std::int32_t hz, bool given) {
    if (!given)
        return 100'000;
    std::int32_t rate = bus::Ch341aAdapter::Rates[0];
    // Keeps the last rate not above `hz`, which is the highest one as long as Rates ascends. If
    // the rates were 20'000 and 100'000, a request for 50'000 would give 20'000, and so would
    // 5'000, as the first rate is the floor.
    for (std::int32_t r : bus::Ch341aAdapter::Rates)
        if (r <= hz)
            rate = r;
    return rate;
}

std::string Port::AdapterFailure() const {
    // I2c and Board point into the adapter that Native owns, and OpenNative sets just one of them;
    // with neither set the general text is used.
    if (I2c)
        return "the I2C adapter of '" + Name + "' stopped working (" +
               (I2c->LastError().empty() ? std::string("a call on it failed") : I2c->LastError()) +
               "; was it unplugged?)";
    if (Board)
        return "the CH341A of '" + Name + "' stopped working (" +
               (Board->UsbError().empty() ? std::string("a USB transfer failed")
                                          : Board->UsbError()) +
               "; was it unplugged?)";
    return "the port '" + Name + "' stopped working";
}

Error Port::OpenNative() {
    std::string error;
    if (What == PortKind::I2cDev) {
        const int bus = *bus::I2cDevBus(Name);
        auto adapter = bus::I2cDevAdapter::Open(bus, error, Places());
        if (!adapter)
            return {Kind::Port, "cannot open port '" + Name + "': " + error};
        // The plain pointer stays good after the move into Native, because only the ownership
        // changes hands, not the adapter's place in memory.
        I2c = adapter.get();
        const std::string name = adapter->Name();
        Described = "i2c-dev bus " + std::to_string(bus) + (name.empty() ? "" : " (" + name + ")") +
                    ", at the clock its driver sets";
        Brief = "i2c-" + std::to_string(bus) + (name.empty() ? "" : " (" + name + ")");
        Facts = {PortKind::I2cDev, bus, name, 0, 0};
        Native = std::move(adapter);
        return {};
    }
    auto usb = bus::OpenCh341a(Name, error);
    if (!usb)
        return {Kind::Port, "cannot open port '" + Name + "': " + error};
    auto board = std::make_unique<bus::Ch341aAdapter>(std::move(usb));
    const std::int32_t hz = Ch341aClock(Speed, SpeedGiven);
    // On failure the board is dropped on return and never reaches Native; PortLost marks that the
    // device failed, not that its name was wrong.
    if (!board->SetClock(hz)) {
        PortLost = true;
        return {Kind::Port,
                "cannot set the clock of the CH341A of '" + Name + "': " + board->UsbError()};
    }
    Board = board.get();
    Described = "CH341A " + Name + ", " + std::to_string(hz / 1000) + " kHz";
    Brief = "CH341A " + std::to_string(hz / 1000) + " kHz";
    // The last field keeps the speed asked for when the board could not match it, and 0 when
    // nothing was changed.
    Facts = {PortKind::Ch341a, -1, Name, hz, SpeedGiven && hz != Speed ? Speed : 0};
    if (SpeedGiven && hz != Speed)
        Described += " (--speed " + std::to_string(Speed) + " " +
                     (Speed < hz ? "raised to the board's slowest rate"
                                 : "rounded down to the board's rate") +
                     ")";
    Native = std::move(board);
    return {};
}

Error Port::Open() {
    if (IsOpen())
        return {}; // chip after chip on the port opened for the first
    if (What != PortKind::Serial)
        return OpenNative();
    // Each opening starts from a new Master, so nothing of an earlier session on the port carries
    // over.
    Master.emplace();
    if (!Master->HasCounter())
        return {Kind::Port, "this system has no high-resolution counter to time the bus with"};
    // Name, wiring and speed are set before OpenTimed, so that the port is opened and the
    // self-test run with them.
    Master->PortName = Name;
    Master->Adapter.SetWiring(Wiring);
    Master->SetFrequency(Speed);
    Master->OpenTimed();
    if (!Master->Connected) {
        // A simulated port's name that asks for no chip or cable there is: a bad argument,
        // found before anything was opened.
        const int why = Master->Serial->LastError;
        if (why == platform::ErrNoSuchModel || why == platform::ErrBadPortOption)
            return {Kind::Usage, "--port '" + Name + "': " + Master->Serial->LastErrorDesc};
        std::string text = "cannot open port '" + Name + "': " + Master->Serial->LastErrorDesc;
#ifndef _WIN32
        // EACCES is a refusal of permission, the one cause that joining the group can cure.
        if (Master->Serial->LastError == EACCES)
            text += " (add yourself to the dialout group: sudo usermod -aG dialout $USER, then "
                    "log in again)";
#endif
        return {Kind::Port, text};
    }
    // Before any transaction: a cable whose status cannot follow a line is refused here, with
    // nothing written.
    Report = Master->SelfTest();
    if (Report.Why == bus::AdapterReport::Cause::PortLost) {
        PortLost = true; // the port failing, not the cable's kind
        // StuckLine has a text for PortLost on either kind of port, so its answer can be used
        // without a test.
        return {Kind::Bus, *StuckLine(chip::Fault::PortLost, *this)};
    }
    if (!Report.Usable())
        return {Kind::Port, bus::Describe(Report)};
    return {};
}

bool Port::Present(const chip::ChipInfo& chip, int address) {
    // Needs an open port: without a Native adapter the work goes straight to Master.
    if (Native) {
        // The address alone: nothing is written.
        const bus::Message probe{ChipAddress7(chip, address), false, {}, {}};
        return Native->Transfer(std::span(&probe, 1), {}).Ok();
    }
    Master->Start();
    // The chip shows it is there by acknowledging its control byte.
    const bool answers = Master->WriteByte(chip::ControlByte(chip, address, 0, false));
    Master->Stop(); // no address byte: nothing is written
    return answers;
}

void Port::Close() {
    // Every transfer of an adapter of messages ends with the bus idle.
    I2c = nullptr;
    // Both views are cleared along with the adapter they point into, so AdapterFailure cannot
    // follow them once Native is reset.
    Board = nullptr;
    Native.reset();
    if (Master)
        Master->CloseIdle();
}

ChipResult RunJob(Prepared& run, Port& port, const Callbacks& callbacks, bool close) {
    // The job, and the Programmer in it, last for this call only; what carries over to the next
    // chip is the open port and the prepared run.
    Job job(run, port, callbacks, close);
    return job.Do();
}

Error OpenPort(Prepared& run, Port& port, const Callbacks& callbacks) {
    // Closing is switched off and the job ends here, but the port stays open; a later RunJob finds
    // it so and makes its own Programmer.
    Job job(run, port, callbacks, false);
    return job.Open();
}

std::uint32_t ImageCrc(const chip::Image& image) {
    std::uint32_t crc = 0;
    for (const auto& segment : image)
        crc = chip::Crc32(segment.Bytes, crc);
    return crc;
}

std::vector<chip::Range> RangesOf(const chip::Image& image) {
    std::vector<chip::Range> ranges;
    for (const auto& segment : image)
        if (!segment.Bytes.empty())
            ranges.push_back({segment.Address, segment.End()});
    return ranges;
}

std::string Bytes(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string RangeList(const std::vector<chip::Range>& ranges) {
    std::string text;
    // Shows the last address, not the end: a range from 0 to 16 reads 0 to 15 in hexadecimal. Four
    // ranges at most are spelled out, so six end in "and 2 more".
    for (std::size_t i = 0; i < ranges.size() && i < 4; ++i)
        text += (i ? ", " : "") + Hex(ranges[i].First) + ".." + Hex(ranges[i].End - 1);
    if (ranges.size() > 4)
        text += " and " + std::to_string(ranges.size() - 4) + " more";
    return text;
}

std::string Ranges(const std::vector<chip::Range>& ranges) {
    std::uint64_t bytes = 0;
    // Counts every range, also those RangeList folds into "more": 0 to 16 and 32 to 40 make 24
    // bytes.
    for (const auto& r : ranges)
        bytes += r.End - r.First;
    return RangeList(ranges) + " (" + Bytes(bytes) + ")";
}

} // namespace jobs
