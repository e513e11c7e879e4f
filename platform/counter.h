#pragma once

#include <cstdint>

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

namespace detail {
extern CounterSource* CurrentCounterSource;
bool SystemFrequency(std::int64_t* countsPerSecond);
bool SystemCounter(std::int64_t* count);
} // namespace detail

// The high-resolution counter: on Windows the system's QueryPerformanceFrequency and
// QueryPerformanceCounter, elsewhere the same two calls over clock_gettime(CLOCK_MONOTONIC)
// counting nanoseconds. The frequency query fails on a machine without such a counter.
// Inline, because BusyWait polls the counter and every nanosecond of a read lengthens the
// quantum.
inline bool QueryPerformanceFrequency(std::int64_t* countsPerSecond) {
    return detail::CurrentCounterSource ? detail::CurrentCounterSource->Frequency(countsPerSecond)
                                        : detail::SystemFrequency(countsPerSecond);
}

inline bool QueryPerformanceCounter(std::int64_t* count) {
    return detail::CurrentCounterSource ? detail::CurrentCounterSource->Counter(count)
                                        : detail::SystemCounter(count);
}

} // namespace platform
