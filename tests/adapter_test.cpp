// The USB-serial cables: the line self-test, sampling in step with the lines and the stuck or
// pulled cable, on the simulator's cable models and its manual clock, under the independent bus
// analyser, for both programs.
#include "bus/adapter.h"
#include "chip/programmer.h"
#include "cli/run.h"
#include "sim/cable.h"
#include "support/protocol_checker.h"
#include "support/sim_master.h"
#include "support/temp_folder.h"
#include "support/test_data.h"
#include "upload/upload.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

sim::CableModel Cable(const std::string& name) {
    auto model = sim::FindCable(name);
    EXPECT_TRUE(model) << name;
    return model.value_or(sim::CableModel{});
}

// A 24LC256 under the analyser, seen through a modelled cable, and the command line run on it.
class CableBench {
public:
    explicit CableBench(const sim::CableModel& model)
        : Checker(std::make_shared<ProtocolChecker>("24LC256", 50000)),
          Port(std::make_shared<sim::CablePort>(Checker, model, Checker->Clock)),
          Name("cable:" + model.Name + ":" + std::to_string(++Count)), Registration(Name, Port) {
        // The cable's calls take their time: the analyser leaves the data-valid time and the
        // period, which slow calls stretch, unchecked.
        Checker->CallTime = [] { return std::int64_t{0}; };
    }

    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", Name, "--chip", "24LC256"});
        Out.str("");
        Err.str("");
        cli::Console console{Out, Err, false};
        const std::int64_t began = Checker->Clock->NowNs();
        const int status = cli::Run(args, console);
        Seconds = static_cast<double>(Checker->Clock->NowNs() - began) / 1e9;
        return status;
    }

    std::shared_ptr<ProtocolChecker> Checker;
    std::shared_ptr<sim::CablePort> Port;
    std::string Name;
    std::ostringstream Out, Err;
    double Seconds = 0;

private:
    static inline int Count = 0;
    platform::ScopedVirtualPort Registration;
};

class Cables : public ::testing::Test {
protected:
    TempFolder Folder{"adapter-test"};
    std::string Path(const std::string& name) { return Folder.Name() + "/" + name; }

    // The window's upload of data.bin at 7000 Hz on the bench's cable: its log, oldest first.
    std::vector<std::string> UploadLog(CableBench& bench) {
        struct View : upload::UploadView {
            std::vector<std::string> Lines;
            void AddLogLine(const std::string& line) override { Lines.push_back(line); }
            void SetProgressPosition(int) override {}
            void SetProgressMax(int) override {}
            void SetCounterText(const std::string&) override {}
            void PumpMessages() override {}
        } view;
        const upload::UploadInput input{Path("data.bin"), bench.Name, "7000", Folder.Name() + "/"};
        upload::RunUpload(input, view, SimMaster(bench.Checker->Sim, bench.Checker->Clock));
        return view.Lines;
    }
};

TEST_F(Cables, EachWorkingCableWritesAndVerifies256BytesWithACleanBus) {
    const auto data = RandomBytes(256, 7);
    WriteBytes(Path("a.bin"), data);
    for (const char* name : {"ideal", "uart", "ftdi", "cp210x", "ch341", "pl2303"}) {
        CableBench bench(Cable(name));
        ASSERT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitOk) << name << bench.Err.str();
        const auto& memory = bench.Checker->Chip().Memory();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin())) << name;
        EXPECT_EQ(bench.Checker->Report(), "") << name;
        // The times on the simulator's clock, for the record.
        std::cout << "[ time     ] " << name << ": 256 B write + verify in " << bench.Seconds
                  << " s at the default --speed\n";
        EXPECT_EQ(bench.Run({"detect"}), cli::ExitOk) << name;
        EXPECT_NE(bench.Out.str().find(std::string(sim::CableModel(Cable(name)).ReportPeriodNs
                                                       ? "lagging status"
                                                       : "live status")),
                  std::string::npos)
            << bench.Out.str();
    }
}

