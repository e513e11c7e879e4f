// Timing accuracy of the bus: the mean length of a BusyWait quantum and of a Delay step,
// reported as ratios to their nominal lengths (0.6 us, and (n + 1) x 0.6 us). Goal: <= 1.05.
#include "bus/i2c.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void BM_BusyWait(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        BusyWait();
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    state.counters["ratio"] = elapsed.count() / static_cast<double>(state.iterations()) / 0.6;
}
BENCHMARK(BM_BusyWait)->MinTime(0.5);

void BM_Delay(benchmark::State& state) {
    const auto f = static_cast<std::int32_t>(state.range(0));
    const double nominalUs = static_cast<double>(DelayCount(f) + 1) * 0.6;
    TI2CMaster master;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        master.Delay(f);
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    state.counters["ratio"] = elapsed.count() / static_cast<double>(state.iterations()) / nominalUs;
}
BENCHMARK(BM_Delay)->Arg(2000)->Arg(7000)->Arg(10000)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
