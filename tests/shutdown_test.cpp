// The program ended from outside: termination signals at rest, with the manual panel's START
// open and during an upload; the system's quit while the info window is shown. Each case runs
// the program (support/program_child.cpp) as a child process on Qt's offscreen platform and reads
// its report; only that child is ever signalled.
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <map>
#include <string>

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

constexpr int kTimeoutMs = 60'000;

const std::string kGoodRunLog = "OK - data souhlasí :) | Kontroluji data. | Čtu data z EEPROM. | "
                                "Zapisuji data do EEPROM. | Rychlost nastavena. | Port nastaven.";
// The panel's port at the close: the STOP of the open START (SDA low, SCL released, SDA
// released), then the close (both lines low, SCL released, then SDA).
const std::string kStopThenRelease = "RTS+ DTR+ RTS- DTR- DTR+ RTS+ purge RTS- DTR- close ";

struct Ending {
    bool Normal = false; // exited by itself, not killed
    int ExitCode = -1;
    std::map<std::string, std::string> Report;
    std::string Said; // every line, for the failure messages

    // One value of the report; a child that never got to its report has none.
    std::string At(const std::string& key) const {
        const auto found = Report.find(key);
        return found == Report.end() ? "(no report)" : found->second;
    }
};

class Child {
public:
    explicit Child(const QString& program, const QStringList& arguments,
                   [[maybe_unused]] bool ignoreHangUp = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Process.setProcessEnvironment(env);
        Process.setProcessChannelMode(QProcess::SeparateChannels);
#ifndef _WIN32
        // The dispositions a shell gives a program in the foreground, whatever ours are (a
        // background job's shell ignores SIGINT); nohup's where asked.
        Process.setChildProcessModifier([ignoreHangUp] {
            for (int s : {SIGTERM, SIGHUP, SIGINT})
                ::signal(s, SIG_DFL);
            if (ignoreHangUp)
                ::signal(SIGHUP, SIG_IGN);
        });
#endif
        Process.start(program, arguments);
        Started = Process.waitForStarted(kTimeoutMs);
    }
    ~Child() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(kTimeoutMs);
        }
    }

    bool Started = false;

    // Reads the child's lines up to `line`; false if it ended or hung first.
    bool WaitFor(const std::string& line) {
        for (;;) {
            while (Process.canReadLine()) {
                const std::string got = Process.readLine().trimmed().toStdString();
                Said += got + "\n";
                if (got == line)
                    return true;
            }
            if (!Process.waitForReadyRead(kTimeoutMs))
                return false;
        }
    }

#ifndef _WIN32
    void Send(int signalNumber) const {
        ::kill(static_cast<pid_t>(Process.processId()), signalNumber);
    }
    pid_t Pid() const {
        return static_cast<pid_t>(Process.processId());
    }
#endif

    Ending Finish() {
        Ending end;
        const bool finished = Process.waitForFinished(kTimeoutMs);
        end.Normal = finished && Process.exitStatus() == QProcess::NormalExit;
        end.ExitCode = Process.exitCode();
        const QString rest = QString::fromUtf8(Process.readAllStandardOutput());
        end.Said = Said + rest.toStdString();
        for (QString line : QString::fromStdString(end.Said).split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1); // a Windows child's text-mode line end
            const auto space = line.indexOf(QLatin1Char(' '));
            if (space > 0)
                end.Report[line.left(space).toStdString()] = line.mid(space + 1).toStdString();
        }
        return end;
    }

private:
    QProcess Process;
    std::string Said;
};

QString ProgramChild() {
    return QStringLiteral(PROGRAM_CHILD);
}

// A clean end: the loop left by itself with 0, the main window closed, the panel's master gone.
void ExpectCleanEnd(const Ending& end) {
    EXPECT_TRUE(end.Normal) << end.Said;
    EXPECT_EQ(end.ExitCode, 0) << end.Said;
    EXPECT_EQ(end.At("main-visible"), "0") << end.Said;
    EXPECT_EQ(end.At("info-visible"), "0") << end.Said;
    EXPECT_EQ(end.At("manual-master"), "0") << end.Said;
    EXPECT_EQ(end.At("panel-held"), "0") << end.Said;
    EXPECT_EQ(end.At("upload-held"), "0") << end.Said;
}

} // namespace

TEST(SystemQuit, ClosesTheInfoWindowThatRefusesTheUser) {
    Child child(ProgramChild(), {QStringLiteral("info-quit")});
    ASSERT_TRUE(child.Started);
    ASSERT_TRUE(child.WaitFor("info refused the user"));
    const Ending end = child.Finish();
    ExpectCleanEnd(end);
    EXPECT_EQ(end.At("closes"), "1") << end.Said;
}

#ifndef _WIN32

namespace {

struct Signal {
    int Number;
    const char* Name;
};
const Signal kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

std::string Received(std::initializer_list<int> numbers) {
    std::string s;
    for (int n : numbers)
        s += std::to_string(n) + ",";
    return s;
}

} // namespace

