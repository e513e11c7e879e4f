/*
 * Carries out one operation on a chip, from the request to a translated result. Run builds a
 * Session, whose Do picks the method for the operation. Single jobs go through Once, with a port
 * of their own for each; Connect just opens a port and describes it, and Production keeps one port
 * for all its chips. The job layer calls back through Hooks, which update the shared Progress and
 * pass on the stop token. The session refers to the request and the callbacks without copying
 * them, so both have to outlive it.
 */
#include "studio/jobrunner.h"

#include "jobs/job.h"
#include "studio/imagefile.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <thread>

namespace studio {

namespace {

std::string Tr(const char* text) {
    // QT_TRANSLATE_NOOP just marks a literal for extraction and leaves it as it is; the lookup
    // happens here. The context has to be the one named in the marks, or no translation is found.
    return QCoreApplication::translate("studio::JobRunner", text).toStdString();
}

// "%1 .. %n" of a translated text filled in.
std::string Tr(const char* text, const std::vector<std::string>& arguments) {
    // An empty text stands for an outcome the caller words itself, as Write does after a failed
    // verify. Filling arguments into it would make QString warn about missing markers.
    if (!*text)
        return {};
    QString out = QCoreApplication::translate("studio::JobRunner", text);
    // Each arg call replaces the lowest-numbered marker left, so the order of the arguments is the
    // order of the numbers.
    for (const std::string& a : arguments)
        out = out.arg(QString::fromStdString(a));
    return out.toStdString();
}

std::string PhaseText(chip::Phase phase) {
    switch (phase) {
    case chip::Phase::Read:
        return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "reading"));
    case chip::Phase::Write:
        return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "writing"));
    case chip::Phase::Verify:
        return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "verifying"));
    }
    return {};
}

// The address ranges and their bytes: "0x0000..0x003F, 0x0100..0x013F (128 bytes)".
std::string RangesText(const std::vector<chip::Range>& ranges) {
    std::uint64_t bytes = 0;
    std::string list;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // End is exclusive: First 0 and End 64 count as 64 bytes and are shown as 0x0000..0x003F.
        // The sum also takes in the ranges that the list leaves out after the fourth.
        bytes += ranges[i].End - ranges[i].First;
        if (i < 4)
            list +=
                (i ? ", " : "") + chip::Hex(ranges[i].First) + ".." + chip::Hex(ranges[i].End - 1);
    }
    // Six ranges are shown as the first four "and 2 more".
    if (ranges.size() > 4)
        list = Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "%1 and %2 more"),
                  {list, std::to_string(ranges.size() - 4)});
    return list + " (" + BytesText(bytes) + ")";
}

std::string Millis(std::int64_t ns) {
    // Nanoseconds to milliseconds: 1100000 becomes "1.10". QString::number writes a decimal point
    // in any language.
    return QString::number(static_cast<double>(ns) / 1e6, 'f', 2).toStdString();
}

// What the cable's self-test found, for a usable cable: "lagging", and "ch341 driver, a change
// shows after up to 1.10 ms, a line change takes 0.35 ms".
std::string CableKind(const bus::AdapterReport& cable) {
    return cable.What == bus::AdapterReport::Kind::Live
               ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "live"))
               : Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "lagging"));
}

std::string CableText(const bus::AdapterReport& cable) {
    if (!cable.Usable())
        return bus::Describe(cable);
    // The echo time is given for a lagging cable only; for a live one the time of a line change
    // says enough.
    const std::string timing =
        cable.What == bus::AdapterReport::Kind::Live
            ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "a line change takes %1 ms"),
                 {Millis(cable.SetNs)})
            : Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                   "a change shows after up to %1 ms, a line change takes %2 ms"),
                 {Millis(cable.EchoNs), Millis(cable.SetNs)});
    // The finished timing text becomes %2 of the longer one, so a cable without a known driver
    // name reads as a whole too.
    return cable.Driver.empty() ? timing
                                : Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "%1 driver, %2"),
                                     {cable.Driver, timing});
}

