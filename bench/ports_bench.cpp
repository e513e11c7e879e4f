// programator-cli on several ports at once: the same write and verify of a whole 24LC256 on one
// simulated programmer, then on four in one run (sim:24LC256:a.bin .. d.bin), each port in its
// own thread with its own timing. "ratio" is the four ports' wall time over the one port's,
// measured in the same run (goal <= 1.3 where the machine has at least five cores: one for each
// port's busy-waiting master and one to spare); "cores" says how many it has.
#include "cli/run.h"
#include "sim/simulated_programmer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "ports_bench";
        fs::create_directories(p);
        std::mt19937 random(2);
        std::ofstream out(p / "image.bin", std::ios::binary);
        for (int i = 0; i < 32768; ++i)
            out.put(static_cast<char>(random()));
        return p;
    }();
    return path;
}

// One run of the program on `ports`; its wall time in seconds, or a negative time on failure.
double Run(const std::vector<std::string>& ports, std::int64_t hz) {
    std::vector<std::string> args;
    for (const auto& p : ports)
        args.insert(args.end(), {"--port", "sim:24LC256:" + (Folder() / p).string()});
    args.insert(args.end(), {"--chip", "24LC256", "--quiet", "--speed", std::to_string(hz), "write",
                             (Folder() / "image.bin").string()});
    std::ostringstream out, err;
    cli::Console console{out, err, false};
    const auto start = std::chrono::steady_clock::now();
    const int status = cli::Run(args, console);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == cli::ExitOk ? seconds : -1;
}

void BM_FourPortsAgainstOne(benchmark::State& state) {
    const std::int64_t hz = state.range(0);
    double one = 0, four = 0;
    for (auto _ : state) {
        // Each chip file starts erased, so that every page really changes.
        for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
            fs::remove(Folder() / name);
        const double t1 = Run({"a.bin"}, hz);
        fs::remove(Folder() / "a.bin");
        const double t4 = Run({"a.bin", "b.bin", "c.bin", "d.bin"}, hz);
        if (t1 < 0 || t4 < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        one += t1;
        four += t4;
        state.SetIterationTime(t4);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["one_port_s"] = one / n;
    state.counters["four_ports_s"] = four / n;
    state.counters["ratio"] = four / one;
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_FourPortsAgainstOne)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    sim::RegisterStandardPorts();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
