#include "platform/serial.h"
#include "support/sim_master.h"
#include "support/temp_folder.h"
#include "support/trace_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

using platform::TBlockSerial;
using testing_support::Describe;
using testing_support::SimBench;

namespace {} // namespace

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
#ifdef _WIN32
    EXPECT_EQ(platform::SystemDeviceName("com1"), "\\\\.\\COM1");
    EXPECT_EQ(platform::SystemDeviceName("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(platform::SystemDeviceName("/Dev/TtyS1"), "\\\\.\\COM2");
    EXPECT_EQ(platform::SystemDeviceName("C:\\some\\device"), "C:\\some\\device");
#else
    EXPECT_EQ(platform::SystemDeviceName("com1"), "/dev/ttyS0");
    EXPECT_EQ(platform::SystemDeviceName("COM3"), "/dev/ttyS2");
    EXPECT_EQ(platform::SystemDeviceName("/Dev/TtyS1"), "/dev/ttyS1");
    EXPECT_EQ(platform::SystemDeviceName("/tmp/some/device"), "/tmp/some/device");
#endif
}

TEST(BlockSerial, NewObjectHoldsNothingAndNeverRaises) {
    TBlockSerial s;
    EXPECT_FALSE(s.InstanceActive());
    s.SetDTR(true); // nothing to set: nothing happens
    s.SetRTS(true);
    EXPECT_FALSE(s.CTS()); // an unreadable status counts as no line asserted
    EXPECT_EQ(s.LastError, platform::ErrPortNotOpen);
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
    EXPECT_EQ(s.LastError,
              platform::ErrNoSuchPort); // an ordinary device path again, and no such file
}

// A port left in hardware flow control by the program before us (stty crtscts) hands RTS to
// the UART, which keeps it asserted: SCL would stay low whatever we set. The port is ours only
// while we hold it; it gets the settings it had back when we let it go.
TEST(BlockSerial, PortLeftInFlowControlGivesUsRtsAndGetsItsSettingsBack) {
    for (const bool flowControl : {true, false}) {
        SimBench bench;
        EXPECT_TRUE(bench.Programmer->HardwareFlowControl); // as such a port is found
        bench.Programmer->HardwareFlowControl = flowControl;
        TBlockSerial s;
        s.Connect(bench.PortName);
        ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
        EXPECT_FALSE(bench.Programmer->HardwareFlowControl) << flowControl;
        s.SetRTS(false);
        EXPECT_TRUE(bench.Programmer->Scl()) << flowControl;
        EXPECT_FALSE(s.DSR()) << flowControl;
        s.SetRTS(true);
        EXPECT_FALSE(bench.Programmer->Scl()) << flowControl;
        s.CloseSocket();
        EXPECT_EQ(bench.Programmer->HardwareFlowControl, flowControl);
        EXPECT_TRUE(bench.Programmer->Scl()) << flowControl; // released with the port
    }
}

namespace {

// A port that notes every call its device gets, in words: "take RTS+ DTR+ purge".
class NotingPort final : public platform::VirtualPort {
public:
    std::string Calls;
    platform::SerialError TakeFails; // what TakeLine answers

    std::unique_ptr<platform::SerialDevice> Open(platform::SerialError&) override {
        return std::make_unique<Device>(*this);
    }

private:
    class Device final : public platform::SerialDevice {
    public:
        explicit Device(NotingPort& port) : Port(port) {}
        ~Device() override { Note("released"); }
        platform::SerialError SetOutput(platform::ModemOutput line, bool asserted) override {
            Note(std::string(line == platform::ModemOutput::Dtr ? "DTR" : "RTS") +
                 (asserted ? "+" : "-"));
            return {};
        }
        platform::SerialError ReadStatus(platform::ModemStatus&) override { return {}; }
        platform::SerialError Purge() override {
            Note("purge");
            return {};
        }
        platform::SerialError TakeLine() override {
            Note("take");
            return Port.TakeFails;
        }
        platform::SerialError RestoreLine() override {
            Note("restore");
            return {};
        }

    private:
        void Note(const std::string& call) { Port.Calls += (Port.Calls.empty() ? "" : " ") + call; }
        NotingPort& Port;
    };
};

} // namespace

// The line is set up before any line moves, and given back after the last one.
TEST(BlockSerial, LineSettingsComeBeforeTheLinesMoveAndGoBackAfterThem) {
    auto port = std::make_shared<NotingPort>();
    platform::ScopedVirtualPort registered("noting", port);
    TBlockSerial s;
    s.Connect("noting");
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    EXPECT_EQ(port->Calls, "take RTS+ DTR+ purge");
    port->Calls.clear();
    s.CloseSocket();
    EXPECT_EQ(port->Calls, "purge RTS- DTR- restore released");

    // A port whose lines cannot be made ours is let go at once, without a line moved.
    port->Calls.clear();
    port->TakeFails = {platform::ErrFlowControlKept, "the driver keeps flow control"};
    s.Connect("noting");
    EXPECT_EQ(s.LastError, platform::ErrFlowControlKept);
    EXPECT_EQ(s.LastErrorDesc, "the driver keeps flow control");
    EXPECT_FALSE(s.InstanceActive());
    EXPECT_EQ(port->Calls, "take restore released");
}

#ifndef _WIN32
// The POSIX back end, on pseudo-terminals only: real terminal devices, safe to open here. A pty
// has no modem lines, so the tests that open one give it some through the back end's seam.

#include "platform/serial_posix.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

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
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int Master = -1;
    std::string Name;
};

