#include "run.h"

#include "chip/hexfile.h"
#include "chip/image_files.h"
#include "chip/programmer.h"
#include "cli/options.h"
#include "cli/progress.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

// The signal that asked the program to stop, or 0.
volatile std::sig_atomic_t InterruptRequested = 0;

// Ctrl-C, kill and, where there is one, a closed terminal: each ends the session the same way.
constexpr int StopSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};
constexpr std::size_t StopSignalCount = std::size(StopSignals);

extern "C" void OnInterrupt(int signal) {
    if (InterruptRequested == 0)
        InterruptRequested = signal;
    // Some systems reset the handler before calling it: a second signal must still end cleanly.
    std::signal(signal, OnInterrupt);
}

// Catches the stop signals for the life of the object. One that was ignored when the program
// started (nohup) stays ignored.
class InterruptGuard {
public:
    InterruptGuard() {
        InterruptRequested = 0;
        for (std::size_t i = 0; i < StopSignalCount; ++i) {
            Previous[i] = std::signal(StopSignals[i], OnInterrupt);
            if (Previous[i] == SIG_IGN)
                std::signal(StopSignals[i], SIG_IGN);
        }
    }
    ~InterruptGuard() {
        for (std::size_t i = 0; i < StopSignalCount; ++i)
            std::signal(StopSignals[i], Previous[i] == SIG_ERR ? SIG_DFL : Previous[i]);
        InterruptRequested = 0;
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    void (*Previous[StopSignalCount])(int) = {};
};

std::string Hex(std::uint32_t value, int digits = 4) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string Ranges(const std::vector<chip::Range>& ranges) {
    std::string text;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        bytes += ranges[i].End - ranges[i].First;
        if (i < 4)
            text += (i ? ", " : "") + Hex(ranges[i].First) + ".." + Hex(ranges[i].End - 1);
    }
    if (ranges.size() > 4)
        text += " and " + std::to_string(ranges.size() - 4) + " more";
    return text + " (" + std::to_string(bytes) + " bytes)";
}

class Session {
public:
    Session(const Options& options, Console& console)
        : O(options), C(console), Progress(console.Err, console.ErrIsTerminal && !options.Quiet) {}

    int Run();

private:
    int Error(int code, const std::string& text) {
        Progress.End();
        C.Err << "programator-cli: error: " << text << '\n';
        return code;
    }
    void Say(const std::string& text) {
        if (!O.Quiet)
            C.Out << text << '\n';
    }
    int Open();
    int Fail(const chip::Outcome& o);
    int Detect();
    int ReadChip();
    int WriteChip();
    int VerifyChip();
    // The verify's verdict: the first difference and the count, exit 1.
    int Differs(const chip::Difference& diff, const std::string& against);
    std::string Summary(const std::string& what, std::uint64_t bytes) const;

    const Options& O;
    Console& C;
    ProgressLine Progress;
    std::optional<chip::TFastMaster> Master;
    std::optional<chip::Programmer> Chip;
    std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();
    bool Answered = false;                 // the chip has acknowledged at least once
    chip::Phase Phase = chip::Phase::Read; // the phase the chip is in
};

int Session::Open() {
    Master.emplace();
    if (!Master->HasCounter())
        return Error(ExitBus, "this system has no high-resolution counter to time the bus with");
    Master->PortName = O.Port;
    Master->SetFrequency(O.Speed);
    Master->OpenPort();
    if (!Master->Connected) {
        std::string text = "cannot open port '" + O.Port + "': " + Master->Serial->LastErrorDesc;
#ifndef _WIN32
        if (Master->Serial->LastError == EACCES)
            text += " (add yourself to the dialout group: sudo usermod -aG dialout $USER, then "
                    "log in again)";
#endif
        return Error(ExitBus, text);
    }
    if (O.Chip) {
        Chip.emplace(*Master, *O.Chip, O.Address);
        Chip->StopRequested = [] { return InterruptRequested != 0; };
        Chip->Progress = [this](std::uint64_t n) {
            Answered = true;
            Progress.Add(n);
        };
        Chip->PhaseBegins = [this](chip::Phase phase, std::uint64_t bytes) {
            Phase = phase;
            const bool erase = O.Action == Command::Erase;
            Progress.Begin(phase == chip::Phase::Read    ? "read"
                           : phase == chip::Phase::Write ? (erase ? "erase" : "write")
                                                         : "verify",
                           bytes);
        };
        if (chip::Outcome o = Chip->Recover(); !o.Ok())
            return Fail(o);
    }
    return ExitOk;
}

