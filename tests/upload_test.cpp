#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/serial_device.h"
#include "sim/cable.h"
#include "sim/simulated_programmer.h"
#include "support/sim_master.h"
#include "support/system_reason.h"
#include "support/temp_folder.h"
#include "support/trace_text.h"
#include "support/unprivileged.h"
#include "upload/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

using testing_support::SimBench;
using testing_support::SimMaster;
using upload::CounterText;
using upload::ProgressValue;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

const std::string kPortSet = "Port nastaven.";
const std::string kSpeedSet = "Rychlost nastavena.";
const std::string kNoPort = "Nepodařilo se připojit k portu !";
const std::string kWriting = "Zapisuji data do EEPROM.";
const std::string kNoChip = "CHYBA při odesílání adresy čipu !";
const std::string kDataRefused = "CHYBA při zápisu dat do paměti !";
const std::string kReading = "Čtu data z EEPROM.";
const std::string kReadBackFailed = "CHYBA při odesílání zbytku souboru";
const std::string kComparing = "Kontroluji data.";
const std::string kSizesDiffer = "CHYBA soubory nemají stejnou velikost !";
const std::string kMismatch = "CHYBA data nesouhlasí !";
const std::string kOk = "OK - data souhlasí :)";
const Lines kGoodRun = {kPortSet, kSpeedSet, kWriting, kReading, kComparing, kOk};

// The window as the run sees it: every call recorded, in order. The log keeps the lines in the
// order they were added (the memo shows them the other way round).
class RecordingView : public upload::UploadView {
public:
    void AddLogLine(const std::string& line) override {
        Added.push_back(line);
        Note("log " + line);
    }
    void SetProgressPosition(int position) override {
        Position = position;
        Positions.push_back(position);
        Note("pb " + std::to_string(position));
    }
    void SetProgressMax(int max) override {
        Max = max;
        Note("max " + std::to_string(max));
    }
    void SetCounterText(const std::string& text) override {
        Counter = text;
        Labels.push_back(text);
        Note("label " + text);
    }
    void PumpMessages() override {
        ++Pumps;
        Note("pump");
        if (OnPump)
            OnPump(Pumps);
    }

    Lines Added;
    std::vector<int> Positions;
    Lines Labels;
    Lines Events; // kept only while KeepEvents is set
    bool KeepEvents = false;
    int Position = -1, Max = -1, Pumps = 0;
    std::string Counter = "untouched";
    std::function<void(int pump)> OnPump;

private:
    void Note(const std::string& event) {
        if (KeepEvents)
            Events.push_back(event);
    }
};

// What the run's masters tell the test, and how they behave.
struct MasterWatch {
    std::int32_t Frequency = 0; // the last one the run set
    int Made = 0;               // masters made from the prototype
    // Acknowledge polling measures its limit on the high-resolution counter while the chip
    // lives in simulated time: the polling must end all the same.
    bool RealClock = false;
    // The program is paused for this long (as by the scheduler of a loaded machine) in a poll
    // whose START came during the write cycle, when the cycle ends within 2 ms of that START.
    std::int64_t PauseNs = 0;
    int Pauses = 0;
};

// A simulated master that reports to a MasterWatch.
class WatchedMaster : public SimMaster {
public:
    WatchedMaster(const SimBench& bench, MasterWatch& watch)
        : SimMaster(bench), Bench(bench), Watch(watch),
          StartsSeen(bench.Programmer->Chip().StartsInWriteCycle) {}
    void SetFrequency(std::int32_t value) override {
        SimMaster::SetFrequency(value);
        Watch.Frequency = Frequency;
    }
    void Delay(std::int32_t frequency) override {
        SimMaster::Delay(frequency);
        const sim::Eeprom24LC& chip = Bench.Programmer->Chip();
        if (chip.StartsInWriteCycle == StartsSeen)
            return;
        StartsSeen = chip.StartsInWriteCycle;
        if (Watch.PauseNs > 0 && !chip.Busy(Bench.Clock->NowNs() + 2'000'000)) {
            ++Watch.Pauses;
            Bench.Clock->Advance(Watch.PauseNs);
        }
    }
    bool ReadClock(std::int64_t& count, std::int64_t& countsPerSecond) override {
        return Watch.RealClock ? TI2CMaster::ReadClock(count, countsPerSecond)
                               : SimMaster::ReadClock(count, countsPerSecond);
    }
    std::unique_ptr<TI2CMaster> Create() const override {
        ++Watch.Made;
        return std::make_unique<WatchedMaster>(Bench, Watch);
    }

private:
    const SimBench& Bench;
    MasterWatch& Watch;
    int StartsSeen;
};

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return b;
}