// Modem lines for every descriptor, wired back like the adapter's: CTS follows DTR and DSR
// follows RTS. Each call is recorded with its descriptor.
class LoopedModemLines : public platform::ModemLineCalls {
public:
    LoopedModemLines() { Previous = platform::SetModemLineCalls(this); }
    ~LoopedModemLines() override { platform::SetModemLineCalls(Previous); }
    LoopedModemLines(const LoopedModemLines&) = delete;
    LoopedModemLines& operator=(const LoopedModemLines&) = delete;

    int Get(int fd, int* bits) override {
        Calls.push_back({fd, "get"});
        const int out = Outputs[fd];
        *bits = out | ((out & TIOCM_DTR) ? TIOCM_CTS : 0) | ((out & TIOCM_RTS) ? TIOCM_DSR : 0);
        return 0;
    }
    int Set(int fd, int bits) override {
        Calls.push_back({fd, "set " + Name(bits)});
        Outputs[fd] |= bits;
        return 0;
    }
    int Clear(int fd, int bits) override {
        Calls.push_back({fd, "clear " + Name(bits)});
        Outputs[fd] &= ~bits;
        return 0;
    }

    // The calls in order, without descriptors: "get set RTS set DTR ..."
    std::string Text() const {
        std::string text;
        for (const auto& call : Calls)
            text += (text.empty() ? "" : " ") + call.second;
        return text;
    }

    std::vector<std::pair<int, std::string>> Calls;

private:
    static std::string Name(int bits) {
        return bits == TIOCM_DTR ? "DTR" : bits == TIOCM_RTS ? "RTS" : std::to_string(bits);
    }
    std::map<int, int> Outputs;
    platform::ModemLineCalls* Previous;
};

// Every test here keeps its lock files in a folder of its own, and leaves none behind.
class PosixSerial : public ::testing::Test {
protected:
    PosixSerial() {
        char name[] = "/tmp/serial-locks-XXXXXX";
        Locks = ::mkdtemp(name);
        Previous = platform::SetSerialLockFolders({Locks});
    }
    ~PosixSerial() override {
        platform::SetSerialLockFolders(Previous);
        for (const auto& planted : Planted)
            std::filesystem::remove(planted);
        EXPECT_EQ(LockFiles(), "") << "lock files left behind";
        std::filesystem::remove_all(Locks);
    }

    std::string LockPath(const Pty& pty) const {
        return Locks + "/" + platform::SerialLockFileName(pty.Name);
    }
    // The names in the lock folder, in one line.
    std::string LockFiles() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(Locks))
            names += (names.empty() ? "" : " ") + entry.path().filename().string();
        return names;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A lock file another program left, which the test removes itself.
    void Plant(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        Planted.push_back(path);
    }
    static std::string Pid(long pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10ld\n", pid);
        return text;
    }

    std::string Locks;
    std::vector<std::string> Previous;
    std::vector<std::string> Planted;
};

} // namespace

TEST(PortLockNames, FollowTheUucpConvention) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyS0", "LCK..ttyS0"},
        {"/dev/ttyUSB1", "LCK..ttyUSB1"},
        {"/dev/pts/3", "LCK..pts_3"},
        {"/tmp/some/device", "LCK..tmp_some_device"},
    };
    for (auto [device, lock] : cases)
        EXPECT_EQ(platform::SerialLockFileName(device), lock) << device;
}

TEST_F(PosixSerial, TerminalWithoutModemLinesIsRefused) {
    // Opened as a port, a pty would read both bus lines as released whatever was on them.
    Pty pty;
    ASSERT_FALSE(pty.Name.empty());
    TBlockSerial s;
    s.Connect(pty.Name);
    EXPECT_EQ(s.LastError, platform::ErrNoModemLines) << s.LastErrorDesc;
    EXPECT_NE(s.LastErrorDesc.find("modem lines"), std::string::npos) << s.LastErrorDesc;
    EXPECT_FALSE(s.InstanceActive());
}

