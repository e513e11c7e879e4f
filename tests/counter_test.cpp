#include "bus/i2c.h"
#include "platform/counter.h"
#include "support/scripted_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

using platform::SystemCounterKind;

namespace {

// Counts per second and a count, read through the program's two calls.
std::int64_t Frequency() {
    std::int64_t f = 0;
    EXPECT_TRUE(platform::QueryPerformanceFrequency(&f));
    return f;
}

std::int64_t Count() {
    std::int64_t c = 0;
    EXPECT_TRUE(platform::QueryPerformanceCounter(&c));
    return c;
}

// Puts the counter chosen at start back after a test that switches.
struct KeepSystemCounter {
    ~KeepSystemCounter() { platform::SelectSystemCounter(Chosen); }
    SystemCounterKind Chosen = platform::ActiveSystemCounter();
};

} // namespace

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
TEST(SystemCounter, IsTheTimeStampCounterWhereTheProcessorHasAnInvariantOne) {
    // The kernel reads the same CPUID bits: "constant_tsc" and "nonstop_tsc" together mean the
    // counter ticks at one rate in every power state.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0) {
            flags = " " + line.substr(line.find(':') + 1) + " ";
            break;
        }
    if (flags.find(" constant_tsc ") == std::string::npos ||
        flags.find(" nonstop_tsc ") == std::string::npos)
        GTEST_SKIP() << "this processor has no invariant time-stamp counter";
    EXPECT_EQ(platform::ActiveSystemCounter(), SystemCounterKind::Tsc);
    EXPECT_TRUE(platform::SelectSystemCounter(SystemCounterKind::Tsc));
    // A rate from 1 MHz up, not the clock's nanoseconds.
    EXPECT_GE(Frequency(), 1'000'000);
}
#endif

TEST(SystemCounter, EveryCounterOnOfferMeasuresTheSameTimeAsTheSteadyClock) {
    KeepSystemCounter keep;
    EXPECT_TRUE(platform::SelectSystemCounter(SystemCounterKind::Clock));
    for (auto kind : {SystemCounterKind::Clock, SystemCounterKind::Tsc}) {
        if (!platform::SelectSystemCounter(kind))
            continue; // no such counter here
        ASSERT_EQ(platform::ActiveSystemCounter(), kind);
        const std::int64_t f = Frequency();
        ASSERT_GT(f, 0);
        // The rate is checked, not the speed: both clocks see the same pauses, so a loaded
        // machine moves the ratio by no more than the two reads' distance.
        const auto wallStart = std::chrono::steady_clock::now();
        const std::int64_t start = Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::int64_t end = Count();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
        const double seconds = static_cast<double>(end - start) / static_cast<double>(f);
        EXPECT_NEAR(seconds / wall.count(), 1.0, 0.1) << static_cast<int>(kind);
    }
}

TEST(SystemCounter, AnInstalledSourceStillReplacesWhicheverCounterIsInUse) {
    KeepSystemCounter keep;
    for (auto kind : {SystemCounterKind::Clock, SystemCounterKind::Tsc}) {
        if (!platform::SelectSystemCounter(kind))
            continue;
        testing_support::ScriptedCounter counter(1, 10'000'000);
        EXPECT_EQ(Frequency(), 10'000'000);
        BusyWait();
        EXPECT_EQ(counter.FrequencyQueries, 2);
        EXPECT_EQ(counter.CounterReads, 1 + 6);
    }
}

TEST(TscRate, TheRateTheSystemStatesIsTakenOnlyWhereTheMeasurementAgrees) {
    using platform::detail::ChooseTscRate;
    // 2.6 GHz measured over 250 us, each end known to 100 counts.
    const std::int64_t counts = 650'000, ns = 250'000, uncertain = 100;
    struct Case {
        const char* What;
        std::int64_t Stated, Expected;
    };
    const Case cases[] = {
        {"a stated rate that agrees", 2'600'010'000, 2'600'010'000},
        // A processor's current clock, not its counter's rate: 5 % off.
        {"a stated rate that disagrees", 2'730'000'000, 0},
        {"no stated rate", 0, 0},
    };
    for (const auto& c : cases) {
        const std::int64_t rate = ChooseTscRate(c.Stated, counts, ns, uncertain);
        if (c.Expected > 0) {
            EXPECT_EQ(rate, c.Expected) << c.What;
            continue;
        }
        // The measurement, rounded up by its uncertainty: a wait is never shorter than asked.
        EXPECT_GE(rate, 2'600'000'000 + 2'600'000'000 * uncertain / counts) << c.What;
        EXPECT_LE(rate, 2'600'000'000 + 2'600'000'000 * uncertain / counts + 1) << c.What;
    }
    // A measurement too coarse, or of a counter that stands still, gives no rate.
    EXPECT_EQ(ChooseTscRate(2'600'000'000, 400, ns, 100), 0);
    EXPECT_EQ(ChooseTscRate(2'600'000'000, 0, ns, 1), 0);
    EXPECT_EQ(ChooseTscRate(0, 100, ns, 1), 0); // 400 kHz: no time-stamp counter
}

TEST(TscRate, IsStatedByTheCrystalLeafOrElseTheHypervisorLeaf) {
    using platform::detail::StatedRate;
    // 25 MHz x 216 / 2 = 2.7 GHz.
    EXPECT_EQ(StatedRate(2, 216, 25'000'000, 0), 2'700'000'000);
    // A crystal left unstated: the hypervisor's kHz.
    EXPECT_EQ(StatedRate(2, 216, 0, 2'596'118), 2'596'118'000);
    EXPECT_EQ(StatedRate(0, 0, 0, 0), 0);
}