// Right after the port opens, a lagging status still shows the lines the open pulled low: taken
// as it comes, SCL reads low although released, and the command line used to stop there. The
// self-test waits for SCL to read high, and from then on every read waits for a fresh report.
TEST_F(Cables, OnALaggingCableOnlySamplingInStepReadsTheBusRight) {
    for (bool selfTest : {false, true}) {
        CableBench bench(Cable("ch341"));
        chip::TFastMaster master;
        master.PortName = bench.Name;
        master.OpenTimed();
        ASSERT_TRUE(master.Connected);
        if (selfTest) {
            EXPECT_EQ(master.SelfTest().What, bus::AdapterReport::Kind::Lagging);
        }
        EXPECT_EQ(chip::Recover(master).What, selfTest ? chip::Fault::None : chip::Fault::SclLow);
        if (!selfTest)
            continue;
        // A random read of 0xA5 at 0x1234.
        bench.Checker->Chip().Memory()[0x1234] = 0xA5;
        master.Start();
        EXPECT_TRUE(master.WriteByte(0xA0));
        master.WriteByte(0x12);
        master.WriteByte(0x34);
        master.Start();
        EXPECT_TRUE(master.WriteByte(0xA1));
        std::uint8_t value = 0;
        master.ReadByte(value, true);
        master.Stop();
        EXPECT_EQ(value, 0xA5);
        master.CloseIdle();
        EXPECT_EQ(bench.Checker->Report(), "");
    }
}

// A lagging cable's reports, whatever their period and however long after sampling they arrive:
// the self-test learns the period, and the report it waits for after a change is never one
// sampled before the change (its lead no shorter than the cable's transit less the half of the
// call before the change reaches the lines), so that a write and verify is clean and right.
TEST_F(Cables, ALaggingCablesReportsAreLearnedAndEveryReadIsFresh) {
    struct Case {
        std::int64_t PeriodNs, TransitNs, SetNs;
    };
    const Case cases[] = {
        {1'000'000, 100'000, 350'000}, // ch341, pl2303
        {2'000'000, 600'000, 350'000},
        {1'000'000, 900'000, 250'000}, // a report arrives just before the next is sampled
        {4'000'000, 100'000, 350'000},
        {700'000, 50'000, 400'000}, // a read bit's two changes outlast a period
    };
    const auto data = RandomBytes(256, 7);
    WriteBytes(Path("a.bin"), data);
    for (const auto& c : cases) {
        sim::CableModel model = Cable("ch341");
        model.ReportPeriodNs = c.PeriodNs;
        model.TransitNs = c.TransitNs;
        model.SetNs = c.SetNs;
        const std::string what = std::to_string(c.PeriodNs) + "/" + std::to_string(c.TransitNs);
        {
            CableBench bench(model);
            chip::TFastMaster master;
            master.PortName = bench.Name;
            master.OpenTimed();
            ASSERT_TRUE(master.Connected) << what;
            const bus::AdapterReport r = master.SelfTest();
            EXPECT_EQ(r.What, bus::AdapterReport::Kind::Lagging) << what;
            EXPECT_NEAR(static_cast<double>(r.PeriodNs), static_cast<double>(c.PeriodNs),
                        static_cast<double>(c.PeriodNs) / 100)
                << what;
            EXPECT_GE(r.LeadNs, c.TransitNs - c.SetNs / 2) << what;
            master.CloseIdle();
        }
        CableBench bench(model);
        ASSERT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitOk) << what << bench.Err.str();
        const auto& memory = bench.Checker->Chip().Memory();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin())) << what;
        EXPECT_EQ(bench.Checker->Report(), "") << what;
    }
}

TEST_F(Cables, TheWindowsUploadOnALaggingCableEndsOk) {
    const auto data = RandomBytes(32, 7);
    WriteBytes(Path("data.bin"), data);
    CableBench bench(Cable("ch341"));
    const std::vector<std::string> log = UploadLog(bench);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "OK - data souhlasí :)");
    EXPECT_EQ(ReadBytes(Path("test.bin")), data);
}

// The manual panel moves one line and reads it back at once: on a lagging cable the read shows
// the line as it was, unless it waits for a report newer than the change.
TEST_F(Cables, ThePanelsReadBackComesFromAFreshReport) {
    for (bool selfTest : {false, true}) {
        CableBench bench(Cable("ch341"));
        SimMaster master(bench.Checker->Sim, bench.Checker->Clock);
        master.PortName = bench.Name;
        master.Open();
        ASSERT_TRUE(master.Connected);
        if (selfTest) {
            master.SelfTest(/*paced=*/false);
        }
        master.SclLow();
        master.SdaLow();
        const bool sda = master.GetSda();
        master.SdaHigh();
        const bool sdaAfter = master.GetSda();
        EXPECT_EQ(!sda && sdaAfter, selfTest) << sda << sdaAfter;
        master.SclHigh();
        EXPECT_EQ(master.GetScl(), selfTest) << "SCL read as it was";
    }
}

