// Programátor Studio's operations end to end: the window, its worker thread and the job layer on
// simulated ports whose chips are kept in files, each file compared with the buffer after.
#include "sim/simulated_programmer.h"
#include "studio/jobrunner.h"
#include "studio/mainwindow.h"
#include "studio/worker.h"
#include "support/temp_folder.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using testing_support::TempFolder;

// The two iterators pick the vector's range constructor, so the file is taken byte for byte. A
// file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening without append empties the file first, so a shorter content leaves no old tail. The
// stream closes on return, and the simulated port can then read the whole of it.
void WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Bytes that are never 0x00, so that a chip cleared to zeros shows every byte written.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    // The generator is seeded by the caller, so one seed gives the same bytes on each run, and two
    // seeds give a buffer and a chip that can be told apart. The remainder is 0..254 and the added
    // 1 makes it 1..255: 0xFF can occur, 0x00 cannot.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(1 + random() % 255);
    return bytes;
}

QByteArray Qt(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

std::vector<std::uint8_t> BufferOf(studio::StudioWindow& window) {
    const QByteArray& b = window.buffer().bytes();
    return {b.cbegin(), b.cend()};
}

// Production on the window's port until the first chip is done: the verdicts it showed, and the
// run's end (the simulated chip is never taken out: the run is stopped while it waits).
struct ProductionRun {
    std::vector<studio::OperationProgress> Verdicts;
    studio::OperationResult Result;
};

// The line comes without its newline, so a counter file can be compared with plain digits. A
// missing or empty file gives an empty string.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A window on the job layer, its settings and the chip's file in a scratch folder of the test's
// own, the port a simulated 24LC256 at 400 kHz.
class StudioJobs : public ::testing::Test {
protected:
    // The folder takes the running test's name, and Settings is built from the folder's path, so
    // Folder has to stay declared before Settings. The checks here are EXPECT because ASSERT
    // cannot be used in a constructor.
    StudioJobs()
        : Folder(::testing::UnitTest::GetInstance()->current_test_info()->name()),
          Settings(QString::fromStdString(Folder.Name() + "/studio.ini"), QSettings::IniFormat) {
        sim::RegisterStandardPorts();
        ChipFile = Folder.Name() + "/chip.bin";
        Window =
            std::make_unique<studio::StudioWindow>(Settings, std::make_shared<studio::JobRunner>());
        // Answers each question at once, since a real message box would block the test. A test
        // that needs another answer puts its own function here.
        Window->Ask = [](QWidget*, const QString&, const QString&, QMessageBox::StandardButtons) {
            return QMessageBox::No;
        };
        // The worker is a child of the window and dies with it: once a test resets Window, this
        // pointer must not be used.
        Worker = Window->findChild<studio::OperationWorker*>();
        EXPECT_TRUE(Window->selectChip("24LC256"));
        Window->findChild<QComboBox*>("speedBox")->setEditText("400 kHz");
        UsePort("sim:24LC256:" + ChipFile);
    }

    void UsePort(const std::string& port) {
        Window->findChild<QComboBox*>("portBox")->setEditText(QString::fromStdString(port));
    }
    void Chip(const std::vector<std::uint8_t>& bytes) { WriteBytes(ChipFile, bytes); }
    // Read from the file anew at each call, so it shows what the last operation left there and not
    // what the test wrote earlier.
    std::vector<std::uint8_t> Chip() const { return FileBytes(ChipFile); }

    // Triggers the action and waits for the operation's end.
    studio::OperationResult Run(const char* action) {
        return Finish([&] { Window->findChild<QAction*>(action)->trigger(); });
    }
    // The spy is connected before start runs, so the end of the operation cannot be missed. wait
    // turns the event loop for up to 120000 ms, which also lets the window handle the worker's
    // signals. After a timeout there is no first emission to index, so a default result is
    // returned beside the failed expectation.
    template <class Start> studio::OperationResult Finish(Start start) {
        QSignalSpy finished(Worker, &studio::OperationWorker::finished);
        start();
        EXPECT_TRUE(finished.wait(120000));
        if (finished.isEmpty())
            return {};
        const auto result = finished[0][0].value<studio::OperationResult>();
        EXPECT_FALSE(Worker->busy());
        return result;
    }
    // Starts production through the window and stops it after the first verdict. The connection is
    // made before the start, so an early verdict is not lost, and Finish returns only when the
    // worker reports its end.
    ProductionRun Produce(const std::string& serial, const std::string& counter,
                          const std::string& log) {
        ProductionRun run;
        QObject::connect(Worker, &studio::OperationWorker::progress, Window.get(),
                         [&](const studio::OperationProgress& p) {
                             if (!p.Verdict.empty())
                                 run.Verdicts.push_back(p);
                             // A progress report with no verdict and no total is the phase of
                             // waiting for a chip. Such a phase may also come before the first
                             // chip, hence the demand for a verdict: stopping earlier would end
                             // the run with nothing programmed.
                             if (!run.Verdicts.empty() && p.Verdict.empty() && p.Total == 0)
                                 Worker->stop();
                         });
        run.Result = Finish([&] {
            Window->startProduction(QString::fromStdString(serial), QString::fromStdString(counter),
                                    QString::fromStdString(log));
        });
        // The lambda refers to the local run, so it must not be called after the return. This form
        // of disconnect drops every connection from that signal to the window object, not just the
        // one made above.
        QObject::disconnect(Worker, &studio::OperationWorker::progress, Window.get(), nullptr);
        return run;
    }
    QString Log() const { return Window->findChild<QPlainTextEdit*>("log")->toPlainText(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // window goes while its settings and the folder still exist.
    TempFolder Folder;
    QSettings Settings;
    std::string ChipFile;
    std::unique_ptr<studio::StudioWindow> Window;
    studio::OperationWorker* Worker = nullptr;
    // The capacity of a 24LC256 in bytes: 256 Kbit / 8 = 32768, addresses 0x0000..0x7FFF.
    static constexpr std::size_t Size = 32768;
};

TEST_F(StudioJobs, ReadWriteVerifyEraseAndBlankCheckGoThroughTheChip) {
    const auto first = Pattern(Size, 1);
    Chip(first);
    auto r = Run("readAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    EXPECT_EQ(BufferOf(*Window), first);
    EXPECT_FALSE(Window->buffer().hasChanges());

    // A changed byte in the buffer: verify finds it and marks it; write puts it in the chip.
    Window->buffer().overwrite(0x1234, QByteArray(1, '\0'));
    r = Run("verifyAction");
    EXPECT_FALSE(r.Succeeded);
    // Pattern never yields 0x00, so the zero written at 0x1234 surely differs from the chip, and
    // it is the one place that may be reported. The result and the buffer's marks are checked
    // apart, since the window has to carry the one over to the other.
    EXPECT_EQ(r.Differences, (std::vector<std::uint32_t>{0x1234}));
    EXPECT_EQ(Window->buffer().differences(), (std::vector<qsizetype>{0x1234}));
    EXPECT_TRUE(Log().contains("0x1234")) << Log().toStdString();
    const auto second = BufferOf(*Window);
    r = Run("writeAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    EXPECT_EQ(Chip(), second);
    r = Run("verifyAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    EXPECT_TRUE(Window->buffer().differences().empty());

    // Only what changed: one page goes out.
    Window->findChild<QAction*>("onlyChangedAction")->setChecked(true);
    Window->buffer().overwrite(0x7FFF, QByteArray(1, '\x42'));
    r = Run("writeAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    // Pages are 64 bytes, so the changed byte 0x7FFF belongs to the page that starts at 0x7FFF -
    // 63 = 0x7FC0. This is also the chip's last page, which shows that the range does not run past
    // the end.
    EXPECT_NE(r.Message.find("0x7FC0..0x7FFF (64 bytes)"), std::string::npos) << r.Message;
    EXPECT_EQ(Chip(), BufferOf(*Window));

    r = Run("blankCheckAction");
    EXPECT_FALSE(r.Succeeded);
    const auto held = Chip();
    // The pattern may hold 0xFF by chance, and those bytes count as blank. The expected number is
    // therefore counted from the chip's file and not taken to be the whole size.
    EXPECT_EQ(r.Differences.size(),
              Size - static_cast<std::size_t>(std::count(held.begin(), held.end(), 0xFF)));
    // Erase with the byte asked for, then with FF.
    for (const std::uint8_t fill : {std::uint8_t{0x5A}, std::uint8_t{0xFF}}) {
        // The loop's order matters: 0x5A first makes sure the erase to 0xFF has something to
        // change, and ending with 0xFF leaves the chip blank for the check that follows.
        Window->AskFill = [fill](QWidget*, std::uint8_t) { return fill; };
        r = Run("eraseAction");
        EXPECT_TRUE(r.Succeeded) << r.Message;
        EXPECT_EQ(Chip(), std::vector<std::uint8_t>(Size, fill));
    }
    r = Run("blankCheckAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
}

TEST_F(StudioJobs, ComparesWithAFileAndReadsTwice) {
    auto bytes = Pattern(Size, 2);
    Chip(bytes);
    // Flipping one bit always makes a different byte. The second change is at the last address, so
    // a comparison that stopped one byte early would be noticed.
    bytes[5] ^= 1;
    bytes[Size - 1] ^= 1;
    const std::string file = Folder.Name() + "/other.bin";
    WriteBytes(file, bytes);
    auto r = Finish([&] { Window->compareWith(QString::fromStdString(file)); });
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Differences, (std::vector<std::uint32_t>{5, Size - 1}));
    // The buffer was never loaded with the chip's bytes, so these two marks can come only from
    // comparing the chip with the file, not from comparing the buffer with either.
    EXPECT_EQ(Window->buffer().differences(), (std::vector<qsizetype>{5, Size - 1}));

    r = Run("readTwiceAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    EXPECT_EQ(BufferOf(*Window), Chip());
}

TEST_F(StudioJobs, ConnectShowsTheCableAndDetectTheAnswers) {
    auto r = Run("connectAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    EXPECT_NE(r.Message.find("live"), std::string::npos) << r.Message;
    r = Run("detectAction");
    EXPECT_TRUE(r.Succeeded) << r.Message;
    EXPECT_NE(r.Message.find("One chip answers, at address 0"), std::string::npos) << r.Message;
    // 0xA0 is the control byte for writing at address 0: the fixed bits 1010, the three address
    // bits 000 and the write bit 0.
    EXPECT_TRUE(Log().contains("control byte 0xA0")) << Log().toStdString();
}

// Counts of bytes in the window's language, Czech with its three forms.
TEST_F(StudioJobs, BytesAreCountedInTheUsersLanguage) {
    Chip(Pattern(Size, 3));
    Window->findChild<QAction*>("onlyChangedAction")->setChecked(true);
    // The load makes the chip's bytes the buffer's origin. Without it the buffer would differ
    // almost everywhere from what it was loaded with, and a write of only the changes would not be
    // limited to one page.
    Window->buffer().load(Qt(Chip()));
    const struct {
        const char* Language;
        const char* Written; // one byte changed: its page goes out
        const char* Read;
    } cases[] = {
        {"cs", "0x0040..0x007F (64 bajtů)", "Přečteno 32768 bajtů z 24LC256"},
        {"en", "0x0040..0x007F (64 bytes)", "Read 32768 bytes of the 24LC256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Language);
        Window->setLanguage(QString::fromLatin1(c.Language));
        // The byte is taken from the chip and inverted, so it is a change in both rounds: the
        // second round turns it back to its first value. Address 0x40 opens the second 64-byte
        // page, hence 0x0040..0x007F.
        Window->buffer().overwrite(0x40, QByteArray(1, static_cast<char>(Chip()[0x40] ^ 0xFF)));
        auto r = Run("writeAction");
        EXPECT_TRUE(r.Succeeded) << r.Message;
        EXPECT_NE(r.Message.find(c.Written), std::string::npos) << r.Message;
        r = Run("readAction");
        EXPECT_NE(r.Message.find(c.Read), std::string::npos) << r.Message;
    }
    Window->setLanguage(QStringLiteral("cs"));
    // The pairs cover each Czech form and its limits: 1 alone, 2 and 4 for the few, 5 and also 0
    // for the many. BytesText takes no language argument; it follows the language set on the
    // window just before.
    for (const auto& [count, said] : std::vector<std::pair<std::uint64_t, std::string>>{
             {1, "1 bajt"}, {2, "2 bajty"}, {4, "4 bajty"}, {5, "5 bajtů"}, {0, "0 bajtů"}})
        EXPECT_EQ(studio::BytesText(count), said);
    Window->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(studio::BytesText(1), "1 byte");
    EXPECT_EQ(studio::BytesText(2), "2 bytes");
}

// What the cable's self-test found and the clock it allows, in the window's language: Connect's
// answer and Detect's log line.
TEST_F(StudioJobs, TheCableIsDescribedInTheUsersLanguage) {
    UsePort("sim:24LC256:" + ChipFile + ",adapter=ch341");
    const struct {
        const char* Language;
        std::vector<std::string> Said, NotSaid;
    } cases[] = {
        {"cs",
         {"e zpožděný (ovladač ch341, změna se projeví nejpozději za ", "; hodiny až "},
         {"line change", "clock up to", "driver", "status"}},
        {"en",
         {"s lagging (ch341 driver, a change shows after up to ", "; clock up to "},
         {"kabel", "hodiny"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Language);
        Window->setLanguage(QString::fromLatin1(c.Language));
        // Each language starts with an empty log, because the texts that must not appear are
        // searched for in the whole of it and the round before has left its lines there.
        Window->findChild<QPlainTextEdit*>("log")->clear();
        const auto connected = Run("connectAction");
        ASSERT_TRUE(connected.Succeeded) << connected.Message;
        ASSERT_TRUE(Run("detectAction").Succeeded);
        const std::string log = Log().toStdString();
        // Cuts the log after the line that holds Connect's message: the inner find gives the
        // message's place, the outer one the end of its line, and + 1 steps over the newline.
        // Detect's description must then be found in what Detect itself logged, since Connect's
        // line has the same words.
        const std::string detected = log.substr(log.find('\n', log.find(connected.Message)) + 1);
        for (const std::string& said : c.Said) {
            EXPECT_NE(connected.Message.find(said), std::string::npos) << connected.Message;
            EXPECT_NE(detected.find(said), std::string::npos) << detected;
        }
        for (const std::string& notSaid : c.NotSaid)
            EXPECT_EQ(log.find(notSaid), std::string::npos) << notSaid << " in " << log;
    }
    Window->setLanguage(QStringLiteral("en"));
}

// The adapter's wiring as chosen: a cable without inverters reaches the chip only when the window
// is told so, Connect says which wiring it used, and the choice outlives the window.
TEST_F(StudioJobs, TheWiringChosenIsTheOneTheCableNeedsAndIsRemembered) {
    const auto bytes = Pattern(Size, 9);
    Chip(bytes);
    auto* wiring = Window->findChild<QComboBox*>("wiringBox");
    ASSERT_TRUE(wiring);
    // Options says how the simulated cable is wired, Direct what the window is set to, and Works
    // whether the two agree. The four cases are the four combinations, so a setting that was
    // ignored would fail two of them.
    struct Case {
        std::string Options;
        bool Direct;
        bool Works;
        const char* Said;
    } cases[] = {
        {",wiring=direct", false, false, "an inverting adapter"},
        {",wiring=direct", true, true, "an adapter without inverters"},
        {"", true, false, "an adapter without inverters"},
        {"", false, true, "an inverting adapter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options + (c.Direct ? " direct" : " inverting"));
        UsePort("sim:24LC256:" + ChipFile + c.Options);
        wiring->setCurrentIndex(wiring->findData(c.Direct));
        ASSERT_EQ(Window->directWiring(), c.Direct);
        // The cable's self-test passes either way (its lines follow each other); it says which
        // wiring it went through.
        auto r = Run("connectAction");
        EXPECT_TRUE(r.Succeeded) << r.Message;
        EXPECT_NE(r.Message.find(c.Said), std::string::npos) << r.Message;
        EXPECT_TRUE(Log().contains(QString::fromUtf8(c.Said))) << Log().toStdString();
        // Zeros cannot occur in the pattern, so when the read succeeds, a match with the chip's
        // bytes shows that the read filled the buffer, not the case before it.
        Window->buffer().load(QByteArray(Size, '\0'));
        r = Run("readAction");
        EXPECT_EQ(r.Succeeded, c.Works) << r.Message;
        if (c.Works) {
            EXPECT_EQ(BufferOf(*Window), bytes);
        }
        // Checked for the wrong wiring too: signals with the opposite sense must not end up as a
        // write to the chip.
        EXPECT_EQ(Chip(), bytes);
    }

    wiring->setCurrentIndex(wiring->findData(true));
    Window->Ask = [](QWidget*, const QString&, const QString&, QMessageBox::StandardButtons) {
        return QMessageBox::Yes;
    };
    Window->close();
    // From here the fixture's Window is null and its Worker dangles, so the helpers that use them
    // are out of reach; the rest works on a second window that shares nothing with the first but
    // the settings.
    Window.reset();
    studio::StudioWindow again(Settings, std::make_shared<studio::JobRunner>());
    EXPECT_TRUE(again.directWiring());
}

// Cancel ends the write at a page boundary, with the bus idle, and says what was written:
// exactly those pages hold the new bytes.
TEST_F(StudioJobs, CancelEndsTheWriteAtAPageAndSaysWhatWasWritten) {
    Chip(std::vector<std::uint8_t>(Size, 0x00));
    const auto bytes = Pattern(Size, 3);
    Window->buffer().load(Qt(bytes));
    // Puts the same value back, so the buffer still equals bytes and the comparisons below hold.
    Window->buffer().overwrite(0, QByteArray(1, static_cast<char>(bytes[0])));
    bool asked = false;
    QObject::connect(Worker, &studio::OperationWorker::progress, Window.get(),
                     [&](const studio::OperationProgress& p) {
                         // The flag lets the stop be triggered once, though progress goes on
                         // arriving. 4096 bytes are 64 pages, far enough from both ends for the
                         // write to have begun and not to be finished.
                         if (!asked && p.Done >= 4096) {
                             asked = true;
                             Window->findChild<QAction*>("stopAction")->trigger();
                         }
                     });
    const auto r = Run("writeAction");
    EXPECT_TRUE(asked);
    EXPECT_TRUE(r.Stopped) << r.Message;
    EXPECT_FALSE(r.Succeeded);
    const auto chip = Chip();
    std::size_t written = 0;
    // The chip was zeros and the pattern has none, so the first mismatch is the first byte not
    // written. The tail is then compared with zeros as a whole: that rules out a page written out
    // of order further on.
    while (written < Size && chip[written] == bytes[written])
        ++written;
    EXPECT_GE(written, 4096u);
    EXPECT_LT(written, Size);
    EXPECT_EQ(written % 64, 0u) << "a page boundary";
    EXPECT_EQ(std::vector<std::uint8_t>(chip.begin() + static_cast<long>(written), chip.end()),
              std::vector<std::uint8_t>(Size - written, 0x00));
    EXPECT_NE(r.Message.find("(" + std::to_string(written) + " bytes)"), std::string::npos)
        << r.Message;
    EXPECT_TRUE(Window->findChild<QAction*>("readAction")->isEnabled());
}

// What fails says why, and leaves the chip as it was.
TEST_F(StudioJobs, APulledCableARefusedCableAndAMissingChipSayWhy) {
    const auto before = Pattern(Size, 4);
    Chip(before);
    Window->buffer().load(Qt(Pattern(Size, 5)));
    // Pins is the address pattern chosen in the window and Cause a part of the message that has to
    // name the reason. With pins 4 the write is addressed to a chip that is not on the simulated
    // bus.
    struct Case {
        std::string Port;
        int Pins;
        const char* Action;
        std::string Cause;
    } cases[] = {
        {"sim:24LC256:" + ChipFile + ",adapter=cdc_acm", 0, "connectAction",
         "CTS never follows SDA"},
        {"sim:24LC256:" + ChipFile + ",adapter=cdc_acm", 0, "writeAction", "CTS never follows SDA"},
        {"sim:24LC256:" + ChipFile, 4, "writeAction", "no chip answers at address 4"},
        {"sim:24LC256:" + ChipFile + ",unplug=200000", 0, "readAction", "the port stopped working"},
    };
    for (const Case& c : cases) {
        UsePort(c.Port);
        auto* pins = Window->findChild<QComboBox*>("pinsBox");
        pins->setCurrentIndex(pins->findData(c.Pins));
        const auto r = Run(c.Action);
        EXPECT_FALSE(r.Succeeded) << c.Port;
        EXPECT_NE(r.Message.find(c.Cause), std::string::npos) << c.Port << ": " << r.Message;
        // The buffer was made with another seed than the chip, so even a part of a write that got
        // through would show here.
        EXPECT_EQ(Chip(), before) << c.Port;
        EXPECT_TRUE(Window->findChild<QAction*>("readAction")->isEnabled());
    }
}

// The job layer's causes are English; the window says the kind of each in the user's language
// ahead of it.
TEST_F(StudioJobs, EachKindOfFailureIsSaidInTheUsersLanguageBeforeItsCause) {
    const auto before = Pattern(Size, 10);
    Chip(before);
    Window->buffer().load(Qt(Pattern(Size, 11)));
    // A handle on the simulated port that has no file, the one the last case opens. Through it the
    // test can raise the write protection, which the port's name does not set.
    auto programmer = sim::StandardPort("sim:24LC256");
    ASSERT_TRUE(programmer);
    struct Case {
        std::string Port;
        int Pins;
        const char* Action;
        const char* Czech;
        const char* English;
        std::string Cause;
    } cases[] = {
        {"sim:24LC256:" + ChipFile, 4, "writeAction", "Čip neodpovídá", "The chip does not answer",
         "no chip answers at address 4"},
        {"sim:24LC256:" + ChipFile + ",adapter=cdc_acm", 0, "readAction",
         "Port nebo jeho kabel nelze použít", "The port or its cable cannot be used",
         "CTS never follows SDA"},
        {"sim:24LC256:" + ChipFile + ",unplug=200000", 0, "readAction",
         "Linka sběrnice je zaseknutá nebo port přestal fungovat",
         "A bus line is stuck or the port stopped working", "the port stopped working"},
        {"sim:24LC256", 0, "writeAction", "Čip neobsahuje, co měl",
         "The chip does not hold what was meant", "differ"},
    };
    for (const char* language : {"cs", "en"}) {
        Window->setLanguage(QString::fromLatin1(language));
        const bool czech = language[0] == 'c';
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.Port);
            UsePort(c.Port);
            auto* pins = Window->findChild<QComboBox*>("pinsBox");
            pins->setCurrentIndex(pins->findData(c.Pins));
            programmer->Chip().Fault.WriteProtected = true;
            const auto r = Run(c.Action);
            // Taken back before the checks, so that no later use of this port finds the chip still
            // protected.
            programmer->Chip().Fault.WriteProtected = false;
            EXPECT_FALSE(r.Succeeded);
            EXPECT_NE(r.Message.find(czech ? c.Czech : c.English), std::string::npos) << r.Message;
            EXPECT_EQ(r.Message.find(czech ? c.English : c.Czech), std::string::npos) << r.Message;
            EXPECT_NE(r.Message.find(c.Cause), std::string::npos) << r.Message;
            // Both texts are known to be present from the checks above; their positions show that
            // the translated kind stands ahead of the English cause.
            EXPECT_LT(r.Message.find(czech ? c.Czech : c.English), r.Message.find(c.Cause))
                << r.Message;
            EXPECT_TRUE(Log().contains(QString::fromUtf8(r.Message.c_str())));
        }
    }
    Window->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(Chip(), before);
}

} // namespace

namespace {

// Chip after chip: the chip that answers is programmed with the buffer and the next number of
// the counter file (the one programator-cli takes too), verified, logged and counted.
TEST_F(StudioJobs, ProductionProgramsTheChipWithTheNextSerialNumberAndCountsIt) {
    Chip(std::vector<std::uint8_t>(Size, 0x00));
    const auto bytes = Pattern(Size, 6);
    Window->buffer().load(Qt(bytes));
    const std::string counter = Folder.Name() + "/counter.txt";
    const std::string log = Folder.Name() + "/chips.csv";
    std::ofstream(counter) << "1000\n";
    std::vector<studio::OperationProgress> verdicts;
    QObject::connect(Worker, &studio::OperationWorker::progress, Window.get(),
                     [&](const studio::OperationProgress& p) {
                         if (!p.Verdict.empty())
                             verdicts.push_back(p);
                         // The simulated chip is never taken out: the run ends while it waits.
                         if (!verdicts.empty() && p.Verdict.empty() && p.Total == 0)
                             Worker->stop();
                     });
    const auto r = Finish([&] {
        // The serial is placed at 0x10, four bytes long, most significant byte first: 1000 is
        // 0x3E8, so the chip gets 00 00 03 E8 at 0x10..0x13, in place of the buffer's bytes there.
        Window->startProduction("0x10:4:be", QString::fromStdString(counter),
                                QString::fromStdString(log));
    });
    // An ASSERT, because the lines below index the first verdict. Exactly one also means that the
    // stop came before a second chip was begun.
    ASSERT_EQ(verdicts.size(), 1u) << r.Message;
    EXPECT_EQ(verdicts[0].Verdict, "OK");
    EXPECT_EQ(verdicts[0].Serial, "1000");
    EXPECT_EQ(verdicts[0].Programmed, 1);
    EXPECT_EQ(verdicts[0].Failed, 0);
    EXPECT_NE(r.Message.find("1 programmed, 0 failed"), std::string::npos) << r.Message;
    auto expected = bytes;
    const std::uint8_t serial[] = {0x00, 0x00, 0x03, 0xE8};
    std::copy(std::begin(serial), std::end(serial), expected.begin() + 0x10);
    EXPECT_EQ(Chip(), expected);
    std::ifstream in(counter);
    std::string next;
    std::getline(in, next);
    EXPECT_EQ(next, "1001");
    EXPECT_TRUE(std::filesystem::file_size(log) > 0);
    EXPECT_TRUE(Window->findChild<QLabel*>("verdictLabel")->text().startsWith("OK"));
}

// A chip that fails its verify (its WP pin high: every byte acknowledged, none written) is a
// CHYBA, counted as failed; its number went out on the bus, so it is used up all the same.
TEST_F(StudioJobs, ProductionCountsAChipThatFailsItsVerifyAndUsesUpItsNumber) {
    UsePort("sim:24LC256");
    auto programmer = sim::StandardPort("sim:24LC256");
    ASSERT_TRUE(programmer);
    programmer->Chip().Fault.WriteProtected = true;
    Window->buffer().load(Qt(Pattern(Size, 7)));
    const std::string counter = Folder.Name() + "/counter.txt";
    const std::string log = Folder.Name() + "/chips.csv";
    std::ofstream(counter) << "1000\n";
    const ProductionRun run = Produce("0x10:4:be", counter, log);
    // Cleared before the ASSERT below, which leaves the test at once when it fails and would
    // otherwise leave the chip protected.
    programmer->Chip().Fault.WriteProtected = false;
    ASSERT_EQ(run.Verdicts.size(), 1u) << run.Result.Message;
    EXPECT_EQ(run.Verdicts[0].Verdict, "CHYBA");
    EXPECT_FALSE(run.Verdicts[0].VerdictOk);
    EXPECT_EQ(run.Verdicts[0].Serial, "1000");
    EXPECT_EQ(run.Verdicts[0].Programmed, 0);
    EXPECT_EQ(run.Verdicts[0].Failed, 1);
    EXPECT_FALSE(run.Result.Succeeded);
    EXPECT_NE(run.Result.Message.find("0 programmed, 1 failed"), std::string::npos)
        << run.Result.Message;
    EXPECT_EQ(FirstLine(counter), "1001") << "the number reached the chip: never handed out again";
    EXPECT_TRUE(Window->findChild<QLabel*>("verdictLabel")->text().startsWith("CHYBA"));
    EXPECT_TRUE(Window->findChild<QLabel*>("countsLabel")->text().contains("1"));
    std::ifstream in(log);
    const std::string lines{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The commas on both sides make it a field of its own, so a longer number that merely contains
    // 1000 does not pass.
    EXPECT_NE(lines.find(",1000,"), std::string::npos) << lines;
}

#ifdef PROGRAMMER_CLI
// The counter file shared with programator-cli: after the studio's chip, the command line's
// chip gets the next number.
TEST_F(StudioJobs, ProgramatorCliTakesTheNumberAfterTheStudiosFromTheSameCounterFile) {
    Chip(std::vector<std::uint8_t>(Size, 0x00));
    const auto bytes = Pattern(Size, 8);
    Window->buffer().load(Qt(bytes));
    const std::string counter = Folder.Name() + "/counter.txt";
    std::ofstream(counter) << "41\n";
    const ProductionRun run = Produce("0x10:4:be", counter, "");
    ASSERT_EQ(run.Verdicts.size(), 1u) << run.Result.Message;
    EXPECT_EQ(run.Verdicts[0].Serial, "41");
    // The command line starts from this file, so there is no point in going on if the studio has
    // not moved the number from 41 to 42.
    ASSERT_EQ(FirstLine(counter), "42");

    const std::string image = Folder.Name() + "/image.bin";
    WriteBytes(image, bytes);
    QProcess cli;
    // Standard error goes into the same stream, so the text printed beside a failed exit code
    // holds the program's error messages as well.
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(QStringLiteral(PROGRAMMER_CLI),
              {"--port", QString::fromStdString("sim:24LC256:" + ChipFile), "--chip", "24LC256",
               "--speed", "400000", "--serial", "0x10:4:be", "--serial-file",
               QString::fromStdString(counter), "write", QString::fromStdString(image)});
    ASSERT_TRUE(cli.waitForFinished(-1));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAll().toStdString();
    auto expected = bytes;
    // The number 42 fits in the lowest byte, which comes last in big-endian order. The command
    // writes the plain image over the studio's chip, so 41 is gone from 0x10..0x13, and the file
    // then stands at 43.
    const std::uint8_t serial[] = {0x00, 0x00, 0x00, 42};
    std::copy(std::begin(serial), std::end(serial), expected.begin() + 0x10);
    EXPECT_EQ(Chip(), expected);
    EXPECT_EQ(FirstLine(counter), "43");
}
#endif

} // namespace