std::string ClockText(const chip::Reach& reach) {
    return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "clock up to %1 Hz writing, %2 Hz reading"),
              {std::to_string(reach.WriteHz), std::to_string(reach.ReadHz)});
}

// The kind of a failure in the user's language, ahead of the job layer's cause (in English, as
// the command line and the log have it): "Čip neodpovídá: no chip answers at address 4 ...".
std::string CauseText(const jobs::Error& e) {
    const char* lead = nullptr;
    switch (e.What) {
    case jobs::Kind::None:
        return e.Text;
    case jobs::Kind::Usage:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner", "The request cannot run as given");
        break;
    case jobs::Kind::File:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner", "A file cannot be read or written");
        break;
    case jobs::Kind::Port:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner", "The port or its cable cannot be used");
        break;
    case jobs::Kind::Bus:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner",
                                 "A bus line is stuck or the port stopped working");
        break;
    case jobs::Kind::NoChip:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner", "The chip does not answer");
        break;
    case jobs::Kind::Differs:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner", "The chip does not hold what was meant");
        break;
    case jobs::Kind::Interrupted:
        lead = QT_TRANSLATE_NOOP("studio::JobRunner", "Stopped");
        break;
    }
    // The switch only marks the lead for translation; it is translated here in one place.
    const std::string said = Tr(lead);
    return e.Text.empty() ? said : said + ": " + e.Text;
}

// One operation: the request in the job layer's terms, the progress passed on.
class Session {
public:
    // The hooks capture this, so a session has to stay where it was built: in a copy they would
    // still act on the old object.
    Session(const OperationRequest& request, const OperationRunner::Callbacks& callbacks,
            std::stop_token stop)
        : Asked(request), Calls(callbacks), Stop(std::move(stop)) {
        // An unknown name leaves Chip empty. Do tests that before it calls any method that
        // dereferences it.
        Chip = chip::FindChip(request.Chip);
        Hooks.PhaseBegins = [this](chip::Phase phase, std::uint64_t bytes) {
            Progress.Phase = PhaseText(phase);
            // Done starts over with each phase, because the hook below adds to it.
            Progress.Done = 0;
            Progress.Total = bytes;
            Report();
        };
        Hooks.Progress = [this](std::uint64_t bytes) {
            // The job layer reports increments, not totals: two calls with 16 show as 32 bytes
            // done.
            Progress.Done += bytes;
            Report();
        };
        Hooks.StopRequested = [this] { return Stop.stop_requested(); };
    }