// One run against a simulated programmer on a manual clock, with its files in a folder of its
// own: the source "data.bin" and test.bin beside it.
class UploadTest : public ::testing::Test {
protected:
    UploadTest() : Folder("upload-test"), Dir(Folder.Name()) {
        Input.SourcePath = Path("data.bin");
        Input.SpeedText = "10000";
        Input.TestBinFolder = Dir + testing_support::kSeparator;
        UseChip("24LC256");
    }

    void UseChip(const std::string& type, std::int64_t writeCycleNs = 5'000'000) {
        Bench.emplace(type, writeCycleNs);
        Watch.RealClock = false;
        Input.PortName = Bench->PortName;
    }

    std::string Path(const std::string& name) const { return Folder.Path(name); }
    static void MakeFolder(const std::string& path) {
        ASSERT_TRUE(std::filesystem::create_directory(testing_support::TextPath(path))) << path;
    }
    std::string TestBin() const { return Path("test.bin"); }

    static void Put(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    WatchedMaster Prototype() { return WatchedMaster(*Bench, Watch); }
    void Run() { upload::RunUpload(Input, View, Prototype()); }

    // Runs and returns the message of the platform exception it throws ("" if none).
    std::string RunExpectingError() {
        try {
            Run();
        } catch (const platform::Exception& e) {
            return e.what();
        }
        return "";
    }

    sim::SimProgrammer& Programmer() { return *Bench->Programmer; }
    sim::Eeprom24LC& Chip() { return Bench->Programmer->Chip(); }

    // The run left everything as it found it apart from its log line (or none).
    void ExpectBusUntouched() {
        EXPECT_EQ(Programmer().Opens, 0);
        EXPECT_TRUE(Programmer().Trace.empty()) << testing_support::Describe(Programmer().Trace);
        EXPECT_EQ(Bench->Clock->NowNs(), 0);
    }
    // The run's clean-up: nothing held, the bar at 0, the counter empty, the bus idle.
    void ExpectCleanedUp() {
        EXPECT_EQ(View.Position, 0);
        EXPECT_EQ(View.Counter, "");
        EXPECT_FALSE(Programmer().Held());
        EXPECT_TRUE(Programmer().Sda());
        EXPECT_TRUE(Programmer().Scl());
        EXPECT_EQ(Programmer().StopBlocked, 0);
        EXPECT_NO_THROW(platform::TFileStream(Input.SourcePath, platform::FileMode::OpenRead));
    }

    testing_support::TempFolder Folder;
    std::string Dir;
    upload::UploadInput Input;
    std::optional<SimBench> Bench;
    RecordingView View;
    MasterWatch Watch;
};

} // namespace

TEST(UploadProgress, LastByteGivesWhatTheExtendedDivisionGives) {
    // The sizes that stop at 99 with a 64-bit significand; 7 and 14 would with a 53-bit one.
    const std::pair<std::int64_t, int> lastByte[] = {{1, 100},   {7, 100},   {9, 99},
                                                     {14, 100},  {15, 99},   {18, 99},
                                                     {100, 100}, {256, 100}, {65537, 100}};
    for (auto [size, value] : lastByte)
        EXPECT_EQ(ProgressValue(static_cast<std::int32_t>(size), size), value) << size;
    EXPECT_EQ(ProgressValue(37, 256), 14);
    EXPECT_EQ(ProgressValue(1, 9), 11);
    EXPECT_EQ(ProgressValue(50, 100), 50);
}

TEST(UploadProgress, CounterTextIsIndexSlashSizeBytes) {
    EXPECT_EQ(CounterText(37, 256), "37/256 [B]");
    EXPECT_EQ(CounterText(1, 5'000'000'000LL), "1/5000000000 [B]");
}

TEST_F(UploadTest, GoodRunCopiesTheFileAndLeavesTheBusFree) {
    const Bytes data = Pattern(300);
    Put(Input.SourcePath, data);
    // The byte after the file reads 0x00: a chip still sending it would hold SDA low against
    // the final STOP.
    std::fill(Chip().Memory().begin(), Chip().Memory().end(), 0x00);
    Run();
    EXPECT_EQ(View.Added, kGoodRun);
    EXPECT_EQ(Get(TestBin()), data);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip().Memory().begin()));
    EXPECT_EQ(Chip().WriteCycles, 300);
    EXPECT_EQ(View.Pumps, 3 * 300);
    EXPECT_EQ(Watch.Made, 1);
    ExpectCleanedUp();

    // The next run starts on a free bus and does the same.
    View.Added.clear();
    Run();
    EXPECT_EQ(View.Added, kGoodRun);
    EXPECT_EQ(Get(TestBin()), data);
    ExpectCleanedUp();
}

