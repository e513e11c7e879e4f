// programator-cli against the ideal bus, on the simulated 24LC256 with its 5 ms write cycle in
// real time. The floor of a write and verify of the whole chip is its 512 write cycles plus every
// SCL period the transfers need at the clock:
//   each page write  START, control byte, two address bytes, 64 data bytes, STOP
//   the verify read  START, control, two address bytes, repeated START, control, 32768 bytes, STOP
// with 9 periods a byte and one for each START and STOP. "ratio" is the wall time over that
// floor (goal <= 1.05). A rewrite of the same image with --only-changed costs one read pass:
// its "ratio" is its time over a whole-chip read measured in the same run (goal <= 1.05), and
// "to_read_floor" over the read's own floor.
//
// The whole program, start to exit, as a user runs it (PROGRAMMER_CLI, one process a run):
// BM_ProcessFirstLineChange, start to the first line change (goal <= 5 ms, bounded from above by
// a run whose cable is pulled out just after it); BM_ProcessDetect, `detect` on `sim` (goal <=
// 10 ms); BM_ProcessErase256, 256 bytes erased at
// 400 kHz on sim:24LC256, against its floor of 4 write cycles and the SCL periods of its page
// writes and verify (goal <= 1.3); BM_CableJob, 256 B write + verify on sim:24LC256 through each
// modelled cable in real time, against the floor of its calls (bench/job_floor.h; goals <= 1.05
// on the live cables, <= 1.25 on the lagging ones), "fastest"/"slowest" of the runs;
// BM_CableJobBusy, the same 5 times beside 12 busy processes (goal: slowest <= 1.15 x fastest).
// Run with --long for BM_CableJob32KiB, 32 KiB written and verified once per lagging cable
// (floor 585 s). "load" is the machine's 1-minute load average as each began.
#include "job_floor.h"

#include "cli/run.h"
#include "sim/cable.h"
#include "sim/simulated_programmer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double Pages = 512, PageBytes = 64, Capacity = 32768, WriteCycle = 0.005;
constexpr double PageWritePeriods = 1 + (3 + PageBytes) * 9 + 1;
constexpr double ReadPeriods = 1 + 3 * 9 + 1 + 9 + Capacity * 9 + 1;

double WriteVerifyFloor(double hz) {
    return Pages * WriteCycle + (Pages * PageWritePeriods + ReadPeriods) / hz;
}

// A file of this run's own: two runs at once must not remove each other's images.
fs::path Scratch(const std::string& name) {
    return fs::temp_directory_path() / ("cli_bench_" + std::to_string(getpid()) + "_" + name);
}

const fs::path& Image() {
    static const fs::path path = [] {
        const fs::path p = Scratch("image.bin");
        std::mt19937 random(1);
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < 32768; ++i)
            out.put(static_cast<char>(random()));
        return p;
    }();
    return path;
}

// One run of the program; its wall time in seconds, or a negative time when it failed.
double Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    cli::Console console{out, err, false};
    const auto start = std::chrono::steady_clock::now();
    const int status = cli::Run(args, console);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == cli::ExitOk ? seconds : -1;
}

