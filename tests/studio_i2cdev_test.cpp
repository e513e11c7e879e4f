// The studio's operations on an i2c-dev bus, against the emulated buses of
// support/i2cdev_emulation.h: an adapter of its own, with no serial cable behind it.
#include "jobs/job.h"
#include "studio/jobrunner.h"
#include "studio/language.h"
#include "support/i2cdev_emulation.h"
#include "support/temp_folder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace testing_support;

namespace {

// Before main: the test starts again with the shim preloaded.
[[maybe_unused]] const bool preloaded = (emulation::PreloadShim(), true);

// Each test has one emulated bus with a 24LC256 on it. The job layer is pointed at two places: a
// device folder the shim answers for, and a scratch folder laid out like sysfs. Run then drives
// the studio's runner on the test's own thread, with no window between.
class StudioI2cDev : public testing::Test {
protected:
    void SetUp() override {
        const auto shim = emulation::Shim();
        ASSERT_NE(shim, nullptr) << "the emulation's shim is not preloaded";
        const std::string folder =
            "/nonexistent-" + std::filesystem::path(Sys.Name()).filename().string() + "/dev";
        Bus = shim(folder.c_str(), 1);
        Bus->Hz = 1'000'000;
        Bus->Chip = std::make_unique<sim::Eeprom24LC>(*sim::FindChipType("24LC256"));
        Bus->Chip->WriteCycleNs = 200'000;
        // The name file's text is what the tests expect in parentheses, without its newline. The 1
        // in i2c-1, in the shim's bus and in the port i2c:1 has to stay the same number.
        std::filesystem::create_directories(Sys.Path("class/i2c-dev/i2c-1"));
        std::ofstream(Sys.Path("class/i2c-dev/i2c-1/name")) << "emulated bus\n";
        jobs::SetI2cDevPlaces({folder, Sys.Name()});
    }
    // The places are set through a free function, outside the fixture, so they are put back here
    // or the next test would still see this one's folders.
    void TearDown() override { jobs::SetI2cDevPlaces({}); }

    studio::OperationResult Run(studio::Operation what) {
        studio::OperationRequest request;
        request.What = what;
        request.Port = "i2c:1";
        request.Chip = "24LC256";
        studio::OperationRunner::Callbacks callbacks;
        // The empty stop token passed below can never ask for a stop, so a run ends only by
        // itself.
        callbacks.Log = [this](const std::string& line) { Lines.push_back(line); };
        return Runner.Run(request, callbacks, {});
    }

    TempFolder Sys{"studio-i2cdev"};
    emulation::I2cBus* Bus = nullptr;
    studio::JobRunner Runner;
    // Gathers the log of each Run in a test and is not cleared between them: front() is the first
    // line since the test began.
    std::vector<std::string> Lines;
};

// Connect and Detect name the adapter, not a serial cable's self-test it never had.
TEST_F(StudioI2cDev, ConnectAndDetectNameTheBusAndTheChipIsRead) {
    const auto connected = Run(studio::Operation::Connect);
    EXPECT_TRUE(connected.Succeeded) << connected.Message;
    EXPECT_NE(connected.Message.find("i2c-dev bus 1 (emulated bus)"), std::string::npos)
        << connected.Message;
    const auto detected = Run(studio::Operation::Detect);
    EXPECT_TRUE(detected.Succeeded) << detected.Message;
    ASSERT_FALSE(Lines.empty());
    EXPECT_NE(Lines.front().find("i2c-dev bus 1"), std::string::npos) << Lines.front();
    Bus->Chip->Memory()[0x123] = 0x5A;
    const auto read = Run(studio::Operation::Read);
    ASSERT_TRUE(read.Succeeded) << read.Message;
    ASSERT_EQ(read.Bytes.size(), 32768u);
    EXPECT_EQ(read.Bytes[0x123], 0x5A);
}

// In Czech the bus is named in Czech, as the serial cable's self-test is.
TEST_F(StudioI2cDev, ConnectAndDetectSayTheBusInTheUsersLanguage) {
    int argc = 1;
    char name[] = "studio_i2cdev_test";
    char* argv[] = {name, nullptr};
    // Translators are installed on the application object, so it has to exist before the language;
    // declared first, it is also destroyed after it.
    QCoreApplication app(argc, argv);
    studio::Language czech;
    ASSERT_TRUE(czech.install(QStringLiteral("cs")));
    const std::string said =
        "sběrnice i2c-dev 1 (emulated bus), s hodinami, které nastavuje její ovladač";
    const auto connected = Run(studio::Operation::Connect);
    EXPECT_TRUE(connected.Succeeded) << connected.Message;
    EXPECT_NE(connected.Message.find(said), std::string::npos) << connected.Message;
    ASSERT_TRUE(Run(studio::Operation::Detect).Succeeded);
    ASSERT_FALSE(Lines.empty());
    EXPECT_NE(Lines.front().find(said), std::string::npos) << Lines.front();
}

} // namespace