TEST_F(Cables, AWindowUploadOnAPulledCableLogsTheFailureAndLetsThePortGo) {
    WriteBytes(Path("data.bin"), RandomBytes(32, 7));
    sim::CableModel model = Cable("ftdi");
    model.UnplugAfter = 600;
    CableBench bench(model);
    const std::vector<std::string> log = UploadLog(bench);
    ASSERT_FALSE(log.empty());
    // The write fails at a control byte or a data byte, whichever the cable was pulled in.
    EXPECT_TRUE(log.back().starts_with("CHYBA při")) << log.back();
    EXPECT_FALSE(bench.Checker->Sim->Held());
}

TEST_F(Cables, AFrozenCtsIsRefusedBeforeAnyWriteNamingTheDriver) {
    WriteBytes(Path("a.bin"), RandomBytes(64, 7));
    CableBench bench(Cable("cdc_acm"));
    EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitBus);
    EXPECT_EQ(bench.Err.str(), "programator-cli: error: CTS never follows SDA: the cdc_acm driver "
                               "cannot read it; use a cable with an FTDI, CP210x, CH340 or "
                               "PL2303 chip\n");
    EXPECT_EQ(bench.Checker->PageWrites, 0);
    EXPECT_EQ(bench.Checker->Chip().WriteCycles, 0);
    EXPECT_EQ(bench.Checker->Report(), "");

    // The window logs the cause before its own line.
    struct View : upload::UploadView {
        std::vector<std::string> Lines;
        void AddLogLine(const std::string& line) override { Lines.push_back(line); }
        void SetProgressPosition(int) override {}
        void SetProgressMax(int) override {}
        void SetCounterText(const std::string&) override {}
        void PumpMessages() override {}
    } view;
    const upload::UploadInput input{Path("a.bin"), bench.Name, "7000", Folder.Name() + "/"};
    upload::RunUpload(input, view, SimMaster(bench.Checker->Sim, bench.Checker->Clock));
    EXPECT_EQ(view.Lines, (std::vector<std::string>{
                              "Port nastaven.", "Rychlost nastavena.",
                              "CTS nesleduje SDA: ovladač cdc_acm ji nečte; použijte FTDI, "
                              "CP210x, CH340.",
                              "Nepodařilo se připojit k portu !"}));
}

TEST_F(Cables, ASlaveHoldingSclIsAStuckBusOnEveryCable) {
    WriteBytes(Path("a.bin"), RandomBytes(64, 7));
    for (const char* name : {"ideal", "ftdi", "ch341"}) {
        sim::CableModel model = Cable(name);
        model.SclHeld = true;
        CableBench bench(model);
        EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitBus) << name;
        EXPECT_NE(bench.Err.str().find("SCL reads low although the programmer releases it: the "
                                       "bus is stuck"),
                  std::string::npos)
            << bench.Err.str();
        EXPECT_EQ(bench.Checker->Chip().WriteCycles, 0);
    }
    // Where not even CTS follows SDA, a low SCL proves nothing about the bus.
    sim::CableModel model = Cable("ftdi");
    model.CtsFrozen = model.SclHeld = true;
    CableBench bench(model);
    EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitBus);
    EXPECT_NE(bench.Err.str().find("and CTS does not follow SDA either: the ftdi_sio driver reads "
                                   "no modem status"),
              std::string::npos)
        << bench.Err.str();
}

