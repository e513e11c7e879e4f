// programator-cli as a process, sent stop signals at its start, in its work and at its end: it
// always exits with a status its help lists, never ends by a signal's default action, and a
// --repeat run ended by a signal says so in its status. Linux: the tests watch the child in /proc
// (its caught signals, its state, the system call it waits in), so they wait for events, never
// for a time.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The statuses --help lists.
const std::set<int> Documented = {0, 1, 2, 3, 4, 5, 129, 130, 143};

// How a child ended, as a text for messages: "exit 0", "signal 15".
std::string Ending(int status) {
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool EndedWithADocumentedStatus(int status) {
    return WIFEXITED(status) && Documented.count(WEXITSTATUS(status)) == 1;
}

// The program with `args`; its standard input /dev/null, its output and errors to the
// descriptors given; the stop signals at their defaults and unblocked, as a shell starts it.
pid_t Start(const std::vector<std::string>& args, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&stops, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> all = {PROGRAMMER_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, PROGRAMMER_CLI, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(error, 0) << PROGRAMMER_CLI;
    return error == 0 ? pid : -1;
}

std::string ProcText(pid_t pid, const char* what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child catches SIGINT, SIGTERM and SIGHUP: its handlers are in place. All three, since
// they are installed one after another and a signal sent between two of them would meet its
// default action.
bool Catches(pid_t pid) {
    const std::string status = ProcText(pid, "status");
    const std::size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    const unsigned long long caught = std::stoull(status.substr(at + 7), nullptr, 16);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if ((caught >> (signal - 1) & 1) == 0)
            return false;
    return true;
}

// The child sleeps in a write to its standard output (a full pipe).
bool WaitsWritingOutput(pid_t pid) {
    const std::string stat = ProcText(pid, "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'S')
        return false;
    std::istringstream call(ProcText(pid, "syscall"));
    long number = -1;
    std::string fd;
    call >> number >> fd;
    return number == SYS_write && fd == "0x1";
}

// Waits until `ready` holds for the child or the child has ended; true for the former.
template <typename Ready> bool Until(pid_t pid, int& status, Ready ready) {
    for (;;) {
        if (ready())
            return true;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reads a descriptor to its end.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

int Finish(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class CliSignals : public ::testing::Test {
protected:
    testing_support::TempFolder Folder{"cli_signals"};
    std::string Image = MakeImage();

    std::string MakeImage() {
        const std::string path = Folder.Path("image.bin");
        std::ofstream out(path, std::ios::binary);
        std::mt19937 random(7);
        for (int i = 0; i < 32; ++i)
            out.put(static_cast<char>(random()));
        return path;
    }
};

} // namespace

// The output that ends a run sits in a full pipe: the program waits there with its work done
// (the help, an erase's summary). A stop signal then must not end it by the default action.
TEST_F(CliSignals, ASignalWhileTheLastOutputWaitsLeavesADocumentedStatus) {
    const std::vector<std::vector<std::string>> runs = {
        {"--help"},
        {"--port", "sim:24LC02", "--chip", "24LC02", "--speed", "400000", "--length", "16",
         "erase"},
    };
    for (const auto& args : runs)
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(args.back() + ", signal " + std::to_string(signal));
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            // Full before the program writes a byte.
            const int flags = ::fcntl(out[1], F_GETFL);
            ::fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
            const std::string block(4096, 'x');
            while (::write(out[1], block.data(), block.size()) > 0) {
            }
            ::fcntl(out[1], F_SETFL, flags);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            const pid_t pid = Start(args, out[1], null);
            ::close(out[1]);
            ::close(null);
            ASSERT_GT(pid, 0);
            int status = 0;
            const bool waiting = Until(pid, status, [&] { return WaitsWritingOutput(pid); });
            EXPECT_TRUE(waiting) << "ended first: " << Ending(status);
            if (waiting) {
                ::kill(pid, signal);
                Drain(out[0]);
                status = Finish(pid);
            }
            ::close(out[0]);
            EXPECT_TRUE(EndedWithADocumentedStatus(status)) << Ending(status);
        }
}

// --repeat on a simulated chip programs it and waits for it to be taken out: a stop signal
// ends the run with the signal's status, not 0.
TEST_F(CliSignals, RepeatEndedWhileItWaitsExitsWithTheSignalsStatus) {
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        SCOPED_TRACE(signal);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = Start({"--port", "sim:24LC02", "--chip", "24LC02", "--speed", "400000",
                                 "--repeat", "write", Image},
                                out[1], null);
        ::close(out[1]);
        ::close(null);
        ASSERT_GT(pid, 0);
        // Its first line, "chip 1: OK, ...", says that it waits for the chip to go.
        std::string text;
        char c = 0;
        while (text.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1)
            text += c;
        EXPECT_TRUE(text.starts_with("chip 1: OK")) << text;
        ::kill(pid, signal);
        text += Drain(out[0]);
        ::close(out[0]);
        const int status = Finish(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << Ending(status);
        EXPECT_TRUE(text.ends_with("1 programmed, 0 failed\n")) << text;
    }
}

// Many runs of a write, each sent a stop signal at a random moment from the instant its
// handlers are in place to past its end: every one exits with a status its help lists.
TEST_F(CliSignals, RunsSignalledAtRandomMomentsExitWithADocumentedStatus) {
    const std::vector<std::string> args = {"--port",  "sim:24LC02", "--chip", "24LC02",
                                           "--speed", "400000",     "write",  Image};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    // How long a run takes here, to spread the signals over it; nothing is asserted of it.
    const auto began = std::chrono::steady_clock::now();
    const pid_t first = Start(args, null, null);
    ASSERT_GT(first, 0);
    const int firstStatus = Finish(first);
    ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << Ending(firstStatus);
    const auto run = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> moment(0, run + run / 4);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    std::set<std::string> seen;
    for (int trial = 0; trial < 120; ++trial) {
        const pid_t pid = Start(args, null, null);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool running = Until(pid, status, [&] { return Catches(pid); });
        // A third of them right at the start; the others anywhere in the run or after it.
        if (running && trial % 3 != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        if (running) {
            ::kill(pid, signals[trial % 3]);
            status = Finish(pid);
        }
        seen.insert(Ending(status));
        EXPECT_TRUE(EndedWithADocumentedStatus(status))
            << "trial " << trial << ", signal " << signals[trial % 3] << ": " << Ending(status);
    }
    ::close(null);
    std::string endings;
    for (const auto& e : seen)
        endings += e + "; ";
    RecordProperty("endings", endings);
}