    OperationResult Do();

private:
    void Report() const {
        if (Calls.Progress)
            Calls.Progress(Progress);
    }
    void Log(const std::string& line) const {
        if (Calls.Log)
            Calls.Log(line);
    }
    bus::LineAdapter::Wiring Wiring() const {
        return Asked.DirectWiring ? bus::LineAdapter::Wiring::Direct
                                  : bus::LineAdapter::Wiring::Inverting;
    }
    std::string WiringText() const {
        return Asked.DirectWiring
                   ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "an adapter without inverters"))
                   : Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "an inverting adapter"));
    }
    // The part of a request that all commands share. Data, KeepData and the settings of a repeated
    // run are added by the callers.
    jobs::Request Job(jobs::Command command) const {
        jobs::Request r;
        r.Action = command;
        r.Chip = Chip;
        r.Address = Asked.Pins;
        // Without a positive speed the request keeps its own default.
        if (Asked.SpeedHz > 0)
            r.Speed = Asked.SpeedHz;
        r.Fill = Asked.FillByte;
        r.Wiring = Wiring();
        r.OnlyChanged = Asked.OnlyChanged;
        return r;
    }
    // Runs one job on a port of its own. A request that cannot be prepared returns before a port
    // is built, with the error put in the result's Cause, so callers have one place to look for
    // both kinds of failure.
    jobs::ChipResult Once(const jobs::Request& request) {
        jobs::Prepared prepared(request);
        if (jobs::Error e = prepared.Prepare({Asked.Port})) {
            jobs::ChipResult r;
            r.Cause = e;
            return r;
        }
        jobs::Port port(Asked.Port, request.Speed, request.Wiring);
        // RunJob gets a port that has not been opened here, with true as the last argument;
        // NextChip passes false for the port that Production has opened already.
        jobs::ChipResult r = jobs::RunJob(prepared, port, Hooks, true);
        // The port is closed before the result goes back, because ReadTwice, and Write after a
        // failed verify, start another job on the same port name at once.
        port.Close();
        return r;
    }
    // The chip's bytes, or the reason they could not be read.
    jobs::ChipResult ReadChip() {
        jobs::Request request = Job(jobs::Command::Read);
        // Asks for the bytes to come back in Data, which Read hands on and the comparisons need.
        request.KeepData = true;
        return Once(request);
    }

    OperationResult Connect();
    OperationResult Detect();
    OperationResult Read();
    OperationResult Write(jobs::Command command);
    // The chip read and compared: `same` and `differs` the outcomes' texts, the file's name
    // their %1 when there is one.
    OperationResult Against(const std::vector<std::uint8_t>& expected, const char* same,
                            const char* differs, const std::string& file = {});
    OperationResult Compare();
    OperationResult ReadTwice();
    OperationResult Production();
    chip::ChipResult NextChip(jobs::Prepared& prepared, jobs::Port& port);
    OperationResult Failed(const jobs::ChipResult& r) const;
    std::string WrittenText(const jobs::ChipResult& r) const;

    // Both belong to the caller of Run and are not copied.
    const OperationRequest& Asked;
    const OperationRunner::Callbacks& Calls;
    std::stop_token Stop;
    std::optional<chip::ChipInfo> Chip;
    jobs::Callbacks Hooks;
    // Every hook writes here and Report passes it on. The counts of a production run stay in it
    // from chip to chip, while phase and bytes change with each job.
    OperationProgress Progress;
    // Set by NextChip. PortGone stays true once set, and Production reads it for its result;
    // NoRoom is worked out again after each chip.
    bool PortGone = false, NoRoom = false;
};

// The addresses of the bytes that differ.
std::vector<std::uint32_t> Differences(const std::vector<std::uint8_t>& a,
                                       const std::vector<std::uint8_t>& b) {
    std::vector<std::uint32_t> out;
    // Just the common length is compared, so a vector and its own beginning give an empty list.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

std::string DifferenceText(const std::vector<std::uint32_t>& at) {
    std::string list;
    // The count is complete but the list stops at eight: twelve differences give the number 12,
    // eight addresses and the dots.
    for (std::size_t i = 0; i < at.size() && i < 8; ++i)
        list += (i ? ", " : "") + chip::Hex(at[i]);
    if (at.size() > 8)
        list += ", …";
    return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "%1 bytes differ: %2"),
              {std::to_string(at.size()), list});
}

OperationResult Session::Do() {
    if (!Chip)
        return {false,
                false,
                Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "No such chip: %1"), {Asked.Chip}),
                {},
                {}};
    // Verify, blank check and compare all end in Against and differ in the expected bytes and the
    // texts. Write and erase share one method in the same way.
    switch (Asked.What) {
    case Operation::Connect:
        return Connect();
    case Operation::Detect:
        return Detect();
    case Operation::Read:
        return Read();
    case Operation::Write:
        return Write(jobs::Command::Write);
    case Operation::Erase:
        return Write(jobs::Command::Erase);
    case Operation::Verify:
        return Against(
            Asked.Buffer, QT_TRANSLATE_NOOP("studio::JobRunner", "The chip holds the buffer"),
            QT_TRANSLATE_NOOP("studio::JobRunner", "The chip differs from the buffer: %1"));
    case Operation::BlankCheck:
        // Blank means the request's fill byte at each address, which need not be FF.
        return Against(std::vector<std::uint8_t>(Chip->Capacity, Asked.FillByte),
                       QT_TRANSLATE_NOOP("studio::JobRunner", "The chip is blank"),
                       QT_TRANSLATE_NOOP("studio::JobRunner", "The chip is not blank: %1"));
    case Operation::Compare:
        return Compare();
    case Operation::ReadTwice:
        return ReadTwice();
    case Operation::Production:
        return Production();
    }
    // Reached by a value that no case above names.
    return {false,
            false,
            Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "This operation is not available yet.")),
            {},
            {}};
}

