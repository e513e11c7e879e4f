#pragma once

#include <atomic>
#include <cstdint>

// The time-stamp counter is read inline where the processor has one; whether it serves as the
// system counter is decided at run time (counter.cpp).
#if !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#define PLATFORM_COUNTER_TSC 1
#include <x86intrin.h>
#else
#define PLATFORM_COUNTER_TSC 0
#endif

namespace platform {

// A replacement for the system counter, for tests that count or script the calls.
class CounterSource {
public:
    virtual ~CounterSource() = default;
    virtual bool Frequency(std::int64_t* countsPerSecond) = 0;
    virtual bool Counter(std::int64_t* count) = 0;
};

// Routes both calls to `source` (nullptr: back to the system counter); returns the one before.
CounterSource* SetCounterSource(CounterSource* source);

// What the system counter reads.
enum class SystemCounterKind {
    Clock, // clock_gettime(CLOCK_MONOTONIC) in nanoseconds; on Windows QueryPerformanceCounter
    Tsc,   // the processor's invariant time-stamp counter, at the rate the processor or the
           // hypervisor states where a measurement against Clock agrees, else the measured one
};

// The system counter in use. On first use it is chosen once for the life of the process: the
// time-stamp counter where the processor says (CPUID) that it runs at a constant rate through
// every power state, and where its rate then measures sensibly against CLOCK_MONOTONIC; the
// clock everywhere else. The rate is measured from the program's start, without a sleep: the
// first use waits only for what is left of 0.25 ms since then.
SystemCounterKind ActiveSystemCounter();

// Makes `kind` the system counter, for comparing the two; false (and nothing changed) when the
// time-stamp counter is not usable here. Counts of the two kinds must not be mixed: switch only
// between measurements.
bool SelectSystemCounter(SystemCounterKind kind);

namespace detail {
extern CounterSource* CurrentCounterSource;
// Atomic because the threads of several ports read them while the first read decides them (a
// relaxed load is a plain load on x86: the counter's read costs nothing more).
extern std::atomic<bool> TscActive; // set only once the time-stamp counter is chosen and measured
extern std::atomic<std::int64_t> TscRate; // its measured counts per second, set before TscActive
bool SystemFrequency(std::int64_t* countsPerSecond);
// The rate CPUID states, from leaf 0x15 (EAX denominator, EBX numerator, ECX crystal in Hz)
// or else the hypervisor's leaf 0x40000010 (EAX in kHz); 0 when neither states one.
std::int64_t StatedRate(unsigned denominator, unsigned numerator, unsigned crystalHz,
                        unsigned hypervisorKhz);
// The rate to count with, from `counts` of the counter over `ns` of the clock, each end known to
// `uncertainCounts`: the stated rate where the measurement agrees with it, otherwise the
// measurement at the top of its bound (so that no wait comes out short); 0 when the
// measurement makes no sense.
std::int64_t ChooseTscRate(std::int64_t stated, std::int64_t counts, std::int64_t ns,
                           std::int64_t uncertainCounts);
bool SystemCounter(std::int64_t* count);
} // namespace detail

// The high-resolution counter: on Windows the system's QueryPerformanceFrequency and
// QueryPerformanceCounter, elsewhere the same two calls over the system counter above. The
// frequency query fails on a machine without such a counter. Inline, because BusyWait polls the
// counter and every nanosecond of a read lengthens the quantum: the time-stamp counter takes
// about 11 ns to read, clock_gettime 22 to 28 ns.
inline bool QueryPerformanceFrequency(std::int64_t* countsPerSecond) {
    if (detail::CurrentCounterSource)
        return detail::CurrentCounterSource->Frequency(countsPerSecond);
    if (detail::TscActive.load(std::memory_order_acquire)) {
        *countsPerSecond = detail::TscRate.load(std::memory_order_relaxed);
        return true;
    }
    return detail::SystemFrequency(countsPerSecond);
}

inline bool QueryPerformanceCounter(std::int64_t* count) {
    if (detail::CurrentCounterSource)
        return detail::CurrentCounterSource->Counter(count);
#if PLATFORM_COUNTER_TSC
    if (detail::TscActive.load(std::memory_order_relaxed)) {
        *count = static_cast<std::int64_t>(__rdtsc());
        return true;
    }
#endif
    return detail::SystemCounter(count);
}

} // namespace platform