// A cable pulled out while the port opens and the self-test runs is the port failing, however
// many calls it had made: not a cable that cannot read DSR or CTS, and not a stuck bus.
TEST_F(Cables, ACablePulledOutInTheSelfTestIsThePortFailing) {
    WriteBytes(Path("a.bin"), RandomBytes(64, 7));
    WriteBytes(Path("data.bin"), RandomBytes(32, 7));
    for (const char* name : {"ftdi", "ch341"}) {
        // The calls the opening and the self-test make on this cable, in each program.
        // Each bench in a scope of its own: the last one made times the masters.
        sim::CableModel counted = Cable(name);
        counted.UnplugAfter = std::int64_t{1} << 40; // counts, and never pulls
        std::int64_t cliCalls = 0, windowCalls = 0;
        {
            CableBench bench(counted);
            chip::TFastMaster master;
            master.PortName = bench.Name;
            master.SetFrequency(chip::DefaultSpeed);
            master.OpenTimed();
            EXPECT_TRUE(master.SelfTest().Usable()) << name;
            cliCalls = bench.Port->Made().All;
        }
        {
            CableBench bench(counted);
            SimMaster master(bench.Checker->Sim, bench.Checker->Clock);
            master.PortName = bench.Name;
            master.SetFrequency(7000); // as UploadLog's
            master.Open();
            EXPECT_TRUE(master.SelfTest().Usable()) << name;
            windowCalls = bench.Port->Made().All;
        }
        ASSERT_GT(cliCalls, 20) << name;
        // The call numbered `calls` (from 0) is the first to fail.
        for (std::int64_t calls = 1; calls < std::max(cliCalls, windowCalls); ++calls) {
            sim::CableModel model = Cable(name);
            model.UnplugAfter = calls;
            CableBench bench(model);
            EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitBus) << name << calls;
            const std::string err = bench.Err.str();
            // The system's words when a status read failed, else that a call did.
            EXPECT_TRUE(
                err.find("the port stopped working (" + std::string(std::strerror(EIO)) +
                         "; was the cable pulled out?)") != std::string::npos ||
                (calls >= cliCalls && err.find("the port stopped working (a call on it failed; "
                                               "was the cable pulled out?)") != std::string::npos))
                << name << " after " << calls << " calls: " << err;
            EXPECT_EQ(err.find("never follows"), std::string::npos) << err;
            if (calls < cliCalls) {
                EXPECT_EQ(bench.Checker->Chip().WriteCycles, 0) << name << calls;
            }

            // The window says no more than that it could not connect: no cable's driver is
            // blamed.
            if (calls >= windowCalls)
                continue;
            CableBench window(model);
            const std::vector<std::string> log = UploadLog(window);
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), "Nepodařilo se připojit k portu !") << name << calls;
            for (const std::string& line : log)
                EXPECT_EQ(line.find("nesleduje"), std::string::npos) << line;
            EXPECT_FALSE(window.Checker->Sim->Held());
        }
    }
}

TEST_F(Cables, ACablePulledOutMidWriteSaysWhatWasWrittenAndPluggedBackWorks) {
    const auto data = RandomBytes(256, 7);
    WriteBytes(Path("a.bin"), data);
    for (const char* name : {"ftdi", "ch341"}) {
        sim::CableModel model = Cable(name);
        model.UnplugAfter = 4000; // within the second or third page
        CableBench bench(model);
        EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitBus) << name;
        EXPECT_NE(bench.Err.str().find("the port stopped working (" +
                                       std::string(std::strerror(EIO)) +
                                       "; was the cable pulled out?); written before: 0x0000.."),
                  std::string::npos)
            << bench.Err.str();
        EXPECT_EQ(cli::ExitBus, bench.Run({"write", Path("a.bin")})) << "still unplugged";

        // Plugged back in: a new cable on the same chip.
        model.UnplugAfter = -1;
        auto again = std::make_shared<sim::CablePort>(bench.Checker, model, bench.Checker->Clock);
        platform::ScopedVirtualPort plugged(bench.Name, again);
        EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitOk) << bench.Err.str();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bench.Checker->Chip().Memory().begin()));
    }
}

