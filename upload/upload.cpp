#include "upload.h"

#include "bus/control.h"
#include "bus/polling.h"
#include "platform/convert.h"

#include <cerrno>
#ifdef _WIN32
#include <windows.h>
#endif
#include "platform/extended.h"
#include "platform/files.h"

namespace upload {

namespace {

// The control bytes of a 24LCxxx whose chip-select inputs are all tied low.
constexpr std::uint8_t ControlWrite = bus::ControlByte(0, false);
constexpr std::uint8_t ControlRead = bus::ControlByte(0, true);

// Everything a run holds. Its destructor is the run's clean-up, on every way out: the source
// stream, then test.bin's stream, then the master (which sends a STOP if a START is still open,
// and closes the port), and then, once the master had been made, the progress bar back to 0
// and the byte counter emptied.
struct RunResources {
    explicit RunResources(UploadView& view) : View(view) {}
    ~RunResources() {
        Source.reset();
        ReadBack.reset();
        Master.reset();
        if (ResetView) {
            View.SetProgressPosition(0);
            View.SetCounterText("");
        }
    }
    RunResources(const RunResources&) = delete;
    RunResources& operator=(const RunResources&) = delete;

    UploadView& View;
    std::unique_ptr<platform::TFileStream> Source;
    std::unique_ptr<platform::TFileStream> ReadBack;
    std::unique_ptr<TI2CMaster> Master;
    bool ResetView = false;
    bus::AcknowledgePolling Polling{AckPollMs * std::int64_t{1'000'000}};
};

// A loop's byte count: the source's size as it is now, taken as a signed 32-bit number (so a
// size of 0, or one that does not fit, runs no loop at all).
std::int32_t LoopCount(platform::TFileStream& source) {
    return static_cast<std::int32_t>(source.Size());
}

} // namespace

std::string AdapterRefusal(const bus::AdapterReport& report) {
    using Cause = bus::AdapterReport::Cause;
    // Each line short enough for one line of the log box.
    const std::string driver =
        report.Driver.empty() ? "adaptér ji nečte" : "ovladač " + report.Driver + " ji nečte";
    const std::string cure = "; použijte FTDI, CP210x, CH340.";
    switch (report.Why) {
    case Cause::SclStuck:
        return "SCL stále v nule: drží ji zařízení, zkrat na zem, nebo chybí napájení.";
    case Cause::NoStatus:
        return "SCL v nule, CTS nesleduje SDA: " +
               (report.Driver.empty() ? std::string("adaptér") : "ovladač " + report.Driver) +
               " nečte linky, či chybí napájení.";
    case Cause::SclUnreadable:
        return "DSR nesleduje SCL: " + driver + cure;
    case Cause::SdaUnreadable:
        return "CTS nesleduje SDA: " + driver + cure;
    case Cause::PortLost:
        // The port failed, not the cable's lines: no line is blamed.
        return PortLost();
    case Cause::None:
        break;
    }
    return "Adaptér nelze použít.";
}

std::string OpenFailure(int lastError) {
    switch (lastError) {
    case platform::ErrPortInUse:
        return "Port je obsazený: drží ho jiný program nebo ruční ovládání.";
    case platform::ErrNoSuchPort:
        return "Port neexistuje: zkontrolujte jeho název a zda je kabel zapojený.";
    case platform::ErrNotASerialPort:
        return "Zařízení není sériový port.";
    case platform::ErrNoModemLines:
        return "Zařízení nemá modemové linky (DTR, RTS, CTS, DSR) pro programátor.";
    case platform::ErrNoSuchModel:
        return "Simulovaný čip toho typu neexistuje (například sim:24LC256).";
    case platform::ErrBadPortOption:
        return "Chybná volba simulovaného portu (adapter=ch341, unplug=100, hold=scl).";
    case platform::ErrPortUnusable:
        return "Soubor simulovaného čipu chybí, nejde číst, nebo je větší než čip.";
    case platform::ErrPortAlreadyOpen:
        return "Port je už otevřený.";
    case platform::ErrFlowControlKept:
        return "Ovladač nechává zapnuté řízení toku: RTS (SCL) programátor neovládá.";
    default:
        break;
    }
#ifndef _WIN32
    if (lastError == EACCES || lastError == EPERM)
        return "K portu nemáte přístup: sudo usermod -aG dialout $USER a přihlaste se znovu.";
    if (lastError == EBUSY)
        return "Port je obsazený: drží ho jiný program nebo ruční ovládání.";
    // The device went away between its name being found and its opening: a cable pulled out.
    if (lastError == ENODEV || lastError == ENXIO)
        return PortLost();
#else
    if (lastError == ERROR_ACCESS_DENIED)
        return "Port je obsazený nebo k němu nemáte přístup.";
#endif
    return "Port nelze otevřít: systém hlásí chybu " + std::to_string(lastError) + ".";
}

std::string PortLost() {
    return "Adaptér přestal odpovídat: kabel je možná vytažený.";
}

int ProgressValue(std::int32_t index, std::int64_t size) {
    using platform::Extended;
    const Extended perCent = Extended::FromInt(size) / Extended::FromInt(100);
    return static_cast<int>((Extended::FromInt(index) / perCent).TruncToInt64());
}

std::string CounterText(std::int32_t index, std::int64_t size) {
    return std::to_string(index) + "/" + std::to_string(size) + " [B]";
}

namespace {

// A call on the run's port has failed: the port itself reports an error (a USB cable pulled out
// fails every call from then on), so the chip's silence says nothing about the chip.
bool PortFailed(const RunResources& run) {
    return run.Master && run.Master->Serial->FailedCalls > 0;
}

// The cause goes before the line of the step that noticed.
void SayIfPortLost(RunResources& run) {
    if (PortFailed(run))
        run.View.AddLogLine(PortLost());
}

// A missing source touches nothing at all.
bool SourceFound(const UploadInput& input, UploadView& view) {
    if (platform::FileExists(input.SourcePath))
        return true;
    view.AddLogLine("Soubor \"" + input.SourcePath + "\" nebyl nalezen !");
    return false;
}

// The source, and test.bin emptied, both held from here until the run ends, however it ends; a
// nested run started from the message pump fails on the first file this one holds.
void OpenFiles(const UploadInput& input, RunResources& run) {
    run.Source =
        std::make_unique<platform::TFileStream>(input.SourcePath, platform::FileMode::OpenRead);
    const std::string testBin = input.TestBinFolder + "test.bin";
    if (platform::FileExists(testBin))
        platform::RemoveFile(testBin); // a held test.bin stays; the create below then fails
    {
        // Created empty and closed at once; the stream below serves the rest of the run.
        platform::TFileStream created(testBin, platform::FileMode::CreateReadWrite);
    }
    run.ReadBack =
        std::make_unique<platform::TFileStream>(testBin, platform::FileMode::OpenReadWrite);
}

// The progress bar from 0, then the run's own master on the port at the speed asked for. False
// when the port does not open.
bool Connect(const UploadInput& input, const TI2CMaster& prototype, RunResources& run) {
    run.View.SetProgressPosition(0);
    run.View.SetProgressMax(100);
    run.Master = prototype.Create();
    run.ResetView = true;
    TI2CMaster& master = *run.Master;
    master.PortName = input.PortName;
    run.View.AddLogLine("Port nastaven.");
    master.SetFrequency(platform::StrToInt(input.SpeedText));
    run.View.AddLogLine("Rychlost nastavena.");
    master.Open();
    std::string cause;
    if (!master.Connected) {
        cause = OpenFailure(master.Serial->LastError);
    } else {
        // Before any transaction: a cable whose status cannot follow a line is refused. A port
        // that failed under the test refuses every line, and says nothing of the cable.
        const bus::AdapterReport adapter = master.SelfTest();
        if (adapter.Usable() && !PortFailed(run))
            return true;
        cause = PortFailed(run) ? PortLost() : AdapterRefusal(adapter);
    }
    if (!cause.empty())
        run.View.AddLogLine(cause);
    run.View.AddLogLine("Nepodařilo se připojit k portu !");
    return false;
}

// One byte write per source byte, word addresses 0, 1, 2, ... wrapping at 65,536. At each pump
// the bus is idle (after Open, or after the previous STOP). False when the chip refuses its
// control byte or a data byte; freeing the master then sends the STOP.
bool WriteSource(RunResources& run) {
    UploadView& view = run.View;
    TI2CMaster& master = *run.Master;
    platform::TFileStream& source = *run.Source;
    view.AddLogLine("Zapisuji data do EEPROM.");
    source.SeekToStart();
    std::uint16_t address = 0;
    std::uint8_t byte = 0;
    for (std::int64_t n = LoopCount(source), i = 1; i <= n; ++i) {
        view.SetProgressPosition(ProgressValue(static_cast<std::int32_t>(i), source.Size()));
        view.SetCounterText(CounterText(static_cast<std::int32_t>(i), source.Size()));
        view.PumpMessages();
        if (!run.Polling.Poll(master, ControlWrite)) {
            SayIfPortLost(run);
            view.AddLogLine("CHYBA při odesílání adresy čipu !");
            return false;
        }
        master.WriteByte(static_cast<std::uint8_t>(address >> 8));
        master.WriteByte(static_cast<std::uint8_t>(address & 0xFF));
        ++address;
        source.ReadBuffer(&byte, 1);
        if (!master.WriteByte(byte)) {
            SayIfPortLost(run);
            view.AddLogLine("CHYBA při zápisu dat do paměti !");
            return false;
        }
        master.Stop(); // starts the chip's write cycle
        run.Polling.CycleBegan(master);
    }
    return true;
}

// One sequential read from address 0 into test.bin. Whatever is thrown in here ends only this
// phase; the compare then shows what was stored.
void ReadBackChip(RunResources& run) {
    UploadView& view = run.View;
    TI2CMaster& master = *run.Master;
    platform::TFileStream& source = *run.Source;
    view.AddLogLine("Čtu data z EEPROM.");
    try {
        const std::uint16_t address = 0;
        // Waits out the last write's cycle; no result is looked at here.
        run.Polling.Poll(master, ControlWrite);
        master.WriteByte(static_cast<std::uint8_t>(address >> 8));
        master.WriteByte(static_cast<std::uint8_t>(address & 0xFF));
        master.Start();
        master.WriteByte(ControlRead);
        // At each pump the master holds SCL low between two bytes of the read.
        std::uint8_t byte = 0;
        const std::int64_t n = LoopCount(source);
        for (std::int64_t j = 1; j <= n; ++j) {
            view.SetCounterText(CounterText(static_cast<std::int32_t>(j), source.Size()));
            view.SetProgressPosition(ProgressValue(static_cast<std::int32_t>(j), source.Size()));
            view.PumpMessages();
            // The last byte is not acknowledged, so the chip lets go of SDA and sees the STOP.
            master.ReadByte(byte, /*nack=*/j == n);
            run.ReadBack->Write(&byte, 1);
        }
        if (n <= 0) {
            // Nothing to read, but once 0xA1 is acknowledged the chip is sending the byte at
            // address 0, and a 0 bit of it would hold SDA low against the STOP: one byte is
            // read without an acknowledge, and goes nowhere.
            master.ReadByte(byte, /*nack=*/true);
        }
        master.Stop();
    } catch (...) {
        view.AddLogLine("CHYBA při odesílání zbytku souboru");
    }
}

// test.bin against the source, byte by byte; the verdict is the last log line.
void Compare(RunResources& run) {
    UploadView& view = run.View;
    platform::TFileStream& source = *run.Source;
    platform::TFileStream& readBack = *run.ReadBack;
    view.AddLogLine("Kontroluji data.");
    source.SeekToStart();
    readBack.SeekToStart();
    if (source.Size() != readBack.Size()) {
        SayIfPortLost(run);
        view.AddLogLine("CHYBA soubory nemají stejnou velikost !");
        return;
    }
    std::uint8_t byte = 0, back = 0;
    for (std::int64_t n = LoopCount(source), k = 1; k <= n; ++k) {
        view.PumpMessages();
        view.SetProgressPosition(ProgressValue(static_cast<std::int32_t>(k), source.Size()));
        source.ReadBuffer(&byte, 1);
        readBack.ReadBuffer(&back, 1);
        if (byte != back) {
            SayIfPortLost(run);
            view.AddLogLine("CHYBA data nesouhlasí !");
            return;
        }
    }
    SayIfPortLost(run); // what was read back came from no chip, however it compares
    view.AddLogLine("OK - data souhlasí :)");
}

} // namespace

void RunUpload(const UploadInput& input, UploadView& view, const TI2CMaster& prototype) {
    if (!SourceFound(input, view))
        return;
    RunResources run(view);
    OpenFiles(input, run);
    if (!Connect(input, prototype, run) || !WriteSource(run))
        return;
    ReadBackChip(run);
    Compare(run);
}

} // namespace upload