// Reports what ended the work early and leaves the bus as idle as it can be.
int Session::Fail(const chip::Outcome& o) {
    using chip::Fault;
    const std::string chipName = O.Chip ? O.Chip->Name : "chip";
    switch (o.What) {
    case Fault::None:
        return ExitOk;
    case Fault::SclLow:
        return Error(ExitBus, "SCL reads low although the programmer releases it: the line is "
                              "shorted to ground, or the adapter has no power");
    case Fault::SdaLow:
        return Error(ExitBus, "SDA stays low after nine clock pulses and a STOP: the line is "
                              "shorted to ground, or a device on the bus holds it");
    case Fault::SdaStuckHigh:
        return Error(ExitBus, "SDA reads high although the programmer pulls it low: the "
                              "adapter's SDA driver does not work");
    default:
        break;
    }
    // The bus works: leave it idle, with any write cycle finished, before the port goes.
    if (Chip) {
        Chip->Recover();
        if (o.What == Fault::Interrupted && !Chip->Written().empty())
            Chip->WaitReady();
    }
    switch (o.What) {
    case Fault::NoAnswer:
        if (!Answered && Chip && Chip->Written().empty())
            return Error(ExitNoChip, "no chip answers at address " + std::to_string(O.Address) +
                                         " (control byte " + Hex(o.Control, 2) + ") on '" + O.Port +
                                         "': is the " + chipName +
                                         " in place and --address right?");
        return Error(ExitNoChip, "the " + chipName + " stopped answering (control byte " +
                                     Hex(o.Control, 2) + " refused for 10 ms, at " +
                                     Hex(o.Address) + ")");
    case Fault::Refused:
        return Error(ExitNoChip, "the " + chipName + " refused the byte for " + Hex(o.Address) +
                                     (Chip && !Chip->Written().empty()
                                          ? "; written before: " + Ranges(Chip->Written())
                                          : std::string()));
    case Fault::Interrupted: {
        Progress.End();
        std::string text = "programator-cli: interrupted";
        const bool written = Chip && !Chip->Written().empty();
        if ((O.Action == Command::Write || O.Action == Command::Erase) &&
            Phase == chip::Phase::Verify)
            text += " during the verify: the chip holds the new data at " +
                    Ranges(Chip->Written()) + ", not verified";
        else if (O.Action == Command::Write || O.Action == Command::Erase)
            text += written ? ": the chip holds the new data at " + Ranges(Chip->Written()) +
                                  "; the rest was not written"
                            : ": nothing was written";
        else if (O.Action == Command::Read)
            text += ": '" + O.File + "' was left as it was";
        C.Err << text << '\n';
        return InterruptExit(InterruptRequested);
    }
    default:
        return ExitBus;
    }
}

std::string Session::Summary(const std::string& what, std::uint64_t bytes) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    char text[64];
    std::snprintf(text, sizeof text, " in %.2f s (%s)", seconds,
                  Rate(seconds > 0 ? static_cast<double>(bytes) / seconds : 0).c_str());
    return what + text;
}

int Session::Detect() {
    if (int code = Open())
        return code;
    const chip::DetectResult r = chip::Detect(*Master);
    Say(std::string("SDA ") + (r.SdaHigh ? "high" : "low") + ", SCL " +
        (r.SclHigh ? "high" : "low"));
    if (!r.Bus.Ok())
        return Fail(r.Bus);
    if (r.Answering.empty())
        return Error(ExitNoChip, "no chip answers at any of the eight addresses (control bytes "
                                 "0xA0..0xAE) on '" +
                                     O.Port + "'");
    for (int a : r.Answering)
        Say("chip address " + std::to_string(a) + " (control byte " +
            Hex(static_cast<std::uint32_t>(0xA0 | a << 1), 2) + ") answers");
    // The small chips use the address bits for their blocks, and the 24LC01B..16B ignore the
    // rest, so one chip may fill the list.
    if (O.Chip && O.Chip->AddressBytes == 1 && r.Answering.size() > 1) {
        const std::string one = "one " + O.Chip->Name + " answers at ";
        const std::string ignoring =
            " if it ignores the address pins, as the " + O.Chip->Name + "B does";
        if (O.Chip->BlockBits == 3)
            Say(one + "all eight addresses: its control byte carries the block number");
        else if (O.Chip->BlockBits > 0)
            Say(one + std::to_string(1 << O.Chip->BlockBits) +
                " addresses, since its control byte carries the block number, and at all eight" +
                ignoring);
        else
            Say(one + "all eight addresses" + ignoring);
    }
    return ExitOk;
}

int Session::Differs(const chip::Difference& diff, const std::string& against) {
    Progress.End();
    C.Err << "programator-cli: verify failed at " << Hex(diff.Address) << ": the chip holds "
          << Hex(diff.Found, 2) << ", " << against << " " << Hex(diff.Expected, 2) << "; "
          << diff.Count << (diff.Count == 1 ? " byte differs" : " bytes differ") << '\n';
    return ExitDiffers;
}