// A pty keeps the flags a UART would act on (CRTSCTS among them), so it shows what the back
// end asks of the line: flow control off, the carrier ignored, raw; and at the close the
// settings it found.
TEST_F(PosixSerial, LineLeftInFlowControlIsMadeRawAndGetsItsSettingsBack) {
    LoopedModemLines lines;
    Pty pty;
    ASSERT_FALSE(pty.Name.empty());
    // Opened before the port is held exclusively, to see its settings from outside.
    const int watcher = ::open(pty.Name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    termios left{};
    ASSERT_EQ(::tcgetattr(watcher, &left), 0);
    left.c_cflag = (left.c_cflag | CRTSCTS) & ~tcflag_t{CLOCAL};
    left.c_iflag |= IXON | IXOFF;
    left.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(watcher, TCSANOW, &left), 0);
    ASSERT_EQ(::tcgetattr(watcher, &left), 0);
    ASSERT_TRUE(left.c_cflag & CRTSCTS) << "this system's pty drops CRTSCTS";

    TBlockSerial s;
    s.Connect(pty.Name);
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    termios held{};
    ASSERT_EQ(::tcgetattr(watcher, &held), 0);
    EXPECT_FALSE(held.c_cflag & CRTSCTS);
    EXPECT_TRUE(held.c_cflag & CLOCAL);
    EXPECT_FALSE(held.c_iflag & (IXON | IXOFF));
    EXPECT_FALSE(held.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(held.c_oflag & OPOST);
    EXPECT_EQ(lines.Text(), "get set RTS set DTR"); // the line changes as on every open

    s.CloseSocket();
    termios after{};
    ASSERT_EQ(::tcgetattr(watcher, &after), 0);
    EXPECT_EQ(after.c_cflag, left.c_cflag);
    EXPECT_EQ(after.c_iflag, left.c_iflag);
    EXPECT_EQ(after.c_oflag, left.c_oflag);
    EXPECT_EQ(after.c_lflag, left.c_lflag);
    ::close(watcher);
}

TEST_F(PosixSerial, PortIsLockedAndHeldExclusivelyUntilItCloses) {
    LoopedModemLines lines;
    Pty pty;
    ASSERT_FALSE(pty.Name.empty());
    TBlockSerial s;
    s.Connect(pty.Name);
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    // The modem lines are looked for once, then RTS and DTR asserted as on every open.
    EXPECT_EQ(lines.Text(), "get set RTS set DTR");
    EXPECT_EQ(Read(LockPath(pty)), Pid(::getpid()));
    EXPECT_TRUE(s.CTS());
    s.SetDTR(false);
    EXPECT_FALSE(s.CTS());

    lines.Calls.clear();
    TBlockSerial intruder;
    intruder.Connect(pty.Name);
    EXPECT_EQ(intruder.LastError, platform::ErrPortInUse);
    EXPECT_NE(intruder.LastErrorDesc.find(LockPath(pty)), std::string::npos)
        << intruder.LastErrorDesc;
    EXPECT_FALSE(intruder.InstanceActive());
    EXPECT_EQ(lines.Text(), ""); // it never reached the port

    s.CloseSocket();
    EXPECT_EQ(LockFiles(), "");
    intruder.Connect(pty.Name);
    EXPECT_EQ(intruder.LastError, 0) << intruder.LastErrorDesc;
    EXPECT_EQ(Read(LockPath(pty)), Pid(::getpid()));
}

TEST_F(PosixSerial, LockOfALivingProcessKeepsThePortUnopened) {
    LoopedModemLines lines;
    Pty pty;
    ASSERT_FALSE(pty.Name.empty());
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"process 1", Pid(1)},
        {"this process", Pid(::getpid())},
        {"no process named", "garbage\n"},
        {"an empty lock", ""},
    };
    for (const auto& c : cases) {
        Plant(LockPath(pty), c.bytes);
        TBlockSerial s;
        s.Connect(pty.Name);
        EXPECT_EQ(s.LastError, platform::ErrPortInUse) << c.what << ": " << s.LastErrorDesc;
        EXPECT_FALSE(s.InstanceActive()) << c.what;
        EXPECT_EQ(Read(LockPath(pty)), c.bytes) << c.what; // left as it was
        EXPECT_EQ(lines.Text(), "") << c.what;
    }
    // The lock is asked before the device is opened: a locked FIFO is refused as locked, where
    // its open would have succeeded and then been refused as no terminal.
    const std::string fifo = Locks + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Planted.push_back(fifo);
    TBlockSerial s;
    s.Connect(fifo);
    EXPECT_EQ(s.LastError, platform::ErrNotASerialPort) << s.LastErrorDesc;
    Plant(Locks + "/" + platform::SerialLockFileName(fifo), Pid(1));
    s.Connect(fifo);
    EXPECT_EQ(s.LastError, platform::ErrPortInUse) << s.LastErrorDesc;
}

