#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// Where the simulator reads time: real monotonic time for the ports a user opens, a manual
// clock in tests, which the test's master advances by the nominal time of each Delay.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t NowNs() = 0;
    // Lets `ns` go by: how long a call into a modelled cable takes.
    virtual void Pass(std::int64_t ns) = 0;
};

class MonotonicClock final : public Clock {
public:
    std::int64_t NowNs() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Pass(std::int64_t ns) override {
        // Busy: the calls modelled last microseconds, below the system's sleep granularity.
        for (const std::int64_t end = NowNs() + ns; NowNs() < end;) {
        }
    }
};

class ManualClock final : public Clock {
public:
    std::int64_t NowNs() override { return Now; }
    void Advance(std::int64_t ns) { Now += ns; }
    void Pass(std::int64_t ns) override { Advance(ns); }

private:
    std::int64_t Now = 0;
};

} // namespace sim