TEST_F(UploadTest, ViewSeesEachPhaseInItsOwnOrder) {
    Put(Input.SourcePath, {0x12, 0x34});
    View.KeepEvents = true;
    Run();
    const Lines expected = {
        "pb 0",
        "max 100",
        "log " + kPortSet,
        "log " + kSpeedSet,
        "log " + kWriting, // write: bar, label, pump
        "pb 50",
        "label 1/2 [B]",
        "pump",
        "pb 100",
        "label 2/2 [B]",
        "pump",
        "log " + kReading, // read-back: label, bar, pump
        "label 1/2 [B]",
        "pb 50",
        "pump",
        "label 2/2 [B]",
        "pb 100",
        "pump",
        "log " + kComparing, // compare: pump, bar
        "pump",
        "pb 50",
        "pump",
        "pb 100",
        "log " + kOk,
        "pb 0",
        "label ",
    };
    EXPECT_EQ(View.Events, expected);
}

TEST_F(UploadTest, NineBytesEndEveryPhaseAt99) {
    Put(Input.SourcePath, Pattern(9));
    Run();
    std::vector<int> phase;
    Lines labels;
    for (int i = 1; i <= 9; ++i) {
        phase.push_back(ProgressValue(i, 9));
        labels.push_back(CounterText(i, 9));
    }
    EXPECT_EQ(phase.back(), 99);
    std::vector<int> positions = {0};
    Lines expectedLabels;
    for (int p = 0; p < 3; ++p)
        positions.insert(positions.end(), phase.begin(), phase.end());
    positions.push_back(0);
    for (int p = 0; p < 2; ++p)
        expectedLabels.insert(expectedLabels.end(), labels.begin(), labels.end());
    expectedLabels.push_back("");
    EXPECT_EQ(View.Positions, positions);
    EXPECT_EQ(View.Labels, expectedLabels);
}

TEST_F(UploadTest, EmptyFileSetsUpTheReadAndStopsWithChipOrWithout) {
    for (bool noChip : {false, true}) {
        UseChip("24LC256");
        Programmer().Fault.NoChip = noChip;
        // Address 0 holds 0x00: a chip left sending its bit 7 would hold SDA low at the STOP.
        Chip().Memory()[0] = 0x00;
        View = RecordingView();
        Put(Input.SourcePath, {});
        Run();
        EXPECT_EQ(View.Added, kGoodRun) << noChip;
        EXPECT_TRUE(Get(TestBin()).empty());
        EXPECT_EQ(View.Pumps, 0);
        EXPECT_EQ(View.Labels, Lines{""});
        ExpectCleanedUp();
    }
    // With the chip, after a run that left its address pointer at 3: the read's set-up points
    // it back at 0, the one byte read and not acknowledged moves it to 1, and nothing is
    // written.
    UseChip("24LC256");
    Put(Input.SourcePath, Pattern(3));
    Run();
    ASSERT_EQ(Chip().AddressPointer(), 3u);
    Put(Input.SourcePath, {});
    Run();
    EXPECT_EQ(Chip().AddressPointer(), 1u);
    EXPECT_EQ(Chip().WriteCycles, 3);

    // A byte 0x00 at address 0, then an empty file, then a longer one: the last run finds the
    // bus free and loses nothing.
    UseChip("24LC256");
    for (const Bytes& data : {Bytes{0x00}, Bytes{}, Pattern(9)}) {
        View = RecordingView();
        Put(Input.SourcePath, data);
        Run();
        EXPECT_EQ(View.Added, kGoodRun) << data.size();
        EXPECT_EQ(Get(TestBin()), data);
        ExpectCleanedUp();
    }
    EXPECT_EQ(Chip().WriteCycles, 1 + 9);
}