TEST(TerminationSignal, AtRestClosesTheWindowReleasesThePanelsPortAndEndsWithZero) {
    struct Case {
        const char* Scenario;
        std::string PanelTrace;
        const char* PanelStops;
    };
    const Case cases[] = {
        {"rest", "", "0"}, // the port was never touched
        // The START's STOP first; the chip saw it, and the one that closing the port makes
        // (SCL released before SDA).
        {"panel", kStopThenRelease, "2"},
    };
    for (const Case& c : cases) {
        for (const Signal& s : kSignals) {
            SCOPED_TRACE(std::string(c.Scenario) + ", " + s.Name);
            Child child(ProgramChild(), {QString::fromLatin1(c.Scenario)});
            ASSERT_TRUE(child.Started);
            ASSERT_TRUE(child.WaitFor("ready"));
            child.Send(s.Number);
            const Ending end = child.Finish();
            ExpectCleanEnd(end);
            EXPECT_EQ(end.At("signals"), Received({s.Number}));
            EXPECT_EQ(end.At("closes"), "1");
            EXPECT_EQ(end.At("panel-trace"), c.PanelTrace);
            EXPECT_EQ(end.At("panel-stops"), c.PanelStops);
        }
    }
}

TEST(TerminationSignal, DuringAnUploadWaitsForItsEndAndASecondChangesNothing) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        const Signal& first = kSignals[i];
        const Signal& second = kSignals[(i + 1) % std::size(kSignals)];
        SCOPED_TRACE(std::string(first.Name) + " then " + second.Name);
        Child child(ProgramChild(), {QStringLiteral("upload")});
        ASSERT_TRUE(child.Started);
        ASSERT_TRUE(child.WaitFor("uploading"));
        child.Send(first.Number);
        ASSERT_TRUE(child.WaitFor("pending")); // the panel's port released, the window still up
        child.Send(second.Number);
        const Ending end = child.Finish();
        ExpectCleanEnd(end);
        EXPECT_EQ(end.At("signals"), Received({first.Number, second.Number}));
        EXPECT_EQ(end.At("panel-trace"), kStopThenRelease);
        EXPECT_EQ(end.At("panel-stops"), "2");
        // The upload ran to its end: the whole log, test.bin as the file. Its own last close
        // request came when it returned.
        EXPECT_EQ(end.At("log"), kGoodRunLog);
        EXPECT_EQ(end.At("test-bin"), "1");
        EXPECT_EQ(end.At("closes"), "3");
    }
}

TEST(TerminationSignal, ClosesTheInfoWindowAtRestAndDuringAnUpload) {
    {
        Child child(ProgramChild(), {QStringLiteral("info")});
        ASSERT_TRUE(child.Started);
        ASSERT_TRUE(child.WaitFor("info refused the user"));
        ASSERT_TRUE(child.WaitFor("ready"));
        child.Send(SIGTERM);
        const Ending end = child.Finish();
        ExpectCleanEnd(end);
        EXPECT_EQ(end.At("closes"), "1");
    }
    {
        // The info window holds the upload; the signal closes it, the upload goes on, and the
        // program ends after it.
        Child child(ProgramChild(), {QStringLiteral("upload-info")});
        ASSERT_TRUE(child.Started);
        ASSERT_TRUE(child.WaitFor("ready"));
        child.Send(SIGTERM);
        const Ending end = child.Finish();
        ExpectCleanEnd(end);
        EXPECT_EQ(end.At("log"), kGoodRunLog);
        EXPECT_EQ(end.At("test-bin"), "1");
        EXPECT_EQ(end.At("closes"), "2");
    }
}

TEST(TerminationSignal, OneIgnoredAtStartStaysIgnored) {
    // Started under nohup: a closed terminal must not end it; kill still does.
    Child child(ProgramChild(), {QStringLiteral("rest")}, /*ignoreHangUp=*/true);
    ASSERT_TRUE(child.Started);
    ASSERT_TRUE(child.WaitFor("ready"));
    child.Send(SIGHUP);
    child.Send(SIGTERM);
    const Ending end = child.Finish();
    ExpectCleanEnd(end);
    EXPECT_EQ(end.At("signals"), Received({SIGTERM}));
}

#ifdef __linux__
namespace {

// Whether the process catches `signalNumber`, from its status in /proc.
bool Catches(pid_t pid, int signalNumber) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1U;
    return false;
}

} // namespace

TEST(TerminationSignal, TheProgramItselfEndsWithZero) {
    for (const Signal& s : kSignals) {
        SCOPED_TRACE(s.Name);
        Child child(QStringLiteral(PROGRAMMER_EXE), {});
        ASSERT_TRUE(child.Started);
        // It says nothing; it is ready once it catches the signal.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!Catches(child.Pid(), s.Number) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(Catches(child.Pid(), s.Number));
        child.Send(s.Number);
        const Ending end = child.Finish();
        EXPECT_TRUE(end.Normal);
        EXPECT_EQ(end.ExitCode, 0);
    }
}
#endif

#endif
