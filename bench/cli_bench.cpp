// programator-cli against the ideal bus, on the simulated 24LC256 with its 5 ms write cycle in
// real time. The floor of a write and verify of the whole chip is its 512 write cycles plus every
// SCL period the transfers need at the clock:
//   each page write  START, control byte, two address bytes, 64 data bytes, STOP
//   the verify read  START, control, two address bytes, repeated START, control, 32768 bytes, STOP
// with 9 periods a byte and one for each START and STOP. "ratio" is the wall time over that
// floor (goal <= 1.05). A rewrite of the same image with --only-changed costs one read pass:
// its "ratio" is its time over a whole-chip read measured in the same run (goal <= 1.05), and
// "to_read_floor" over the read's own floor.
#include "cli/run.h"
#include "sim/simulated_programmer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr double Pages = 512, PageBytes = 64, Capacity = 32768, WriteCycle = 0.005;
constexpr double PageWritePeriods = 1 + (3 + PageBytes) * 9 + 1;
constexpr double ReadPeriods = 1 + 3 * 9 + 1 + 9 + Capacity * 9 + 1;

double WriteVerifyFloor(double hz) {
    return Pages * WriteCycle + (Pages * PageWritePeriods + ReadPeriods) / hz;
}

const fs::path& Image() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "cli_bench_image.bin";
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
    const fs::path back = fs::temp_directory_path() / "cli_bench_read.bin";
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

} // namespace

int main(int argc, char** argv) {
    sim::RegisterStandardPorts();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::error_code ec;
    fs::remove(Image(), ec);
    return 0;
}