TEST_F(UploadTest, MissingSourceLogsOneLineAndTouchesNothing) {
    MakeFolder(Path("folder"));
    Put(TestBin(), {1, 2, 3});
    Programmer().Tracing = true;
    std::vector<std::string> notFiles = {Path("missing.bin"), std::string(), Path("folder")};
#ifndef _WIN32
    // Nothing that is not a regular file counts: no size, nothing to write, and an "equal"
    // empty read-back would report a failure as success.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    notFiles.insert(notFiles.end(), {Path("fifo"), "/dev/zero", "/proc/self/status"});
#endif
    for (const std::string& text : notFiles) {
        View = RecordingView();
        Input.SourcePath = text;
        Run();
        EXPECT_EQ(View.Added, Lines{"Soubor \"" + text + "\" nebyl nalezen !"});
        EXPECT_TRUE(View.Positions.empty());
        EXPECT_TRUE(View.Labels.empty());
        EXPECT_EQ(View.Max, -1);
        EXPECT_EQ(View.Pumps, 0);
    }
    EXPECT_EQ(Get(TestBin()), (Bytes{1, 2, 3}));
    EXPECT_EQ(Watch.Made, 0);
    ExpectBusUntouched();
}

TEST_F(UploadTest, SourceHeldByAnotherStreamGivesTheOpenError) {
    Put(Input.SourcePath, Pattern(4));
    Put(TestBin(), {1, 2, 3});
    Programmer().Tracing = true;
    platform::TFileStream held(Input.SourcePath, platform::FileMode::OpenRead);
    EXPECT_EQ(RunExpectingError(),
              "Cannot open file \"" + Input.SourcePath + "\". " + platform::FileInUseReason);
    EXPECT_TRUE(View.Added.empty());
    EXPECT_EQ(Get(TestBin()), (Bytes{1, 2, 3}));
    EXPECT_EQ(Watch.Made, 0);
    ExpectBusUntouched();
}

TEST_F(UploadTest, TestBinThatCannotBeCreatedGivesTheCreateError) {
    Put(Input.SourcePath, Pattern(4));
    MakeFolder(Path("folder"));
    MakeFolder(Path("folder/test.bin"));
    Programmer().Tracing = true;
    const std::pair<std::string, std::string> cases[] = {
        {Path("missing") + testing_support::kSeparator,
         SYSTEM_REASON(ENOENT, ERROR_PATH_NOT_FOUND)},
        {Path("folder") + testing_support::kSeparator, SYSTEM_REASON(EISDIR, ERROR_ACCESS_DENIED)},
    };
    for (const auto& [folder, reason] : cases) {
        Input.TestBinFolder = folder;
        EXPECT_EQ(RunExpectingError(), "Cannot create file \"" + folder + "test.bin\". " + reason);
        // The source was closed again.
        EXPECT_NO_THROW(platform::TFileStream(Input.SourcePath, platform::FileMode::OpenRead));
    }
    EXPECT_TRUE(View.Added.empty());
    EXPECT_EQ(Watch.Made, 0);
    ExpectBusUntouched();
}

#ifndef _WIN32
// Windows ignores the read-only attribute of a folder: there is no such folder to write into.
TEST_F(UploadTest, TestBinFolderWithoutWriteAccessGivesTheCreateError) {
    testing_support::Unprivileged user; // root writes into every folder
    if (!user.Enter(Dir))
        return;
    Put(Input.SourcePath, Pattern(4));
    ASSERT_EQ(::mkdir(Path("locked").c_str(), 0555), 0);
    Input.TestBinFolder = Path("locked") + "/";
    EXPECT_EQ(RunExpectingError(),
              "Cannot create file \"" + Path("locked/test.bin") + "\". Permission denied");
    EXPECT_TRUE(View.Added.empty());
    EXPECT_EQ(Watch.Made, 0);
}
#endif

TEST_F(UploadTest, SpeedTextIsConvertedStrictlyBeforeThePortOpens) {
    Put(Input.SourcePath, {0x5A});
    const std::pair<std::string, std::int32_t> good[] = {
        {" 7000", 7000}, {"$1B58", 7000}, {"0x1B58", 7000}, {"x1b58", 7000},
        {"-5", 1},       {"0", 1},        {"20000", 10000}, {"10000", 10000},
    };
    for (const auto& [text, frequency] : good) {
        View = RecordingView();
        Input.SpeedText = text;
        Run();
        EXPECT_EQ(View.Added, kGoodRun) << '"' << text << '"';
        EXPECT_EQ(Watch.Frequency, frequency) << '"' << text << '"';
    }

    UseChip("24LC256");
    Programmer().Tracing = true;
    Watch.Made = 0;
    for (const std::string text : {"abc", "", "7000 ", "2147483648"}) {
        View = RecordingView();
        Put(TestBin(), {1, 2, 3});
        Input.SpeedText = text;
        EXPECT_EQ(RunExpectingError(), "'" + text + "' is not a valid integer value");
        EXPECT_EQ(View.Added, Lines{kPortSet});
        EXPECT_TRUE(std::filesystem::exists(TestBin()));
        EXPECT_TRUE(Get(TestBin()).empty());
        ExpectCleanedUp();
    }
    EXPECT_EQ(Watch.Made, 4);
    ExpectBusUntouched();
}