int Session::ReadChip() {
    chip::OutputFile file;
    if (auto error = file.Create(O.File))
        return Error(ExitFile, *error);
    if (int code = Open())
        return code;
    const std::uint32_t length = O.Length.value_or(O.Chip->Capacity - O.Offset);
    chip::Image whole = {{O.Offset, std::vector<std::uint8_t>(length)}};
    std::vector<std::vector<std::uint8_t>> found;
    if (chip::Outcome o = Chip->ReadImage(chip::Phase::Read, whole, found); !o.Ok())
        return Fail(o);
    Progress.End();
    Master->Release();
    std::string hex;
    std::span<const std::uint8_t> bytes = found[0];
    if (chip::FormatFor(O.File, O.FileFormat) == chip::Format::Hex) {
        hex = chip::FormatIntelHex(O.Offset, found[0]);
        bytes = {reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()};
    }
    if (auto error = file.Commit(bytes))
        return Error(ExitFile, *error);
    Say(Summary("read " + std::to_string(length) + " bytes of the " + O.Chip->Name + " into '" +
                    O.File + "'",
                length));
    return ExitOk;
}

int Session::WriteChip() {
    chip::Image image;
    const bool erase = O.Action == Command::Erase;
    if (erase) {
        const std::uint32_t length = O.Length.value_or(O.Chip->Capacity - O.Offset);
        image = {{O.Offset, std::vector<std::uint8_t>(length, O.Fill)}};
    } else if (auto error =
                   chip::LoadImage(O.File, O.FileFormat, O.Offset, O.Length, *O.Chip, image)) {
        return Error(ExitFile, *error);
    }
    if (int code = Open())
        return code;
    const std::uint64_t total = chip::ByteCount(image);
    chip::WriteReport report;
    const chip::WriteOptions options{O.ByteWrite, O.OnlyChanged, !O.NoVerify};
    if (chip::Outcome o = Chip->WriteImage(image, options, report); !o.Ok())
        return Fail(o);
    if (report.Diff)
        return Differs(*report.Diff, erase ? "the fill" : "the file");
    Progress.End();
    Master->Release();
    const chip::Image& toWrite = report.Written;
    const std::uint64_t changed = chip::ByteCount(toWrite);
    const std::string from = " from " + Hex(image.front().Address);
    std::string what;
    if (toWrite.empty())
        what = "the " + O.Chip->Name + " already holds these " + std::to_string(total) + " bytes" +
               from + ": nothing written,";
    else if (erase)
        what = "erased " + std::to_string(changed) + " bytes of the " + O.Chip->Name + from +
               " to " + Hex(O.Fill, 2);
    else
        what = "wrote " + std::to_string(changed) + " bytes to the " + O.Chip->Name + from;
    if (!toWrite.empty() && changed != total)
        what += " (the pages that differed, of " + std::to_string(total) + " bytes)";
    if (!toWrite.empty())
        what += O.NoVerify ? ", not verified" : ", verified";
    Say(Summary(what, total));
    return ExitOk;
}

int Session::VerifyChip() {
    chip::Image image;
    if (auto error = chip::LoadImage(O.File, O.FileFormat, O.Offset, O.Length, *O.Chip, image))
        return Error(ExitFile, *error);
    if (int code = Open())
        return code;
    std::optional<chip::Difference> diff;
    if (chip::Outcome o = Chip->VerifyImage(image, diff); !o.Ok())
        return Fail(o);
    if (diff)
        return Differs(*diff, "the file");
    Progress.End();
    Master->Release();
    const std::uint64_t total = chip::ByteCount(image);
    Say(Summary("the " + O.Chip->Name + " matches '" + O.File + "' in all " +
                    std::to_string(total) + " bytes,",
                total));
    return ExitOk;
}

int Session::Run() {
    switch (O.Action) {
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

} // namespace

int Run(const std::vector<std::string>& args, Console& console) {
    Options options;
    if (auto error = ParseOptions(args, options)) {
        console.Err << "programator-cli: error: " << *error << '\n';
        return ExitUsage;
    }
    if (options.Help) {
        console.Out << HelpText();
        return ExitOk;
    }
    if (options.Version) {
        // PROGRAMMER_VERSION and PROGRAMMER_COPYRIGHT come from the project (CMakeLists.txt).
        console.Out << "programator-cli " << PROGRAMMER_VERSION << "\n" PROGRAMMER_COPYRIGHT "\n"
                    << "License GPLv3+: GNU GPL version 3 or later "
                       "<https://gnu.org/licenses/gpl.html>.\n"
                       "This is free software: you are free to change and redistribute it.\n"
                       "There is NO WARRANTY, to the extent permitted by law.\n";
        return ExitOk;
    }
    InterruptGuard interrupt;
    Session session(options, console);
    return session.Run();
}

} // namespace cli