std::vector<std::string> Args(std::int64_t hz, std::vector<std::string> more) {
    std::vector<std::string> args = {"--port",  "sim:24LC256", "--chip",          "24LC256",
                                     "--quiet", "--speed",     std::to_string(hz)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void BM_WriteVerify32KiB(benchmark::State& state) {
    const std::int64_t hz = state.range(0);
    double seconds = 0;
    for (auto _ : state) {
        // A different image each time, so that every page really changes.
        if (Run(Args(hz, {"--fill", "0x00", "--no-verify", "erase"})) < 0) {
            state.SkipWithError("the erase failed");
            return;
        }
        const double t = Run(Args(hz, {"write", Image().string()}));
        if (t < 0) {
            state.SkipWithError("the write failed");
            return;
        }
        seconds += t;
        state.SetIterationTime(t);
    }
    const double mean = seconds / static_cast<double>(state.iterations());
    state.counters["seconds"] = mean;
    state.counters["floor"] = WriteVerifyFloor(static_cast<double>(hz));
    state.counters["ratio"] = mean / WriteVerifyFloor(static_cast<double>(hz));
}
BENCHMARK(BM_WriteVerify32KiB)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_OnlyChangedRewrite(benchmark::State& state) {
    const std::int64_t hz = state.range(0);
    if (Run(Args(hz, {"--no-verify", "write", Image().string()})) < 0) {
        state.SkipWithError("the first write failed");
        return;
    }
    const fs::path back = Scratch("read.bin");
    double rewrite = 0, read = 0;
    for (auto _ : state) {
        const double r = Run(Args(hz, {"read", back.string()}));
        const double w = Run(Args(hz, {"--only-changed", "write", Image().string()}));
        if (r < 0 || w < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        read += r;
        rewrite += w;
        state.SetIterationTime(w);
    }
    fs::remove(back);
    const double n = static_cast<double>(state.iterations());
    state.counters["read_seconds"] = read / n;
    state.counters["ratio"] = rewrite / read;
    state.counters["to_read_floor"] = rewrite / n / (ReadPeriods / static_cast<double>(hz));
}
BENCHMARK(BM_OnlyChangedRewrite)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One run of the program as its own process, output discarded: start to exit in seconds, or a
// negative time when it did not exit with `expected`.
double Process(const std::vector<std::string>& args, int expected = 0) {
    std::vector<std::string> all = {PROGRAMMER_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == expected ? seconds : -1;
}

double Load() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Busy processes beside a measurement, ended by their own ids when it is done.
class BusyLoops {
public:
    explicit BusyLoops(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) {
                    spin = spin + 1;
                }
            }
            if (pid > 0)
                Pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : Pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> Pids;
};

void Report(benchmark::State& state, const std::vector<double>& runs, double floor) {
    const double fastest = *std::min_element(runs.begin(), runs.end());
    const double slowest = *std::max_element(runs.begin(), runs.end());
    state.counters["fastest"] = fastest;
    state.counters["slowest"] = slowest;
    state.counters["steadiness"] = slowest / fastest;
    if (floor > 0) {
        state.counters["floor"] = floor;
        state.counters["ratio"] = fastest / floor;
        state.counters["slowest_ratio"] = slowest / floor;
    }
}

void BM_ProcessDetect(benchmark::State& state) {
    state.counters["load"] = Load();
    std::vector<double> runs;
    for (auto _ : state) {
        const double t = Process({"--port", "sim", "detect"});
        if (t < 0) {
            state.SkipWithError("detect failed");
            return;
        }
        runs.push_back(t);
        state.SetIterationTime(t);
    }
    Report(state, runs, 0);
}
BENCHMARK(BM_ProcessDetect)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Start to exit of a run whose cable is pulled out right after its first call, the line change
// of the open that pulls SCL low (every call after it fails, and the self-test finds the port
// lost): no less than the time from the program's start to its first line change (goal <= 5 ms).
void BM_ProcessFirstLineChange(benchmark::State& state) {
    state.counters["load"] = Load();
    std::vector<double> runs;
    for (auto _ : state) {
        const double t = Process({"--port", "sim:24LC256,adapter=ftdi,unplug=1", "detect"}, 3);
        if (t < 0) {
            state.SkipWithError("the run did not end as a pulled cable ends it");
            return;
        }
        runs.push_back(t);
        state.SetIterationTime(t);
    }
    Report(state, runs, 0);
}
BENCHMARK(BM_ProcessFirstLineChange)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ProcessErase256(benchmark::State& state) {
    state.counters["load"] = Load();
    std::vector<double> runs;
    for (auto _ : state) {
        const double t = Process({"--port", "sim:24LC256", "--chip", "24LC256", "--speed", "400000",
                                  "--length", "256", "erase"});
        if (t < 0) {
            state.SkipWithError("the erase failed");
            return;
        }
        runs.push_back(t);
        state.SetIterationTime(t);
    }
    // 4 pages' write cycles, and the SCL periods of their writes and of the verify.
    const double periods = 4 * PageWritePeriods + (1 + 3 * 9 + 1 + 9 + 256 * 9 + 1);
    Report(state, runs, 4 * WriteCycle + periods / 400000);
}
BENCHMARK(BM_ProcessErase256)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* const Cables[] = {"ftdi", "cp210x", "ch341", "pl2303"};

const fs::path& SmallImage() {
    static const fs::path path = [] {
        const fs::path p = Scratch("small.bin");
        std::ofstream out(p, std::ios::binary);
        std::mt19937 random(2);
        for (int i = 0; i < 256; ++i)
            out.put(static_cast<char>(random()));
        return p;
    }();
    return path;
}

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The floor of a write and verify of `image` from 0 on a 24LC256 through `cable`.
double CableFloor(const std::string& cable, const fs::path& image) {
    const auto data = Bytes(image);
    bench::JobFloor floor(*sim::FindCable(cable));
    floor.Data(data);
    floor.PagedWrite(0, data.size(), 64, 5'000'000, true);
    return floor.Seconds();
}

std::vector<double> CableRuns(benchmark::State& state, const std::string& cable,
                              const fs::path& image) {
    std::vector<double> runs;
    for (auto _ : state) {
        const double t = Process({"--port", "sim:24LC256,adapter=" + cable, "--chip", "24LC256",
                                  "write", image.string()});
        if (t < 0) {
            state.SkipWithError("the write failed");
            return {};
        }
        runs.push_back(t);
        state.SetIterationTime(t);
    }
    return runs;
}

void BM_CableJob(benchmark::State& state) {
    const std::string cable = Cables[state.range(0)];
    state.SetLabel(cable);
    state.counters["load"] = Load();
    const double floor = CableFloor(cable, SmallImage());
    const auto runs = CableRuns(state, cable, SmallImage());
    if (!runs.empty())
        Report(state, runs, floor);
}
BENCHMARK(BM_CableJob)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_CableJobBusy(benchmark::State& state) {
    const std::string cable = Cables[state.range(0)];
    state.SetLabel(cable + " beside 12 busy loops");
    BusyLoops busy(12);
    state.counters["load"] = Load();
    const double floor = CableFloor(cable, SmallImage());
    const auto runs = CableRuns(state, cable, SmallImage());
    if (!runs.empty())
        Report(state, runs, floor);
}
BENCHMARK(BM_CableJobBusy)
    ->DenseRange(2, 3)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_CableJob32KiB(benchmark::State& state) {
    const std::string cable = Cables[state.range(0)];
    state.SetLabel(cable);
    state.counters["load"] = Load();
    const double floor = CableFloor(cable, Image());
    const auto runs = CableRuns(state, cable, Image());
    if (!runs.empty())
        Report(state, runs, floor);
}

} // namespace

int main(int argc, char** argv) {
    sim::RegisterStandardPorts();
    // The 32 KiB jobs on the lagging cables take about ten minutes each: only when asked.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--long") == 0) {
            benchmark::RegisterBenchmark("BM_CableJob32KiB", BM_CableJob32KiB)
                ->DenseRange(2, 3)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::error_code ec;
    fs::remove(Image(), ec);
    fs::remove(SmallImage(), ec);
    return 0;
}