TEST_F(UploadTest, PortThatCannotBeOpenedEndsTheRunWithItsCause) {
    Put(Input.SourcePath, Pattern(4));
    sim::RegisterStandardPorts();
    const struct {
        std::string Port, Cause;
    } cases[] = {
        // A name that is neither a simulated port nor any device.
        {"/nonexistent-folder-of-the-programmer-tests/port",
         "Port neexistuje: zkontrolujte jeho název a zda je kabel zapojený."},
#ifndef _WIN32
        {"/dev/null", "Zařízení není sériový port."},
#else
        {"NUL", "Zařízení není sériový port."},
#endif
        {"sim:24LC999", "Simulovaný čip toho typu neexistuje (například sim:24LC256)."},
        {"sim,adapter=foo",
         "Chybná volba simulovaného portu (adapter=ch341, unplug=100, hold=scl)."},
        {"sim:24LC256:" + Folder.Name(),
         "Soubor simulovaného čipu chybí, nejde číst, nebo je větší než čip."},
    };
    for (const auto& c : cases) {
        View = RecordingView();
        Input.PortName = c.Port;
        Run();
        EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, c.Cause, kNoPort})) << c.Port;
        EXPECT_TRUE(Get(TestBin()).empty());
        ExpectCleanedUp();
    }

    // The port held by another master, as the manual panel's would hold it.
    View = RecordingView();
    Input.PortName = Bench->PortName;
    SimMaster other(*Bench);
    other.Open();
    ASSERT_TRUE(other.Connected);
    Run();
    EXPECT_EQ(View.Added,
              (Lines{kPortSet, kSpeedSet,
                     "Port je obsazený: drží ho jiný program nebo ruční ovládání.", kNoPort}));
    EXPECT_EQ(Programmer().Opens, 1);
    EXPECT_TRUE(other.Connected);
    EXPECT_TRUE(Programmer().Held());
    EXPECT_EQ(View.Position, 0);
    EXPECT_EQ(View.Counter, "");
}

// Every reason a port can fail to open has a line of its own; none is left without one.
TEST(OpenFailure, EveryErrorOfTheSerialPortHasItsOwnCzechLine) {
    const int codes[] = {platform::ErrPortAlreadyOpen,
                         platform::ErrPortInUse,
                         platform::ErrNoSuchPort,
                         platform::ErrPortUnusable,
                         platform::ErrNoModemLines,
                         platform::ErrNotASerialPort,
                         platform::ErrNoSuchModel,
                         platform::ErrBadPortOption,
                         platform::ErrFlowControlKept,
#ifndef _WIN32
                         EACCES,
                         ENODEV
#else
                         ERROR_ACCESS_DENIED
#endif
    };
    std::vector<std::string> seen;
    for (const int code : codes) {
        const std::string line = upload::OpenFailure(code);
        EXPECT_FALSE(line.empty()) << code;
        EXPECT_EQ(line.find("chybu"), std::string::npos) << code << ": " << line;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 0) << code << ": " << line;
        seen.push_back(line);
    }
    // Any other system error still gets a line, with its number for whoever looks it up.
#ifndef _WIN32
    EXPECT_EQ(upload::OpenFailure(EIO),
              "Port nelze otevřít: systém hlásí chybu " + std::to_string(EIO) + ".");
    EXPECT_EQ(upload::OpenFailure(EBUSY), upload::OpenFailure(platform::ErrPortInUse));
    EXPECT_EQ(upload::OpenFailure(ENXIO), upload::PortLost());
#endif
}

TEST_F(UploadTest, NoChipEndsWithTheAddressErrorAfterPollingTenMilliseconds) {
    Put(Input.SourcePath, Pattern(3));
    Programmer().Fault.NoChip = true;
    Run();
    EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, kWriting, kNoChip}));
    EXPECT_TRUE(Get(TestBin()).empty());
    EXPECT_EQ(View.Pumps, 1);
    ExpectCleanedUp();
    // Simulated time: the refused first attempt, 10 ms of polling, and the whole attempt that
    // began after them, but no further one; before them the line self-test's twelve moves.
    const std::int64_t step = (DelayCount(10000) + 1) * 600;
    const std::int64_t poll = 33 * step; // START + one byte
    EXPECT_GE(Bench->Clock->NowNs(), 10'000'000 + 2 * poll);
    EXPECT_LE(Bench->Clock->NowNs(), 10'000'000 + 3 * poll + 12 * step);

    // On the real counter the polling ends as well.
    UseChip("24LC256");
    Programmer().Fault.NoChip = true;
    Watch.RealClock = true;
    View = RecordingView();
    Run();
    EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, kWriting, kNoChip}));
}

