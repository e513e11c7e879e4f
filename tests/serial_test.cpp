#include "platform/serial.h"
#include "support/sim_master.h"
#include "support/trace_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>

using platform::TBlockSerial;
using testing_support::Describe;
using testing_support::SimBench;

namespace {

// A pseudo-terminal: a real terminal device without modem lines, safe to open here.
struct Pty {
    Pty() {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (Master >= 0 && ::grantpt(Master) == 0 && ::unlockpt(Master) == 0)
            Name = ::ptsname(Master);
    }
    ~Pty() {
        if (Master >= 0)
            ::close(Master);
    }
    int Master = -1;
    std::string Name;
};

} // namespace

TEST(PortNames, NumberedPortsAndEverythingElse) {
    struct Case {
        const char* name;
        int number; // 0: no numbered serial port
    };
    // The names are only parsed and mapped here: no real serial device is ever opened.
    const Case cases[] = {
        {"com1", 1},         {"COM8", 8},  {"Com12", 12},     {"com0", 0},
        {"com", 0},          {"com1x", 0}, {"/dev/ttyS0", 1}, {"/DEV/TTYS3", 4},
        {"/dev/ttyUSB0", 0}, {"sim", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        auto n = platform::SerialPortNumber(c.name);
        EXPECT_EQ(n.value_or(0), c.number) << c.name;
    }
    // Mapping only; nothing is opened here.
    EXPECT_EQ(platform::SystemDeviceName("com1"), "/dev/ttyS0");
    EXPECT_EQ(platform::SystemDeviceName("COM3"), "/dev/ttyS2");
    EXPECT_EQ(platform::SystemDeviceName("/Dev/TtyS1"), "/dev/ttyS1");
    EXPECT_EQ(platform::SystemDeviceName("/tmp/some/device"), "/tmp/some/device");
}

TEST(BlockSerial, NewObjectHoldsNothingAndNeverRaises) {
    TBlockSerial s;
    EXPECT_FALSE(s.InstanceActive());
    s.SetDTR(true); // nothing to set: nothing happens
    s.SetRTS(true);
    EXPECT_FALSE(s.CTS()); // an unreadable status counts as no line asserted
    EXPECT_NE(s.LastError, 0);
    EXPECT_FALSE(s.DSR());
    s.CloseSocket();
    EXPECT_EQ(s.LastError, 0);
}

TEST(BlockSerial, OpenAssertsRtsThenDtrThenPurgesAndCloseUndoesItInOrder) {
    SimBench bench;
    bench.Programmer->Tracing = true;
    {
        TBlockSerial s;
        s.Connect(bench.PortName);
        EXPECT_EQ(s.LastError, 0);
        EXPECT_TRUE(s.InstanceActive());
        EXPECT_EQ(Describe(bench.Programmer->Trace), "open RTS+ DTR+ purge ");
        bench.Programmer->Trace.clear();
        s.CloseSocket();
        EXPECT_EQ(s.LastError, 0);
        EXPECT_FALSE(s.InstanceActive());
        EXPECT_EQ(Describe(bench.Programmer->Trace), "purge RTS- DTR- close ");
        bench.Programmer->Trace.clear();
        s.CloseSocket(); // nothing held: no line moves
        EXPECT_TRUE(bench.Programmer->Trace.empty());
        s.Connect(bench.PortName);
        bench.Programmer->Trace.clear();
    }
    // Destruction closes like CloseSocket.
    EXPECT_EQ(Describe(bench.Programmer->Trace), "purge RTS- DTR- close ");
    EXPECT_FALSE(bench.Programmer->Held());
}

TEST(BlockSerial, LinesFollowTheInvertingAdapter) {
    SimBench bench;
    TBlockSerial s;
    s.Connect(bench.PortName);
    // Open leaves both outputs asserted: both lines low, both inputs asserted.
    EXPECT_TRUE(s.CTS());
    EXPECT_TRUE(s.DSR());
    s.SetDTR(false);
    EXPECT_FALSE(s.CTS());
    EXPECT_TRUE(bench.Programmer->Sda());
    s.SetRTS(false);
    EXPECT_FALSE(s.DSR());
    EXPECT_TRUE(bench.Programmer->Scl());
}

TEST(BlockSerial, SecondOpenOnTheSameObjectFailsAndKeepsThePort) {
    SimBench bench, other;
    TBlockSerial s;
    s.Connect(bench.PortName);
    s.Connect(other.PortName);
    EXPECT_EQ(s.LastError, platform::ErrPortAlreadyOpen);
    EXPECT_FALSE(other.Programmer->Held());
    EXPECT_TRUE(bench.Programmer->Held());
    s.SetDTR(false);
    EXPECT_TRUE(bench.Programmer->Sda()); // still usable
}

TEST(BlockSerial, HeldVirtualPortRefusesAnotherObjectWithoutMovingALine) {
    SimBench bench;
    TBlockSerial first, second;
    first.Connect(bench.PortName);
    first.SetDTR(false);
    bench.Programmer->Tracing = true;
    second.Connect(bench.PortName);
    EXPECT_NE(second.LastError, 0);
    EXPECT_FALSE(second.InstanceActive());
    EXPECT_TRUE(bench.Programmer->Trace.empty());
    EXPECT_TRUE(bench.Programmer->Sda());
    first.CloseSocket();
    second.Connect(bench.PortName); // free again
    EXPECT_EQ(second.LastError, 0);
}

TEST(BlockSerial, VirtualNamesIgnoreCase) {
    SimBench bench;
    std::string upper = bench.PortName;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    TBlockSerial s;
    s.Connect(upper);
    EXPECT_EQ(s.LastError, 0);
}

// A resolver makes ports of names that carry parameters; a registered name is found first, and
// a name the resolver refuses fails with its reason and goes nowhere else.
TEST(BlockSerial, ResolverOpensNamesWithParametersAndItsRefusalIsTheError) {
    SimBench bench, exact;
    std::vector<std::string> asked;
    platform::RegisterVirtualPortResolver(
        "param:",
        [&](const std::string& name,
            platform::SerialError& error) -> std::shared_ptr<platform::VirtualPort> {
            asked.push_back(name);
            if (name.substr(6) == "Good")
                return bench.Programmer;
            error = {platform::ErrPortUnusable, "no such thing: " + name.substr(6)};
            return nullptr;
        });
    platform::ScopedVirtualPort registered("param:exact", exact.Programmer);
    struct Case {
        const char* Name;
        int Error;
        std::string Text;
    } cases[] = {
        {"PARAM:Good", 0, ""},
        {"param:exact", 0, ""},
        {"param:Bad", platform::ErrPortUnusable, "no such thing: Bad"},
        // Shaped like a device path, but the resolver's: refused, never opened.
        {"param:/dev/null", platform::ErrPortUnusable, "no such thing: /dev/null"},
    };
    for (const auto& k : cases) {
        TBlockSerial s;
        s.Connect(k.Name);
        EXPECT_EQ(s.LastError, k.Error) << k.Name;
        EXPECT_EQ(s.LastErrorDesc, k.Text) << k.Name;
        EXPECT_EQ(s.InstanceActive(), k.Error == 0) << k.Name;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"PARAM:Good", "param:Bad", "param:/dev/null"}));
    EXPECT_EQ(bench.Programmer->Opens, 1);
    EXPECT_EQ(exact.Programmer->Opens, 1);
    platform::UnregisterVirtualPortResolver("PARAM:");
    TBlockSerial s;
    s.Connect("param:Good");
    EXPECT_EQ(s.LastError, ENOENT); // an ordinary device path again, and no such file
}

