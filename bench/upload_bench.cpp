// The upload's own cost per byte — file access, log, progress bar, byte counter and one pass of
// the message pump, with the window's real widgets on Qt's offscreen platform — against the bus
// time of one written byte at 10000 Hz. The bus itself is taken out: the master below moves no
// line and waits for nothing, and every byte reads back as 0 and is acknowledged.
#include "sim/simulated_programmer.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

namespace {

class IdleBusMaster : public TI2CMaster {
public:
    void Delay(std::int32_t) override {}
    void SclHigh() override {}
    void SclLow() override {}
    void SdaHigh() override {}
    void SdaLow() override {}
    bool GetScl() override { return false; }
    bool GetSda() override { return false; } // SDA low: acknowledged; data bits 0
    // No line moves, so no line could follow: the cable is taken as live.
    bus::AdapterReport SelfTest(bool) override {
        bus::AdapterReport report;
        report.What = bus::AdapterReport::Kind::Live;
        return report;
    }
    std::unique_ptr<TI2CMaster> Create() const override {
        return std::make_unique<IdleBusMaster>();
    }
};

// One written byte: START, four bytes, STOP.
double BusMicrosecondsPerWrittenByte(std::int32_t frequency) {
    const int delays = 5 + 4 * 27 + 5;
    return delays * static_cast<double>(DelayCount(frequency) + 1) * 0.6;
}

void BM_UploadOverheadPerByte(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    QTemporaryDir folder;
    const QString source = folder.filePath("zeros.bin");
    std::vector<char> zeros(size, 0);
    std::ofstream(source.toStdString(), std::ios::binary)
        .write(zeros.data(), static_cast<std::streamsize>(zeros.size()));

    TForm1 form;
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        form.show();
    form.TestBinFolder = [&] { return folder.path().toStdString() + "/"; };
    form.UploadPrototype = std::make_unique<IdleBusMaster>();
    form.PortCombo->setEditText(QStringLiteral("sim"));
    form.SoubEdit->setText(source);

    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        form.Button1Click();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (form.LogMemo->document()->firstBlock().text() !=
            QString::fromUtf8("OK - data souhlasí :)")) {
            state.SkipWithError("the upload did not complete");
            break;
        }
    }
    const double usPerByte =
        seconds * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(size);
    state.counters["us_per_byte"] = usPerByte;
    state.counters["ratio"] = usPerByte / BusMicrosecondsPerWrittenByte(10000);
    ManualMaster.reset();
}
BENCHMARK(BM_UploadOverheadPerByte)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sim::RegisterStandardPorts(); // the idle master still opens a port, a simulated one
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