std::string Session::WrittenText(const jobs::ChipResult& r) const {
    if (r.Written.empty())
        return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "nothing was written"));
    return Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "written: %1"), {RangesText(r.Written)});
}

OperationResult Session::Failed(const jobs::ChipResult& r) const {
    OperationResult out;
    // A stop arrives as a cause like any other. It is told apart here, so that the caller sees
    // Stopped set and reads no failure text.
    out.Stopped = r.Cause.What == jobs::Kind::Interrupted;
    // These two can leave the chip partly changed, so their message also says which ranges were
    // written before the stop.
    const bool changing = Asked.What == Operation::Write || Asked.What == Operation::Erase;
    if (out.Stopped)
        out.Message =
            changing ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Stopped; the bus is idle, %1."),
                          {WrittenText(r)})
                     : Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Stopped; the bus is idle."));
    else
        out.Message =
            Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Failed: %1"), {CauseText(r.Cause)});
    return out;
}

OperationResult Session::Connect() {
    // A speed of 0 or less stands for the default one.
    jobs::Port port(Asked.Port, Asked.SpeedHz > 0 ? Asked.SpeedHz : chip::DefaultSpeed, Wiring());
    const jobs::Error e = port.Open();
    OperationResult out;
    if (e) {
        // The error's text is used without CauseText, since this sentence already says what kind
        // of failure it is.
        out.Message = Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "The cable is refused (%1): %2"),
                         {WiringText(), e.Text});
    } else {
        out.Succeeded = true;
        if (port.Messages()) {
            // An I2C adapter of its own (i2c-dev, CH341A): no cable lines to test, no wiring.
            out.Message = Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Connected to %1: %2"),
                             {Asked.Port, NativeAdapterText(port.Adapter())});
            port.Close();
            return out;
        }
        const bus::AdapterReport& cable = port.Cable();
        // The message asks the port for its cable and its bus, so it is built before the port is
        // closed.
        out.Message = Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                           "Connected to %1 through %2: the cable is %3 (%4); %5"),
                         {Asked.Port, WiringText(), CableKind(cable), CableText(cable),
                          ClockText(chip::ReachOf(port.Bus()))});
    }
    port.Close();
    return out;
}

OperationResult Session::Detect() {
    const jobs::ChipResult r = Once(Job(jobs::Command::Detect));
    OperationResult out;
    // A job that failed may still have found something, so this is logged before the cause is
    // looked at. After that test the code counts on Detected being set.
    if (r.Detected) {
        const bus::AdapterReport& cable = r.Detected->Cable;
        Log(r.Detected->Native.Kind == jobs::PortKind::Serial
                ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "The cable is %1 (%2); %3"),
                     {CableKind(cable), CableText(cable), ClockText(r.Detected->Clock)})
                : NativeAdapterText(r.Detected->Native));
        for (const std::string& held : r.Detected->Held)
            Log(held);
        for (int a : r.Detected->Answering)
            Log(Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "address %1 (control byte %2) answers"),
                   {std::to_string(a), chip::Hex(static_cast<std::uint32_t>(0xA0 | (a << 1)), 2)}));
    }
    if (r.Cause)
        return Failed(r);
    out.Succeeded = true;
    const std::size_t n = r.Detected->Answering.size();
    // The order decides. A chip with block bits takes several addresses by itself, so it is asked
    // about first: with BlockBits 1 and AddressBytes 1, two answers get this text and not the next
    // one. One chip per address is what remains when neither case explains the answers.
    if (n > 1 && Chip->BlockBits > 0)
        out.Message = Tr(
            QT_TRANSLATE_NOOP("studio::JobRunner",
                              "%1 addresses answer: one %2 can fill them, since its control byte "
                              "carries the block number"),
            {std::to_string(n), Chip->Name});
    else if (n > 1 && Chip->AddressBytes == 1)
        out.Message = Tr(QT_TRANSLATE_NOOP(
                             "studio::JobRunner",
                             "%1 addresses answer: one %2 that ignores its address pins answers at "
                             "all eight, or there are several chips"),
                         {std::to_string(n), Chip->Name});
    else if (n == 1)
        out.Message = Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "One chip answers, at address %1"),
                         {std::to_string(r.Detected->Answering[0])});
    else
        out.Message =
            Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "%1 addresses answer: a chip at each"),
               {std::to_string(n)});
    return out;
}

