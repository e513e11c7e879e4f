#include "counter.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#if PLATFORM_COUNTER_TSC
#include <cpuid.h>
#endif

#include <cmath>

namespace platform {

namespace detail {
CounterSource* CurrentCounterSource = nullptr;
std::atomic<bool> TscActive = false;
std::atomic<std::int64_t> TscRate = 0;
} // namespace detail

namespace {

#ifndef _WIN32
bool MonotonicNanoseconds(std::int64_t* count) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    *count = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return true;
}
#endif

#if PLATFORM_COUNTER_TSC
// CPUID leaf 0x80000007, EDX bit 8: the time-stamp counter ticks at one constant rate in every
// performance and sleep state, so it measures time rather than work.
bool InvariantTsc() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000007)
        return false;
    if (!__get_cpuid(0x80000007, &a, &b, &c, &d))
        return false;
    return (d & (1u << 8)) != 0;
}

struct ClockPoint {
    std::int64_t Tsc = 0;
    std::int64_t Nanoseconds = 0;
};

// One reading of the clock, tied to the counter value halfway between two counter reads around
// it; of a few tries the one with the tightest bracket, so a preemption spoils none.
bool ReadClockPoint(ClockPoint& point) {
    std::int64_t narrowest = -1;
    for (int i = 0; i < 8; ++i) {
        const auto before = static_cast<std::int64_t>(__rdtsc());
        std::int64_t ns = 0;
        if (!MonotonicNanoseconds(&ns))
            return false;
        const auto after = static_cast<std::int64_t>(__rdtsc());
        const std::int64_t width = after - before;
        if (width >= 0 && (narrowest < 0 || width < narrowest)) {
            narrowest = width;
            point = {before + width / 2, ns};
        }
    }
    return narrowest >= 0;
}

// The counter's rate in counts per second, measured once over about 20 ms of CLOCK_MONOTONIC:
// each end is known to a few tens of nanoseconds, so the rate to a few parts per million.
// 0 when the measurement makes no sense (a counter that stands still or runs backwards).
std::int64_t MeasureTscFrequency() {
    ClockPoint first, last;
    if (!ReadClockPoint(first))
        return 0;
    timespec pause{0, 20'000'000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    if (!ReadClockPoint(last))
        return 0;
    const std::int64_t counts = last.Tsc - first.Tsc;
    const std::int64_t ns = last.Nanoseconds - first.Nanoseconds;
    if (counts <= 0 || ns < 10'000'000)
        return 0;
    const double rate = static_cast<double>(counts) * 1e9 / static_cast<double>(ns);
    // Anything outside 1 MHz to 100 GHz is no time-stamp counter we could trust.
    if (!(rate >= 1e6 && rate <= 1e11))
        return 0;
    return static_cast<std::int64_t>(std::llround(rate));
}

// Asked once: whether the counter can serve, and at what rate.
std::int64_t TscFrequency() {
    static const std::int64_t frequency = InvariantTsc() ? MeasureTscFrequency() : 0;
    return frequency;
}
#else
std::int64_t TscFrequency() {
    return 0;
}
#endif

// Once, on the first read: the threads of several ports may ask at the same time, and the
// static's initialisation makes them wait for the one that decides.
void Decide() {
    static const bool decided = [] {
        const std::int64_t rate = TscFrequency();
        detail::TscRate.store(rate, std::memory_order_relaxed);
        detail::TscActive.store(rate > 0, std::memory_order_release);
        return true;
    }();
    (void)decided;
}

} // namespace

namespace detail {

bool SystemFrequency(std::int64_t* countsPerSecond) {
#ifdef _WIN32
    LARGE_INTEGER f;
    if (!::QueryPerformanceFrequency(&f) || f.QuadPart <= 0)
        return false;
    *countsPerSecond = f.QuadPart;
    return true;
#else
    Decide();
    // CLOCK_MONOTONIC exists on every POSIX system we build for, so the query cannot fail.
    *countsPerSecond = TscActive ? TscFrequency() : 1'000'000'000;
    return true;
#endif
}

bool SystemCounter(std::int64_t* count) {
#ifdef _WIN32
    LARGE_INTEGER c;
    if (!::QueryPerformanceCounter(&c))
        return false;
    *count = c.QuadPart;
    return true;
#else
    Decide();
#if PLATFORM_COUNTER_TSC
    if (TscActive) {
        *count = static_cast<std::int64_t>(__rdtsc());
        return true;
    }
#endif
    return MonotonicNanoseconds(count);
#endif
}

} // namespace detail

CounterSource* SetCounterSource(CounterSource* source) {
    CounterSource* before = detail::CurrentCounterSource;
    detail::CurrentCounterSource = source;
    return before;
}

SystemCounterKind ActiveSystemCounter() {
    Decide();
    return detail::TscActive ? SystemCounterKind::Tsc : SystemCounterKind::Clock;
}

bool SelectSystemCounter(SystemCounterKind kind) {
    Decide();
    if (kind == SystemCounterKind::Tsc && TscFrequency() <= 0)
        return false;
    detail::TscActive = kind == SystemCounterKind::Tsc;
    return true;
}

} // namespace platform