TEST_F(UploadTest, ChipThatRefusesDataEndsWithTheDataError) {
    Put(Input.SourcePath, Pattern(3));
    Chip().Fault.RefuseData = true;
    Run();
    EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, kWriting, kDataRefused}));
    EXPECT_TRUE(Get(TestBin()).empty());
    EXPECT_EQ(Chip().WriteCycles, 0);
    ExpectCleanedUp();
}

TEST_F(UploadTest, FiveMillisecondWriteCycleAt7000HzIsWaitedOut) {
    const Bytes data = Pattern(20);
    Put(Input.SourcePath, data);
    Input.SpeedText = "7000";
    for (bool realCounter : {false, true}) {
        UseChip("24LC256", 5'000'000);
        Watch.RealClock = realCounter;
        View = RecordingView();
        Run();
        EXPECT_EQ(View.Added, kGoodRun) << realCounter;
        EXPECT_EQ(Get(TestBin()), data);
        // Every byte after the first, and the read-back, found the chip busy at first.
        EXPECT_EQ(Chip().WriteCycles, 20);
        EXPECT_GE(Chip().RefusedControlBytes, 20);
        ExpectCleanedUp();
    }
}

// A poll whose START comes just before the write cycle ends is ignored by the chip; if the
// program is paused during it, the 10 ms are over when it has been refused. The attempt that
// decides must begin after them, and the chip, idle by then, answers it.
TEST_F(UploadTest, PauseInAPollBegunInsideTheWriteCycleDoesNotEndTheRun) {
    const Bytes data = Pattern(6);
    Put(Input.SourcePath, data);
    Watch.PauseNs = 7'000'000;
    Run();
    EXPECT_EQ(View.Added, kGoodRun);
    EXPECT_EQ(Get(TestBin()), data);
    EXPECT_EQ(Chip().WriteCycles, 6);
    // Each byte after the first, and the read-back, had its pause.
    EXPECT_EQ(Watch.Pauses, 6);
    ExpectCleanedUp();
}

#ifndef _WIN32
// Only POSIX lets another program shorten a file that the run holds; Windows' share mode keeps
// everyone out.
TEST_F(UploadTest, ReadErrorInTheWriteOrComparePhaseIsThrownAfterCleanUp) {
    // The source loses its tail while the run pauses at the given pump.
    struct Case {
        int Pump;
        Lines Added;
    } cases[] = {
        {3, {kPortSet, kSpeedSet, kWriting}},                               // third byte written
        {4 + 4 + 2, {kPortSet, kSpeedSet, kWriting, kReading, kComparing}}, // second compared
    };
    for (const auto& c : cases) {
        UseChip("24LC256");
        View = RecordingView();
        Put(Input.SourcePath, Pattern(4));
        View.OnPump = [&](int pump) {
            if (pump == c.Pump) {
                ASSERT_EQ(::truncate(Input.SourcePath.c_str(), 1), 0);
            }
        };
        EXPECT_EQ(RunExpectingError(), "Stream read error");
        EXPECT_EQ(View.Added, c.Added);
        ExpectCleanedUp();
    }
}
#endif

TEST_F(UploadTest, ExceptionInTheReadBackIsLoggedAndTheCompareStillRuns) {
    const Bytes data = Pattern(5);
    Put(Input.SourcePath, data);
    View.OnPump = [](int pump) {
        if (pump == 5 + 3)
            throw platform::EReadError("Stream read error");
    };
    Run();
    EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, kWriting, kReading, kReadBackFailed,
                                 kComparing, kSizesDiffer}));
    EXPECT_EQ(Get(TestBin()), Bytes(data.begin(), data.begin() + 2));
    EXPECT_EQ(View.Position, 0);
    EXPECT_EQ(View.Counter, "");
    EXPECT_FALSE(Programmer().Held());
}