OperationResult Session::Read() {
    jobs::ChipResult r = ReadChip();
    if (r.Cause)
        return Failed(r);
    OperationResult out{true, false, {}, std::move(r.Data), {}};
    // The size is taken from out.Bytes, because r.Data has just been moved from.
    out.Message = Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Read %1 of the %2 in %3 s"),
                     {BytesText(out.Bytes.size()), Chip->Name,
                      QString::number(r.Seconds, 'f', 2).toStdString()});
    return out;
}

OperationResult Session::Write(jobs::Command command) {
    jobs::Request request = Job(command);
    // An erase gets no data; the fill byte that Job has put in the request says what the chip is
    // to hold.
    if (command == jobs::Command::Write)
        request.Data = chip::Image{{0, Asked.Buffer}};
    const jobs::ChipResult r = Once(request);
    // This has to come before the general test of the cause, which would return without any
    // addresses. Against is used for its list of differences; its texts are empty because the
    // message is set below.
    if (r.Cause.What == jobs::Kind::Differs) {
        // The chip's whole content, for every difference to be marked.
        OperationResult out =
            Against(command == jobs::Command::Write
                        ? Asked.Buffer
                        : std::vector<std::uint8_t>(Chip->Capacity, Asked.FillByte),
                    "", "");
        out.Message =
            Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Written, but the verify failed: %1"),
               {CauseText(r.Cause)});
        return out;
    }
    if (r.Cause)
        return Failed(r);
    OperationResult out;
    out.Succeeded = true;
    if (r.Changed.empty())
        out.Message = Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                           "The chip holds these bytes already: nothing written"));
    else
        out.Message =
            Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Wrote %1 and verified them in %2 s"),
               {RangesText(r.Changed), QString::number(r.Seconds, 'f', 2).toStdString()});
    return out;
}

// Reads the whole chip, compares it with the expected bytes and picks one of the two texts. A
// failed read returns its own message and no differences.
OperationResult Session::Against(const std::vector<std::uint8_t>& expected, const char* same,
                                 const char* differs, const std::string& file) {
    jobs::ChipResult r = ReadChip();
    if (r.Cause)
        return Failed(r);
    OperationResult out;
    out.Differences = Differences(r.Data, expected);
    out.Succeeded = out.Differences.empty();
    // The file's name goes in first, so it is %1 and the differences are %2. Without a file the
    // differences are %1, and the texts passed in have to be numbered to match.
    std::vector<std::string> arguments;
    if (!file.empty())
        arguments.push_back(file);
    if (!out.Succeeded)
        arguments.push_back(DifferenceText(out.Differences));
    out.Message = Tr(out.Succeeded ? same : differs, arguments);
    return out;
}

OperationResult Session::Compare() {
    LoadedFile file;
    // The file is loaded before the port is used, so a bad one is reported without reading the
    // chip.
    if (auto problem = LoadBufferFile(Asked.File, *Chip, file))
        return {false,
                false,
                Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Failed: %1"), {*problem}),
                {},
                {}};
    return Against(file.Bytes, QT_TRANSLATE_NOOP("studio::JobRunner", "The chip holds the file %1"),
                   QT_TRANSLATE_NOOP("studio::JobRunner", "The chip differs from the file %1: %2"),
                   "'" + Asked.File + "'");
}