TEST(PosixSerial, PseudoTerminalOpensExclusivelyAndReadsBothLinesReleased) {
    Pty pty;
    ASSERT_FALSE(pty.Name.empty());
    TBlockSerial s;
    s.Connect(pty.Name);
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    // A pty has no modem lines: nothing reads asserted, so both bus lines read 1.
    EXPECT_FALSE(s.CTS());
    EXPECT_FALSE(s.DSR());

    TBlockSerial intruder;
    intruder.Connect(pty.Name);
    EXPECT_NE(intruder.LastError, 0);
    EXPECT_FALSE(intruder.LastErrorDesc.empty());
    EXPECT_FALSE(intruder.InstanceActive());

    s.CloseSocket();
    intruder.Connect(pty.Name);
    EXPECT_EQ(intruder.LastError, 0) << intruder.LastErrorDesc;
}

TEST(PosixSerial, RegularFileAndMissingPathAreRefused) {
    const auto file =
        std::filesystem::temp_directory_path() / ("not-a-port-" + std::to_string(::getpid()));
    std::ofstream(file) << "data";
    for (const std::string& name : {file.string(), std::string("/nonexistent/dir/port")}) {
        TBlockSerial s;
        s.Connect(name);
        EXPECT_NE(s.LastError, 0) << name;
        EXPECT_FALSE(s.LastErrorDesc.empty()) << name;
        EXPECT_FALSE(s.InstanceActive()) << name;
    }
    std::filesystem::remove(file);
}
