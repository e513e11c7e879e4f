#include "run.h"

#include "cli/multiport.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "jobs/job.h"
#include "platform/console.h"
#include "platform/termination.h"
#include "production/production.h"
#include "sim/simulated_programmer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace cli {

namespace {

using jobs::Kind;

// The exit status of a kind of result, an interrupt by the stop signal that came.
int StatusOf(Kind kind) {
    return platform::ExitStatus(kind, platform::TerminationSignals::Received());
}

bool StopAsked() {
    return platform::TerminationSignals::Received() != 0;
}

// "-" typed at a terminal waits for its end: the user is told how to give it.
void SayReadingTerminal(const Options& o, Console& console) {
    if ((o.Action == Command::Write || o.Action == Command::Verify) &&
        o.File == chip::StandardStream && console.InIsTerminal && !o.Quiet)
        console.Err << "programator-cli: reading the image from standard input; end it with "
#ifdef _WIN32
                       "Ctrl-Z and Enter\n"
#else
                       "Ctrl-D\n"
#endif
                    << std::flush;
}

// One port of the run: its job, or chip after chip with --repeat, and what the user is shown
// of each.
class PortRun {
public:
    PortRun(const Options& options, Console& console, const std::string& port, jobs::Prepared& run)
        : Request(options), Streams(console),
          Where(port, options.Speed, options.Wiring, options.SpeedGiven), Run(run),
          ProgressOut(console.ProgressTo ? *console.ProgressTo : console.Err),
          ProgressShown((console.ProgressTo || console.ErrIsTerminal) && !options.Quiet),
          Progress(ProgressOut, ProgressShown, console.Columns) {}

    int Go() { return Request.Repeat ? Repeat() : Report(Job(true)); }

private:
    jobs::ChipResult Job(bool close);
    jobs::Callbacks ProgressCallbacks();
    // What the user is shown of a chip: the detect lines, the error, the books' problems, the
    // summary (the chip's line under --repeat) and the JSON line; the exit status.
    int Report(const jobs::ChipResult& result);
    // A result; beside data on standard output ("read -", "read /dev/stdout"), on the error
    // stream.
    void Say(const std::string& text) {
        if (Request.Quiet || Request.Json || Repeating)
            return;
        (DataOnOut ? Streams.Err : Streams.Out) << text << '\n';
    }
    // An error, printed at once; under --repeat only an interrupt is (the chip's line says the
    // rest).
    int Fail(const jobs::Error& error) {
        Progress.End();
        if (!Repeating || error.What == Kind::Interrupted)
            Streams.Err << ErrorLine(error) << '\n';
        return StatusOf(error.What);
    }
    int Repeat();
    int RepeatEnd(int worst, const chip::RepeatSummary& summary);
    chip::ChipResult NextChip(int& worst);
    void Hint(const std::string& text);