OperationResult Session::ReadTwice() {
    jobs::ChipResult first = ReadChip();
    if (first.Cause)
        return Failed(first);
    // ReadChip sets up a new port, so the second read shares nothing with the first but the
    // request.
    jobs::ChipResult second = ReadChip();
    if (second.Cause)
        return Failed(second);
    OperationResult out;
    out.Differences = Differences(first.Data, second.Data);
    out.Succeeded = out.Differences.empty();
    out.Message =
        out.Succeeded
            ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Both reads agree: the contact holds"))
            : Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                   "The two reads differ (does the clip slip?): %1"),
                 {DifferenceText(out.Differences)});
    // Bytes are handed on only if both reads gave them. first.Data can be moved now that the
    // comparison is done.
    if (out.Succeeded)
        out.Bytes = std::move(first.Data);
    return out;
}

// Chip after chip on the port opened once: each chip that answers is programmed with the
// buffer (its serial number on top), verified, logged and counted; then its removal is waited
// for. Stop ends the run at the next page or while it waits.
OperationResult Session::Production() {
    jobs::Request request = Job(jobs::Command::Write);
    // One request serves the whole run, so it is filled in once, ahead of the first chip.
    request.Data = chip::Image{{0, Asked.Buffer}};
    request.Repeat = true;
    request.LogFile = Asked.LogFile;
    if (!Asked.Serial.empty()) {
        chip::SerialField field;
        // A serial field that cannot be parsed for this capacity ends the run before a port
        // exists.
        if (auto why = chip::ParseSerialField(Asked.Serial, Chip->Capacity, field))
            return {false,
                    false,
                    Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Failed: %1"), {*why}),
                    {},
                    {}};
        request.Serial = field;
        request.SerialFile = Asked.CounterFile;
        // Without a counter file there is no stored number to go on from, so the run counts from
        // 1.
        if (Asked.CounterFile.empty())
            request.SerialStart = 1;
    }
    jobs::Prepared prepared(request);
    jobs::Port port(Asked.Port, request.Speed, request.Wiring);
    // Each step runs only if the ones before it gave no error, and one exit below serves all
    // three. Opening the port comes last, so a bad request or a used-up number range does not
    // touch the cable.
    jobs::Error e = prepared.Prepare({Asked.Port});
    if (!e)
        e = prepared.NoRoomForNumber();
    if (!e)
        e = jobs::OpenPort(prepared, port, Hooks);
    if (e) {
        port.Close();
        return {false,
                false,
                Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Failed: %1"), {CauseText(e)}),
                {},
                {}};
    }
    chip::RepeatHooks hooks;
    // The hooks refer to the local port and prepared job, which live until RunRepeat has returned.
    hooks.Present = [&] { return port.Present(*Chip, Asked.Pins); };
    hooks.Pause = [this] {
        // A tenth of a second between two looks at the port, which is also about how long a stop
        // can go unnoticed while waiting. False says that a stop was requested.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !Stop.stop_requested();
    };
    hooks.StopRequested = [this] { return Stop.stop_requested(); };
    hooks.Program = [&] { return NextChip(prepared, port); };
    hooks.Waiting = [this](bool forChip) {
        Progress.Phase = forChip
                             ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "put in the next chip"))
                             : Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "take the chip out"));
        // Waiting has no bytes to count, so the totals of the last job are cleared.
        Progress.Done = Progress.Total = 0;
        Report();
    };
    const chip::RepeatSummary summary = chip::RunRepeat(hooks);
    port.Close();
    OperationResult out;
    // A stop is no failure here: if no chip failed and the port held, Succeeded and Stopped are
    // both true.
    out.Succeeded = summary.Failed == 0 && !PortGone;
    out.Stopped = Stop.stop_requested();
    out.Message =
        Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "Production ended: %1 programmed, %2 failed"),
           {std::to_string(summary.Programmed), std::to_string(summary.Failed)});
    if (PortGone)
        out.Message +=
            "; " + Tr(QT_TRANSLATE_NOOP(
                       "studio::JobRunner",
                       "the port stopped working: plug the cable back in and start again"));
    return out;
}

