#include "counter.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace platform {

namespace detail {
CounterSource* CurrentCounterSource = nullptr;

bool SystemFrequency(std::int64_t* countsPerSecond) {
#ifdef _WIN32
    LARGE_INTEGER f;
    if (!::QueryPerformanceFrequency(&f) || f.QuadPart <= 0)
        return false;
    *countsPerSecond = f.QuadPart;
    return true;
#else
    // The counter below counts nanoseconds; CLOCK_MONOTONIC exists on every POSIX system we
    // build for, so the query cannot fail.
    *countsPerSecond = 1'000'000'000;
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
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    *count = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    return true;
#endif
}
} // namespace detail

CounterSource* SetCounterSource(CounterSource* source) {
    CounterSource* before = detail::CurrentCounterSource;
    detail::CurrentCounterSource = source;
    return before;
}

} // namespace platform
