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
    std::int64_t Width = -1; // counts between the two counter reads around the clock's
};

// One reading of the clock, tied to the counter value halfway between two counter reads around
// it; of a few tries the one with the tightest bracket, so a preemption spoils none.
bool ReadClockPoint(ClockPoint& point) {
    for (int i = 0; i < 8; ++i) {
        const auto before = static_cast<std::int64_t>(__rdtsc());
        std::int64_t ns = 0;
        if (!MonotonicNanoseconds(&ns))
            return false;
        const auto after = static_cast<std::int64_t>(__rdtsc());
        const std::int64_t width = after - before;
        if (width >= 0 && (point.Width < 0 || width < point.Width))
            point = {before + width / 2, ns, width};
    }
    return point.Width >= 0;
}

// The first end of the measurement, taken as the program starts: by the time the first wait
// needs the rate, the program has read its arguments and opened its port, and most of the span
// the rate is measured over has gone by without anyone waiting for it. Taken stays false (zero
// initialised) until the point is read, should another file's initialiser ask earlier.
struct StartingPoint {
    ClockPoint Point;
    bool Taken = false;
    StartingPoint() { Taken = InvariantTsc() && ReadClockPoint(Point); }
};
const StartingPoint Started;

// The rate the processor or the hypervisor states, in counts per second, 0 where neither does.
std::int64_t StatedTscFrequency() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    unsigned leaf15[3] = {0, 0, 0};
    if (__get_cpuid(0, &a, &b, &c, &d) && a >= 0x15 && __get_cpuid(0x15, &a, &b, &c, &d))
        leaf15[0] = a, leaf15[1] = b, leaf15[2] = c;
    unsigned hypervisorKhz = 0;
    // Leaf 1, ECX bit 31: running under a hypervisor, whose leaves start at 0x40000000.
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 31)) != 0) {
        __cpuid(0x40000000, a, b, c, d);
        if (a >= 0x40000010 && a < 0x40010000) {
            __cpuid(0x40000010, a, b, c, d);
            hypervisorKhz = a;
        }
    }
    return detail::StatedRate(leaf15[0], leaf15[1], leaf15[2], hypervisorKhz);
}

// The counter's rate in counts per second, measured against CLOCK_MONOTONIC from the program's
// start over at least MeasuredSpanNs; the stated rate where it agrees with the measurement. 0
// when the measurement makes no sense (a counter that stands still or runs backwards).
std::int64_t MeasureTscFrequency() {
    constexpr std::int64_t MeasuredSpanNs = 250'000;
    ClockPoint first = Started.Point, last;
    if (!Started.Taken && !ReadClockPoint(first))
        return 0;
    // The rest of the span, if the program asks this early: spent reading the clock, a
    // fraction of a millisecond (a sleep would wake late by more).
    for (std::int64_t ns = first.Nanoseconds; ns - first.Nanoseconds < MeasuredSpanNs;)
        if (!MonotonicNanoseconds(&ns))
            return 0;
    if (!ReadClockPoint(last))
        return 0;
    // Each end is known to within half its bracket, in counts; the clock's own step is 1 ns.
    const std::int64_t counts = last.Tsc - first.Tsc;
    const std::int64_t ns = last.Nanoseconds - first.Nanoseconds;
    return detail::ChooseTscRate(StatedTscFrequency(), counts, ns,
                                 (first.Width + last.Width) / 2 + 2);
}
#endif

} // namespace

namespace detail {

std::int64_t StatedRate(unsigned denominator, unsigned numerator, unsigned crystalHz,
                        unsigned hypervisorKhz) {
    // Leaf 0x15: the counter runs at crystal x numerator / denominator; a crystal of 0 is not
    // stated (some processors leave it to the model's documentation).
    if (denominator != 0 && numerator != 0 && crystalHz != 0)
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(crystalHz) * numerator /
                                         denominator);
    // Leaf 0x40000010 of VMware, KVM and others: the counter's rate in kHz.
    return static_cast<std::int64_t>(hypervisorKhz) * 1000;
}

std::int64_t ChooseTscRate(std::int64_t stated, std::int64_t counts, std::int64_t ns,
                           std::int64_t uncertainCounts) {
    if (counts <= 0 || ns <= 0 || uncertainCounts < 0 || uncertainCounts * 4 >= counts)
        return 0;
    const double measured = static_cast<double>(counts) * 1e9 / static_cast<double>(ns);
    // Anything outside 1 MHz to 100 GHz is no time-stamp counter we could trust.
    if (!(measured >= 1e6 && measured <= 1e11))
        return 0;
    // The measurement is good to uncertainCounts in counts: a stated rate inside twice that
    // (and 0.1 %, for a clock that a time server slews) is the same rate, known exactly.
    const double bound = static_cast<double>(uncertainCounts) / static_cast<double>(counts);
    if (stated > 0 && std::fabs(static_cast<double>(stated) / measured - 1) <= 2 * bound + 1e-3)
        return stated;
    // Otherwise the measurement at the top of its bound: a wait counted at a rate a little too
    // high lasts a little longer than asked, never shorter.
    return static_cast<std::int64_t>(std::ceil(measured * (1 + bound)));
}

} // namespace detail

namespace {

#if PLATFORM_COUNTER_TSC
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
