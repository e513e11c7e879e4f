// Programátor Studio on the simulated 24LC256 with its 5 ms write cycle in real time.
//  - BM_StudioEventLoopDuringWrite: a 32 KiB write and verify started from the window while a
//    timer ticks on the window's thread; "longest_pause_ms" is the longest gap between two ticks
//    (goal <= 50 ms: the window keeps answering while the bus works on the worker thread).
//  - BM_StudioAgainstCli: the same 32 KiB write and verify from the window and by
//    programator-cli, one after the other on the same port; "ratio" is the window's time over
//    the command line's (goal <= 1.05: both run the job layer, the window adds its thread and
//    its progress).
#include "cli/run.h"
#include "sim/simulated_programmer.h"
#include "studio/jobrunner.h"
#include "studio/mainwindow.h"
#include "studio/worker.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr int Capacity = 32768;

std::vector<std::uint8_t> ImageBytes() {
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(Capacity);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

const fs::path& Image() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "studio_bench_image.bin";
        const auto bytes = ImageBytes();
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), Capacity);
        return p;
    }();
    return path;
}

std::vector<std::string> CliArgs(std::vector<std::string> more) {
    std::vector<std::string> args = {"--port",  "sim:24LC256", "--chip", "24LC256",
                                     "--quiet", "--speed",     "400000"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One run of the command line; its wall time in seconds, or a negative time when it failed.
double Cli(const std::vector<std::string>& more) {
    std::ostringstream out, err;
    cli::Console console{out, err, false};
    const auto start = std::chrono::steady_clock::now();
    const int status = cli::Run(CliArgs(more), console);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == cli::ExitOk ? seconds : -1;
}

// Every page of the chip made to change.
bool Clear() {
    return Cli({"--fill", "0x00", "--no-verify", "erase"}) >= 0;
}

// The window on the simulated port at 400 kHz, its buffer the image, settings in a scratch folder.
struct Window {
    Window()
        : Settings(Folder.filePath(QStringLiteral("studio.ini")), QSettings::IniFormat),
          Studio(Settings, std::make_shared<studio::JobRunner>()) {
        Studio.Ask = [](QWidget*, const QString&, const QString&, QMessageBox::StandardButtons) {
            return QMessageBox::No;
        };
        Studio.selectChip(QStringLiteral("24LC256"));
        Studio.findChild<QComboBox*>(QStringLiteral("portBox"))
            ->setEditText(QStringLiteral("sim:24LC256"));
        Studio.findChild<QComboBox*>(QStringLiteral("speedBox"))
            ->setEditText(QStringLiteral("400 kHz"));
        const auto bytes = ImageBytes();
        Studio.buffer().load(QByteArray(reinterpret_cast<const char*>(bytes.data()), Capacity));
        Worker = Studio.findChild<studio::OperationWorker*>();
    }

    // The write from the window, to its end; its wall time, negative when it failed. `tick`
    // runs on the window's thread as often as the event loop gets to it.
    double Write(const std::function<void()>& tick = {}) {
        QEventLoop loop;
        bool ok = false;
        const auto done = QObject::connect(Worker, &studio::OperationWorker::finished, &loop,
                                           [&](const studio::OperationResult& r) {
                                               ok = r.Succeeded;
                                               loop.quit();
                                           });
        QTimer timer;
        if (tick) {
            QObject::connect(&timer, &QTimer::timeout, tick);
            timer.start(1);
        }
        const auto start = std::chrono::steady_clock::now();
        Studio.findChild<QAction*>(QStringLiteral("writeAction"))->trigger();
        loop.exec();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QObject::disconnect(done);
        return ok ? seconds : -1;
    }

    QTemporaryDir Folder;
    QSettings Settings;
    studio::StudioWindow Studio;
    studio::OperationWorker* Worker = nullptr;
};

void BM_StudioEventLoopDuringWrite(benchmark::State& state) {
    Window window;
    window.Studio.show();
    double longest = 0;
    for (auto _ : state) {
        if (!Clear()) {
            state.SkipWithError("the erase failed");
            return;
        }
        QElapsedTimer since;
        since.start();
        double pause = 0;
        const double t = window.Write([&] {
            pause = std::max(pause, static_cast<double>(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        if (t < 0) {
            state.SkipWithError("the write failed");
            return;
        }
        longest = std::max(longest, pause);
        state.SetIterationTime(t);
    }
    state.counters["longest_pause_ms"] = longest;
}
BENCHMARK(BM_StudioEventLoopDuringWrite)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StudioAgainstCli(benchmark::State& state) {
    Window window;
    double studioSeconds = 0, cliSeconds = 0;
    for (auto _ : state) {
        if (!Clear()) {
            state.SkipWithError("the erase failed");
            return;
        }
        const double s = window.Write();
        if (!Clear()) {
            state.SkipWithError("the erase failed");
            return;
        }
        const double c = Cli({"write", Image().string()});
        if (s < 0 || c < 0) {
            state.SkipWithError("a write failed");
            return;
        }
        studioSeconds += s;
        cliSeconds += c;
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["studio_seconds"] = studioSeconds / n;
    state.counters["cli_seconds"] = cliSeconds / n;
    state.counters["ratio"] = studioSeconds / cliSeconds;
}
BENCHMARK(BM_StudioAgainstCli)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sim::RegisterStandardPorts();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::error_code ec;
    fs::remove(Image(), ec);
    return 0;
}