    const Options& Request;
    Console& Streams;
    jobs::Port Where;
    jobs::Prepared& Run;
    std::ostream& ProgressOut;
    bool ProgressShown;
    ProgressLine Progress;
    std::size_t HintWidth = 0; // of the waiting hint on the progress line, while it stands
    bool Repeating = false;    // chip after chip: each chip's result is one line
    int ChipNumber = 0;        // of --repeat, from 1
    jobs::Error NoRoom;        // why --repeat ends: no number fits the next chip
    bool PortGone = false;     // the port stopped working: no chip can follow
    // read writes its data where standard output goes: "-", or that file by another name.
    const bool DataOnOut =
        Request.Action == Command::Read &&
        (Request.File == chip::StandardStream || platform::IsStandardOutput(Request.File));
};

jobs::Callbacks PortRun::ProgressCallbacks() {
    jobs::Callbacks calls;
    calls.StopRequested = StopAsked;
    calls.Progress = [this](std::uint64_t n) { Progress.Add(n); };
    calls.PhaseBegins = [this](chip::Phase phase, std::uint64_t bytes) {
        const bool erase = Request.Action == Command::Erase;
        Progress.Via(Where.AdapterBrief());
        Progress.Begin(phase == chip::Phase::Read    ? "read"
                       : phase == chip::Phase::Write ? (erase ? "erase" : "write")
                                                     : "verify",
                       bytes);
    };
    return calls;
}

jobs::ChipResult PortRun::Job(bool close) {
    const jobs::ChipResult result = jobs::RunJob(Run, Where, ProgressCallbacks(), close);
    Progress.End();
    PortGone = PortGone || result.PortGone;
    return result;
}

int PortRun::Report(const jobs::ChipResult& result) {
    if (result.Detected)
        for (const std::string& line : DetectLines(Request, *result.Detected))
            Say(line);
    if (result.Cause)
        Fail(result.Cause);
    if (result.LogProblem)
        Streams.Err << ErrorLine(result.LogProblem) << '\n';
    if (result.SerialProblem)
        Fail(result.SerialProblem);
    const int code = StatusOf(result.Outcome());
    if (code == ExitOk)
        if (const std::string summary = SummaryLine(Request, result); !summary.empty())
            Say(summary);
    if (Repeating && !Request.Quiet && !Request.Json)
        Streams.Out << ChipLine(ChipNumber, result, code) << '\n' << std::flush;
    // Beside data on standard output, on the error stream, so the data stays whole.
    if (Request.Json)
        (DataOnOut ? Streams.Err : Streams.Out)
            << JsonLine(Where.PortName(), Request, result, code) << '\n'
            << std::flush;
    return jobs::WorseStatus(code, StatusOf(result.LogProblem.What));
}

// On the progress line, while --repeat waits: what it waits for; "" takes the hint away.
void PortRun::Hint(const std::string& typed) {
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

chip::ChipResult PortRun::NextChip(int& worst) {
    Hint("");
    ++ChipNumber;
    const int code = Report(Job(false));
    worst = jobs::WorseStatus(worst, code);
    // The next chip would wait for nothing when no number fits it.
    NoRoom = Run.NoRoomForNumber();
    return chip::ChipResult{code == ExitOk, code >= 128 || PortGone || bool(NoRoom)};
}

int PortRun::Repeat() {
    // A file that cannot be had, or a first number that does not fit, fails the run before the
    // first chip, not each chip.
    if (Request.Action != Command::Erase && Run.InputProblem()) {
        const jobs::Error& e = Run.InputProblem();
        return Fail(e.What == Kind::Interrupted
                        ? jobs::Error{e.What, "interrupted: " + e.Text + "; nothing was touched"}
                        : e);
    }
    if (jobs::Error why = Run.NoRoomForNumber())
        return Fail(why);
    if (jobs::Error e = jobs::OpenPort(Run, Where, ProgressCallbacks()))
        return Fail(e);
    Repeating = true;
    int worst = ExitOk;
    chip::RepeatHooks hooks;
    hooks.Present = [this] { return Where.Present(*Request.Chip, Request.Address); };
    hooks.Pause = [this] {
        if (Streams.Pause)
            return Streams.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    };
    hooks.StopRequested = StopAsked;
    hooks.Program = [&] { return NextChip(worst); };
    hooks.Waiting = [&](bool forChip) {
        Hint(forChip
                 ? "waiting for chip " + std::to_string(ChipNumber + 1) + " (Ctrl-C ends the run)"
                 : "chip " + std::to_string(ChipNumber) + " done: take it out");
    };
    // The chips first: each of them makes `worst` worse.
    const chip::RepeatSummary summary = chip::RunRepeat(hooks);
    return RepeatEnd(worst, summary);
}

int PortRun::RepeatEnd(int worst, const chip::RepeatSummary& summary) {
    // Ended by a stop signal, not by itself: the status says so, as --help promises, whatever
    // the chips came to.
    if (StopAsked())
        worst = jobs::WorseStatus(worst, StatusOf(Kind::Interrupted));
    // Ended by Ctrl-C at a terminal: the hint stays with the echoed ^C after it, and the
    // summary starts on a line of its own.
    if (StopAsked() && Streams.ErrIsTerminal) {
        ProgressOut << '\n' << std::flush;
        HintWidth = 0;
    }
    Hint("");
    Repeating = false;
    Progress.End();
    // A dead port would be waited on in silence for a chip that can never answer.
    if (PortGone)
        Streams.Err << "programator-cli: error: the port '" << Where.PortName()
                    << "' stopped working: the run ends; plug the cable back in and start again\n"
                    << std::flush;
    else if (NoRoom) {
        Streams.Err << "programator-cli: error: " << NoRoom.Text << ": the run ends\n"
                    << std::flush;
        worst = jobs::WorseStatus(worst, ExitUsage);
    }
    Where.Close();
    if (Request.Json || !Request.Quiet)
        Streams.Out << RepeatTotals(Where.PortName(), Request.Action, summary.Programmed,
                                    summary.Failed, Request.Json)
                    << '\n';
    return worst;
}

// --help and --version.
int HelpOrVersion(const Options& options, Console& console) {
    if (options.Help)
        console.Out << HelpText();
    else
        // PROGRAMMER_VERSION and PROGRAMMER_COPYRIGHT come from the project (CMakeLists.txt).
        console.Out << "programator-cli " << PROGRAMMER_VERSION << "\n" PROGRAMMER_COPYRIGHT "\n"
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
bool RawOntoTerminal(const Options& options, const Console& console) {
    const chip::Format format = chip::FormatFor(options.File, options.FileFormat);
    return options.Action == Command::Read && console.OutIsTerminal &&
           (options.File == chip::StandardStream || platform::IsStandardOutput(options.File)) &&
           format != chip::Format::Hex && format != chip::Format::SRecord;
}

// One thread per port, each with its own master and timing; their lines are prefixed with the
// port, their progress lines drawn one under the other.
int OnEachPort(const Options& options, Console& console, jobs::Prepared& run) {
    SharedTerminal terminal(console.Out, console.Err,
                            console.ErrIsTerminal && console.ErrTakesCursorMoves && !options.Quiet,
                            options.Ports.size());
    // The progress line fits what the port's name leaves of the terminal's width, the name
    // shortened where it would leave too little (a line that wrapped would break the block's
    // redraw in place), to a part that still tells the ports apart. The result lines keep the
    // whole name.
    const int width = console.Columns > 1 ? console.Columns : 80;
    const auto shortPrefixes = ProgressPrefixes(options.Ports, static_cast<std::size_t>(width));
    const auto codes = chip::RunOnEachPort(options.Ports, [&](std::size_t i) {
        const std::string prefix = options.Ports[i] + ": ";
        PortLines out(terminal, false, prefix), err(terminal, true, prefix);
        const std::string& shortPrefix = shortPrefixes[i];
        PortProgress progress(terminal, i, shortPrefix);
        const int columns = std::max(2, width - static_cast<int>(TextColumns(shortPrefix)));
        Console own{out, err, false, columns, console.Pause, &progress};
        const int code = PortRun(options, own, options.Ports[i], run).Go();
        out.flush();
        err.flush();
        return code;
    });
    int worst = ExitOk;
    for (int code : codes)
        worst = jobs::WorseStatus(worst, code);
    return worst;
}

} // namespace

int Run(const std::vector<std::string>& args, Console& console) {
    // The simulated ports, sim:TYPE taking the names --chip takes (sim:24AA256).
    sim::RegisterStandardPorts([](const std::string& name) {
        const auto found = chip::FindChip(name);
        return found ? found->Name : name;
    });
    Options options;
    if (auto error = ParseOptions(args, options)) {
        console.Err << "programator-cli: error: " << *error << '\n';
        return ExitUsage;
    }
    if (options.Help || options.Version)
        return HelpOrVersion(options, console);
    if (RawOntoTerminal(options, console)) {
        console.Err << "programator-cli: error: read would write raw bytes onto the terminal: "
                       "send standard output into a file or a pipe (read - > copy.bin), or "
                       "read as text with --format hex or srec\n";
        return ExitUsage;
    }
    platform::TerminationSignals interrupt;
    jobs::Prepared run(options);
    // Every input read once, whole, before any port opens: the log checked, the image read.
    if (jobs::Error problem =
            run.Prepare(options.Ports, [&] { SayReadingTerminal(options, console); })) {
        console.Err << ErrorLine(problem) << '\n';
        return StatusOf(problem.What);
    }
    if (options.Ports.size() <= 1)
        return PortRun(options, console, options.Port, run).Go();
    return OnEachPort(options, console, run);
}

} // namespace cli