// An adapter without inverters drives and reads every line active high: a program that takes
// it for the inverting adapter moves the bus upside down, and no chip answers. The lines read
// back as they are driven under either wiring, so no self-test can tell; the message that no
// chip answers names the option, and with --wiring direct the command line writes, verifies and
// detects. The window keeps its inverting adapter.
TEST_F(Cables, AnAdapterWithoutInvertersIsDrivenWithWiringDirect) {
    const auto data = RandomBytes(256, 7);
    WriteBytes(Path("a.bin"), data);
    for (const char* name : {"ideal", "ftdi", "ch341"}) {
        sim::CableModel model = Cable(name);
        model.Direct = true;
        CableBench bench(model);
        EXPECT_EQ(bench.Run({"write", Path("a.bin")}), cli::ExitNoChip) << name;
        EXPECT_NE(bench.Err.str().find("An adapter without inverters (every line active high) "
                                       "needs --wiring direct"),
                  std::string::npos)
            << name << ": " << bench.Err.str();
        EXPECT_EQ(bench.Checker->Chip().WriteCycles, 0) << name;

        // On a bus that has not seen the wrong wiring's garbage: a clean one, but that the port
        // let go leaves both lines driven low on such an adapter, whatever the program does.
        CableBench direct(model);
        EXPECT_EQ(direct.Run({"--wiring", "direct", "write", Path("a.bin")}), cli::ExitOk)
            << name << ": " << direct.Err.str();
        const auto& memory = direct.Checker->Chip().Memory();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin())) << name;
        std::istringstream findings(direct.Checker->Report());
        for (std::string finding; std::getline(findings, finding);)
            EXPECT_TRUE(finding.starts_with("the port was released with a line low"))
                << name << ": " << finding;
        EXPECT_EQ(bench.Run({"--wiring", "direct", "detect"}), cli::ExitOk) << bench.Err.str();
        EXPECT_NE(bench.Out.str().find("SDA high, SCL high\nchip address 0 (control byte 0xA0) "
                                       "answers"),
                  std::string::npos)
            << bench.Out.str();
    }
    // The other way round: --wiring direct on the inverting adapter, and the default on it.
    CableBench inverting(Cable("ftdi"));
    EXPECT_EQ(inverting.Run({"--wiring", "direct", "write", Path("a.bin")}), cli::ExitNoChip);
    EXPECT_NE(inverting.Err.str().find("--wiring direct is for an adapter without inverters; the "
                                       "programmer's own adapter inverts (--wiring inverting)"),
              std::string::npos)
        << inverting.Err.str();
    EXPECT_EQ(inverting.Run({"--wiring", "inverting", "write", Path("a.bin")}), cli::ExitOk)
        << inverting.Err.str();
}

// detect, where a user looks first, names the other wiring too when no address answers: on an
// adapter without inverters driven as the inverting one, and the other way round.
TEST_F(Cables, DetectThatHearsNoChipNamesTheOtherWiring) {
    const struct {
        bool direct;
        std::vector<std::string> wiring;
        const char* hint;
    } cases[] = {
        {true, {}, "An adapter without inverters (every line active high) needs --wiring direct"},
        {false,
         {"--wiring", "direct"},
         "--wiring direct is for an adapter without inverters; the programmer's own adapter "
         "inverts (--wiring inverting)"},
    };
    for (const auto& c : cases) {
        sim::CableModel model = Cable("ftdi");
        model.Direct = c.direct;
        CableBench bench(model);
        std::vector<std::string> arguments = c.wiring;
        arguments.push_back("detect");
        EXPECT_EQ(bench.Run(arguments), cli::ExitNoChip) << bench.Err.str();
        EXPECT_NE(bench.Err.str().find("no chip answers at any of the eight addresses"),
                  std::string::npos)
            << bench.Err.str();
        EXPECT_NE(bench.Err.str().find(c.hint), std::string::npos) << bench.Err.str();
    }
}

#ifndef _WIN32
TEST(TtyDriver, TheDriverIsTheLastPartOfTheSysfsLink) {
    TempFolder root("sysfs-test");
    const fs::path device = fs::path(root.Name()) / "class" / "tty" / "ttyUSB0" / "device";
    fs::create_directories(device);
    fs::create_directory_symlink("../../../bus/usb-serial/drivers/ch341", device / "driver");
    // Only the device's name counts: a folder that exists nowhere keeps the test off /dev.
    const std::string nowhere = root.Name() + "/no-dev/";
    EXPECT_EQ(platform::TtyDriverName(nowhere + "ttyUSB0", root.Name()), "ch341");
    EXPECT_EQ(platform::TtyDriverName(nowhere + "ttyACM7", root.Name()), "");
}
#endif

} // namespace

namespace {

// A cable is chosen in the port's name, also beside other ports.
TEST(CableNames, ThePortNameChoosesTheCable) {
    sim::RegisterStandardPorts();
    std::ostringstream out, err;
    cli::Console console{out, err, false};
    EXPECT_EQ(cli::Run({"--port", "sim:24LC256,adapter=cdc_acm", "detect"}, console), cli::ExitBus);
    EXPECT_NE(err.str().find("CTS never follows SDA: the cdc_acm driver"), std::string::npos)
        << err.str();
    err.str("");
    // A cable that is not modelled is a bad argument, named once.
    EXPECT_EQ(cli::Run({"--port", "sim:24LC256,adapter=warp", "detect"}, console), cli::ExitUsage);
    EXPECT_TRUE(err.str().starts_with("programator-cli: error: --port 'sim:24LC256,adapter=warp': "
                                      "'warp' is not a cable model: ideal, uart, ftdi"))
        << err.str();
}

} // namespace
