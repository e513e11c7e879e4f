// Timing accuracy of the bus: the mean length of a BusyWait quantum and of a Delay step,
// reported as ratios to their nominal lengths (0.6 us, and (n + 1) x 0.6 us). Goal: <= 1.05.
// Each is measured on both system counters, the time-stamp counter ("tsc", where the processor
// has an invariant one) and the system clock ("clock"), so the two can be compared in one run.
#include "bus/i2c.h"
#include "platform/counter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using platform::SystemCounterKind;

// Runs `step` on the given counter and reports its mean length against `nominalUs`.
template <typename Step>
void Measure(benchmark::State& state, SystemCounterKind kind, double nominalUs, Step step) {
    const SystemCounterKind before = platform::ActiveSystemCounter();
    if (!platform::SelectSystemCounter(kind)) {
        state.SkipWithError("no invariant time-stamp counter on this machine");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        step();
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    platform::SelectSystemCounter(before);
    state.counters["ratio"] = elapsed.count() / static_cast<double>(state.iterations()) / nominalUs;
}

void RegisterFor(SystemCounterKind kind, const std::string& counter) {
    benchmark::RegisterBenchmark(("BusyWait/" + counter).c_str(), [kind](benchmark::State& state) {
        Measure(state, kind, 0.6, [] { BusyWait(); });
    })->MinTime(0.5);
    for (std::int32_t f : {2000, 7000, 10000}) {
        const double nominalUs = static_cast<double>(DelayCount(f) + 1) * 0.6;
        benchmark::RegisterBenchmark(("Delay/" + counter + "/" + std::to_string(f)).c_str(),
                                     [kind, f, nominalUs](benchmark::State& state) {
                                         TI2CMaster master;
                                         Measure(state, kind, nominalUs, [&] { master.Delay(f); });
                                     })
            ->MinTime(0.5);
    }
}

} // namespace

int main(int argc, char** argv) {
    RegisterFor(SystemCounterKind::Tsc, "tsc");
    RegisterFor(SystemCounterKind::Clock, "clock");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