// Programs one chip for RunRepeat on the port that is already open, then counts, reports and logs
// it.
chip::ChipResult Session::NextChip(jobs::Prepared& prepared, jobs::Port& port) {
    const jobs::ChipResult r = jobs::RunJob(prepared, port, Hooks, false);
    const bool ok = r.Ok();
    // The counter is raised before the report, so the numbers shown include this chip.
    ++(ok ? Progress.Programmed : Progress.Failed);
    Progress.Verdict = ok ? "OK" : "CHYBA";
    Progress.VerdictOk = ok;
    Progress.Serial = r.Serial ? std::to_string(*r.Serial) : std::string();
    Report();
    // The verdict goes out with that single report. Cleared here, it does not come again with the
    // waiting reports that follow; the serial number stays until the next chip.
    Progress.Verdict.clear();
    const std::string serial =
        r.Serial ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner", ", serial number %1"),
                      {std::to_string(*r.Serial)})
                 : std::string();
    // The chip's number is the sum of both counters: after 4 programmed and 1 failed this is chip
    // 5. A chip that failed without a cause is described by its result text.
    Log(Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "chip %1: %2%3"),
           {std::to_string(Progress.Programmed + Progress.Failed),
            ok        ? std::string("OK")
            : r.Cause ? CauseText(r.Cause)
                      : r.ResultText(),
            serial}));
    if (r.LogProblem)
        Log(CauseText(r.LogProblem));
    PortGone = PortGone || r.PortGone;
    // Asked again after each chip, because a number may have been used up by the one just done.
    NoRoom = bool(prepared.NoRoomForNumber());
    // The second value is true if the port is gone, no further number fits or a stop came in. A
    // failure of the chip alone leaves it false.
    return {ok, r.PortGone || NoRoom || r.Cause.What == jobs::Kind::Interrupted};
}

} // namespace

std::string NativeAdapterText(const jobs::NativeAdapter& a) {
    // Any kind but I2cDev is worded as a CH341A below, so a serial port must not be passed in;
    // Detect checks the kind for that reason.
    if (a.Kind == jobs::PortKind::I2cDev)
        return a.Name.empty()
                   ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                          "i2c-dev bus %1, at the clock its driver sets"),
                        {std::to_string(a.Bus)})
                   : Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                          "i2c-dev bus %1 (%2), at the clock its driver sets"),
                        {std::to_string(a.Bus), a.Name});
    const std::string board = Tr(QT_TRANSLATE_NOOP("studio::JobRunner", "CH341A %1, %2 kHz"),
                                 {a.Name, std::to_string(a.Hz / 1000)});
    // Zero means that no particular rate was asked for, so there is nothing to explain.
    if (a.Asked == 0)
        return board;
    return board + " (" +
           (a.Asked < a.Hz ? Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                                  "%1 Hz asked for: the board's slowest rate"),
                                {std::to_string(a.Asked)})
                           : Tr(QT_TRANSLATE_NOOP("studio::JobRunner",
                                                  "%1 Hz asked for: the board's rate below it"),
                                {std::to_string(a.Asked)})) +
           ")";
}

std::string BytesText(std::uint64_t count) {
    // Some languages have one form for two to four and another for five or more. The second string
    // tells the two equal English texts apart, so each can have its own translation.
    static const char* const forms[][2] = {
        QT_TRANSLATE_NOOP3("studio::JobRunner", "%1 byte", "one"),
        QT_TRANSLATE_NOOP3("studio::JobRunner", "%1 bytes", "two to four"),
        QT_TRANSLATE_NOOP3("studio::JobRunner", "%1 bytes", "none, five or more"),
    };
    // 1 takes the first form, 3 the second, and 0 or 22 the third.
    const auto* form = forms[count == 1 ? 0 : count >= 2 && count <= 4 ? 1 : 2];
    return QCoreApplication::translate("studio::JobRunner", form[0], form[1])
        .arg(count)
        .toStdString();
}

OperationResult JobRunner::Run(const OperationRequest& request, const Callbacks& callbacks,
                               std::stop_token stop) {
    // The session lives within this call, which returns when the operation is over, so the
    // references it keeps stay valid.
    Session session(request, callbacks, std::move(stop));
    return session.Do();
}

} // namespace studio