// The cable pulled out in the middle of a run: from the N-th call on (the simulator's option
// "unplug=N"), every call of the port fails with an I/O error. The run ends with the line of
// whichever step noticed, and the line before it says why.
TEST_F(UploadTest, CablePulledOutDuringTheRunSaysSoBeforeTheLineThatEndsIt) {
    const Bytes data = Pattern(4);
    Put(Input.SourcePath, data);
    // A port on the bench's programmer, pulled out after `unplug` calls.
    const auto cableFor = [&](std::int64_t unplug) {
        const std::string port = Bench->PortName + ",unplug=" + std::to_string(unplug);
        std::string base, why;
        sim::CableModel model;
        EXPECT_TRUE(sim::ParseCableOptions(port, base, model, why)) << why;
        EXPECT_EQ(model.UnplugAfter, unplug);
        Input.PortName = port;
        return std::make_shared<sim::CablePort>(Bench->Programmer, model, Bench->Clock);
    };
    // The port's calls counted at each pump of a run on a cable that stays in.
    std::vector<std::int64_t> callsAtPump;
    {
        auto cable = cableFor(99'999'999'999);
        platform::ScopedVirtualPort plugged(Input.PortName, cable);
        View.OnPump = [&](int) { callsAtPump.push_back(cable->Made().All); };
        Run();
        ASSERT_EQ(View.Added, kGoodRun);
        ASSERT_EQ(callsAtPump.size(), 3 * data.size());
    }
    const std::int64_t firstByte = callsAtPump[0], secondByte = callsAtPump[1];
    const struct {
        const char* Moment;
        std::int64_t Unplug;
        Lines Added;
    } cases[] = {
        {"in the line self-test", 5, {kPortSet, kSpeedSet, upload::PortLost(), kNoPort}},
        {"before a control byte",
         firstByte,
         {kPortSet, kSpeedSet, kWriting, upload::PortLost(), kNoChip}},
        // The data byte is the last of the transfer's four bytes, before its STOP.
        {"in a data byte",
         firstByte + (secondByte - firstByte) * 5 / 6,
         {kPortSet, kSpeedSet, kWriting, upload::PortLost(), kDataRefused}},
        {"in the read-back",
         callsAtPump[data.size() + 1],
         {kPortSet, kSpeedSet, kWriting, kReading, kComparing, upload::PortLost(), kMismatch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Moment) + ", unplug=" + std::to_string(c.Unplug));
        UseChip("24LC256");
        View = RecordingView();
        auto cable = cableFor(c.Unplug);
        platform::ScopedVirtualPort pulled(Input.PortName, cable);
        Run();
        EXPECT_EQ(View.Added, c.Added);
        // Cleaned up; the bus stays as the cable left it (a chip in the middle of a byte may
        // hold SDA).
        EXPECT_EQ(View.Position, 0);
        EXPECT_EQ(View.Counter, "");
        EXPECT_FALSE(Programmer().Held());
    }
}

TEST_F(UploadTest, DifferentBytesGiveOneMismatchLine) {
    Put(Input.SourcePath, Pattern(10));
    Chip().Fault.WriteProtected = true; // acknowledged, never written: every byte reads 0xFF
    Run();
    EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, kWriting, kReading, kComparing, kMismatch}));
    EXPECT_EQ(Get(TestBin()), Bytes(10, 0xFF));
    ExpectCleanedUp();
}

#ifndef _WIN32
// Only POSIX lets another program write to a file that the run holds; Windows' share mode keeps
// everyone out.
TEST_F(UploadTest, SourceGrowingDuringTheReadBackGivesTheSizeError) {
    Put(Input.SourcePath, Pattern(4));
    View.OnPump = [&](int pump) {
        if (pump == 4 + 2)
            std::ofstream(Input.SourcePath, std::ios::binary | std::ios::app) << "more";
    };
    Run();
    EXPECT_EQ(View.Added,
              (Lines{kPortSet, kSpeedSet, kWriting, kReading, kComparing, kSizesDiffer}));
    EXPECT_EQ(Get(TestBin()), Pattern(4));
    EXPECT_EQ(View.Pumps, 4 + 4); // no compare loop
    ExpectCleanedUp();
}
#endif