TEST_F(PosixSerial, LocksLeftByEndedProcessesAreReplaced) {
    LoopedModemLines lines;
    Pty pty;
    ASSERT_FALSE(pty.Name.empty());
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child); // an ended process: its id names no one
    int binary = static_cast<int>(child);
    std::string binaryLock(sizeof binary, '\0');
    std::memcpy(binaryLock.data(), &binary, sizeof binary);
    for (const std::string& stale : {Pid(child), binaryLock}) {
        std::ofstream(LockPath(pty), std::ios::binary) << stale;
        TBlockSerial s;
        s.Connect(pty.Name);
        EXPECT_EQ(s.LastError, 0) << s.LastErrorDesc;
        EXPECT_EQ(Read(LockPath(pty)), Pid(::getpid()));
    }
}

TEST_F(PosixSerial, RegularFileAndMissingPathAreRefusedAndLeaveNoLock) {
    const std::string file = Locks + "/../not-a-port-" + std::to_string(::getpid());
    std::ofstream(file) << "data";
    for (const std::string& name : {file, std::string("/nonexistent/dir/port")}) {
        TBlockSerial s;
        s.Connect(name);
        EXPECT_NE(s.LastError, 0) << name;
        EXPECT_FALSE(s.LastErrorDesc.empty()) << name;
        EXPECT_FALSE(s.InstanceActive()) << name;
    }
    std::filesystem::remove(file);
}

#endif

// Nothing here is a serial port, and each is refused with the code that says why; nothing is
// held afterwards.
TEST(SystemSerial, FilesFoldersAndOtherDevicesAreRefused) {
    testing_support::TempFolder folder("not-a-port");
    std::ofstream(folder.Path("file")) << "data";
    std::filesystem::create_directory(testing_support::TextPath(folder.Path("folder")));
    struct Case {
        std::string Name;
        int Code; // 0: any code but those of ours that mean something else
    };
    const Case cases[] = {
        {folder.Path("file"), platform::ErrNotASerialPort},
        {folder.Path("missing"), platform::ErrNoSuchPort},
        {folder.Path("nowhere/port"), platform::ErrNoSuchPort},
        {folder.Path("folder"), 0},
#ifdef _WIN32
        {"NUL", platform::ErrNotASerialPort}, // a character device like a port, but none
#else
        {"/dev/null", platform::ErrNotASerialPort},
#endif
    };
    for (const auto& c : cases) {
        TBlockSerial s;
        s.Connect(c.Name);
        if (c.Code != 0) {
            EXPECT_EQ(s.LastError, c.Code) << c.Name << ": " << s.LastErrorDesc;
        } else {
            EXPECT_NE(s.LastError, 0) << c.Name;
            EXPECT_NE(s.LastError, platform::ErrPortInUse) << c.Name;
            EXPECT_NE(s.LastError, platform::ErrPortAlreadyOpen) << c.Name;
        }
        EXPECT_FALSE(s.LastErrorDesc.empty()) << c.Name;
        EXPECT_FALSE(s.InstanceActive()) << c.Name;
        EXPECT_FALSE(s.CTS());
        EXPECT_EQ(s.LastError, platform::ErrPortNotOpen) << c.Name;
    }
}

#ifdef _WIN32
// Only where the system has no COM9 at all, so that no test ever opens a real port.
TEST(Win32Serial, MissingNumberedPortFailsCleanly) {
    wchar_t target[512];
    if (::QueryDosDeviceW(L"COM9", target, 512) != 0)
        GTEST_SKIP() << "this system has a COM9, and tests open no real port";
    for (const std::string name : {"com9", "COM9", "\\\\.\\COM9"}) {
        TBlockSerial s;
        s.Connect(name);
        EXPECT_EQ(s.LastError, platform::ErrNoSuchPort) << name << ": " << s.LastErrorDesc;
        EXPECT_FALSE(s.InstanceActive()) << name;
        s.SetDTR(true); // nothing held: nothing to set
        EXPECT_FALSE(s.DSR());
        EXPECT_EQ(s.LastError, platform::ErrPortNotOpen);
    }
}
#endif
