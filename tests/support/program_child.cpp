// The program as its entry builds it (the termination signals, the main window, the hidden info
// window, the message loop), with the manual panel and the upload on simulated programmers, for
// the tests that end it from outside. The first argument names what it does before it says
// "ready" on stdout; after the loop it reports, one "key value" line each, what happened on the
// bus and in the windows, and exits with the loop's result.
//
//   rest         nothing: the window waits
//   panel        the panel connected to its port and a START open
//   upload       as panel, then an upload on a port of its own; "uploading" at its 8th byte,
//                "pending" once the first close request has come, and it goes on after a second
//   info         the info window shown, after the user's close requests were refused
//   info-quit    as info, then the system's quit (what a log-out delivers) instead of a signal
//   upload-info  an upload, with the info window opened at its 8th byte
#include "support/scripted_counter.h"
#include "support/sim_master.h"
#include "support/trace_text.h"
#include "ui/TerminationSignals.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr int kFileSize = 32;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Counts the close requests that reach the main window.
class CloseCounter : public QObject {
public:
    int Count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close)
            ++Count;
        return false;
    }
};

void WaitUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::vector<std::uint8_t> Pattern() {
    std::vector<std::uint8_t> bytes(kFileSize);
    for (int i = 0; i < kFileSize; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 5);
    return bytes;
}

std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string scenario = argc > 1 ? argv[1] : "rest";

    ScriptedCounter counter; // the panel's 1 Hz sequences take no real time
    SimBench panelPort, uploadPort;
    QTemporaryDir folder;
    const std::string source = folder.filePath(QStringLiteral("data.bin")).toStdString();
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(Pattern().data()), kFileSize);

    TTerminationSignals terminationSignals;
    std::string received;
    QObject::connect(&terminationSignals, &TTerminationSignals::Received,
                     [&](int number) { received += std::to_string(number) + ","; });

    TForm1 form1;
    Form1 = &form1;
    TForm2 form2(&form1);
    Form2 = &form2;
    form1.TestBinFolder = [&] { return folder.path().toStdString() + "/"; };
    form1.UploadPrototype = std::make_unique<SimMaster>(uploadPort.Programmer, uploadPort.Clock);
    CloseCounter closes;
    form1.installEventFilter(&closes);

    int stopsBefore = 0; // STOPs the chip saw before the close
    const auto connectPanel = [&] {
        form1.PortCombo->setEditText(QString::fromStdString(panelPort.PortName));
        form1.Button3->click();
        form1.Button5->click(); // START sek.
        panelPort.Programmer->Tracing = true;
        stopsBefore = panelPort.Programmer->Chip().Stops;
    };
    const auto showInfo = [&](const std::function<void()>& inside) {
        QTimer::singleShot(0, &form2, [&, inside] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(form2.Memo1, &escape);
            form2.close(); // the user's close request
            Say(form2.isVisible() ? "info refused the user" : "info closed by the user");
            inside();
        });
        form1.Button7->click();
    };
    // Runs `atByte8` once inside the upload's pump, at the write phase's 8th byte.
    QTimer watch;
    const auto upload = [&](std::function<void()> atByte8) {
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&, atByte8] {
            if (form1.Label3->text() != QStringLiteral("8/%1 [B]").arg(kFileSize))
                return;
            watch.stop();
            atByte8();
        });
        watch.start();
        form1.PortCombo->setEditText(QString::fromStdString(uploadPort.PortName));
        form1.SoubEdit->setText(QString::fromStdString(source));
        form1.Button1->click();
    };

    QTimer::singleShot(0, &form1, [&] {
        if (scenario == "panel") {
            connectPanel();
            Say("ready");
        } else if (scenario == "upload") {
            connectPanel();
            upload([&] {
                Say("uploading");
                WaitUntil([&] { return closes.Count >= 1; });
                Say("pending");
                WaitUntil([&] { return closes.Count >= 2; });
            });
        } else if (scenario == "info") {
            showInfo([] { Say("ready"); });
        } else if (scenario == "info-quit") {
            showInfo([] {
                QEvent quit(QEvent::Quit); // as the session manager sends it at a log-out
                QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
            });
        } else if (scenario == "upload-info") {
            upload([&] { showInfo([] { Say("ready"); }); });
        } else {
            Say("ready");
        }
    });

    form1.show();
    const int result = QApplication::exec();

    QStringList log;
    for (QTextBlock b = form1.LogMemo->document()->begin(); b.isValid(); b = b.next())
        log << b.text();
    Say("signals " + received);
    Say("closes " + std::to_string(closes.Count));
    Say("main-visible " + std::to_string(form1.isVisible()));
    Say("info-visible " + std::to_string(form2.isVisible()));
    Say("manual-master " + std::to_string(ManualMaster != nullptr));
    Say("panel-trace " + Describe(panelPort.Programmer->Trace));
    Say("panel-stops " + std::to_string(panelPort.Programmer->Chip().Stops - stopsBefore));
    Say("panel-held " + std::to_string(panelPort.Programmer->Held()));
    Say("upload-held " + std::to_string(uploadPort.Programmer->Held()));
    Say("log " + log.join(QStringLiteral(" | ")).toStdString());
    const std::string testBin = folder.filePath(QStringLiteral("test.bin")).toStdString();
    Say("test-bin " + std::to_string(Read(testBin) == Pattern()));
    Form2 = nullptr;
    Form1 = nullptr;
    return result;
}