// At 2000 Hz a byte write takes longer than the chip's write cycle, so these long runs need
// no polling and stay quick; the trace stays off.
TEST_F(UploadTest, WholeAddressSpaceOf24LC512) {
    UseChip("24LC512");
    Input.SpeedText = "2000";
    const Bytes data = Pattern(65536);
    Put(Input.SourcePath, data);
    const auto begin = std::chrono::steady_clock::now();
    Run();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(View.Added, kGoodRun);
    EXPECT_EQ(Chip().Memory(), data);
    EXPECT_EQ(Get(TestBin()), data);
    EXPECT_EQ(View.Labels[65535], "65536/65536 [B]");
    ExpectCleanedUp();
    RecordProperty(
        "milliseconds",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(UploadTest, ByteBeyond65535IsWrittenToAddressZeroAgain) {
    UseChip("24LC512");
    Input.SpeedText = "2000";
    Bytes data = Pattern(65537);
    data[65536] = static_cast<std::uint8_t>(data[0] ^ 0x5A);
    Put(Input.SourcePath, data);
    Run();
    EXPECT_EQ(View.Added, (Lines{kPortSet, kSpeedSet, kWriting, kReading, kComparing, kMismatch}));
    EXPECT_EQ(Chip().Memory()[0], data[65536]);
    EXPECT_EQ(Chip().WriteCycles, 65537);
    // At 2000 Hz each poll's START still falls inside the write cycle that its control byte
    // outlasts: the chip ignores it, and the repeat is answered. So each byte after the first,
    // and the read-back, is refused once.
    EXPECT_EQ(Chip().RefusedControlBytes, 65537);
    // One sequential read from 0 of 65,537 bytes: it rolls over and meets address 0 again.
    const Bytes back = Get(TestBin());
    ASSERT_EQ(back.size(), 65537u);
    EXPECT_EQ(back[0], data[65536]);
    EXPECT_TRUE(std::equal(data.begin() + 1, data.end(), back.begin() + 1));
    ExpectCleanedUp();
}

TEST_F(UploadTest, SecondRunFromThePumpFailsOnTheHeldFileAndTheFirstCompletes) {
    const Bytes data = Pattern(6);
    Put(Input.SourcePath, data);
    Put(Path("other.bin"), Pattern(3));
    struct Case {
        std::string Source;
        std::string Message;
    } cases[] = {
        {Input.SourcePath, "Cannot open file \"" + Input.SourcePath + "\". "},
        {Path("other.bin"), "Cannot create file \"" + TestBin() + "\". "},
    };
    for (const auto& c : cases) {
        UseChip("24LC256");
        View = RecordingView();
        const upload::UploadInput first = Input;
        upload::UploadInput second = Input;
        second.SourcePath = c.Source;
        std::string nestedError;
        std::size_t linesBefore = 0;
        int opensBefore = 0;
        // In the read-back, when test.bin holds part of what the first run reads.
        View.OnPump = [&](int pump) {
            if (pump != 6 + 3)
                return;
            linesBefore = View.Added.size();
            opensBefore = Programmer().Opens;
            try {
                upload::RunUpload(second, View, Prototype());
            } catch (const platform::Exception& e) {
                nestedError = e.what();
            }
            EXPECT_EQ(View.Added.size(), linesBefore);
            EXPECT_EQ(Programmer().Opens, opensBefore);
        };
        Watch.Made = 0;
        Input = first;
        Run();
        EXPECT_EQ(nestedError, c.Message + platform::FileInUseReason);
        EXPECT_EQ(View.Added, kGoodRun);
        EXPECT_EQ(Get(TestBin()), data);
        EXPECT_EQ(Get(Path("other.bin")), Pattern(3));
        EXPECT_EQ(Watch.Made, 1);
        ExpectCleanedUp();
    }
}

// The upload sends control byte 0xA0 and two address bytes counting 0..65535: it programs the
// chips that take two address bytes, the megabit ones in their first 64 KiB block; a file past
// 64 KiB wraps onto the file's start there, and a one-address-byte chip takes the second address
// byte as data.
TEST_F(UploadTest, TwoAddressByteChipsUpToTheirFirst64KiBOnly) {
    const struct {
        const char* chip;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {"24LC00", 16, false},           {"24LC16", 64, false},    {"24LC32", 4096, true},
        {"24LC1025", 4096, true},        {"AT24CM02", 4096, true}, {"24LC1025", 65536 + 64, false},
        {"AT24CM02", 65536 + 64, false},
    };
    for (const auto& c : cases) {
        UseChip(c.chip, 100'000);
        Bytes data(c.bytes); // no period: bytes that wrap onto the start differ from it
        std::mt19937 random(7);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        Put(Input.SourcePath, data);
        View.Added.clear();
        Run();
        ASSERT_FALSE(View.Added.empty());
        EXPECT_EQ(View.Added.back(), c.ok ? kOk : kMismatch) << c.chip << " " << c.bytes;
        if (c.bytes > 65536) { // the bytes past 64 KiB went to the block's start, not past it
            EXPECT_TRUE(std::all_of(Chip().Memory().begin() + 65536, Chip().Memory().end(),
                                    [](std::uint8_t b) { return b == 0xFF; }))
                << c.chip;
            EXPECT_TRUE(std::equal(data.begin() + 65536, data.end(), Chip().Memory().begin()))
                << c.chip;
        }
    }
}
