#pragma once

#include "bus/i2c.h"
#include "platform/serial_device.h"
#include "sim/simulated_programmer.h"

#include <atomic>
#include <memory>
#include <string>

namespace testing_support {

// A simulated programmer on a manual clock, registered under a port name of its own for the
// life of the fixture.
struct SimBench {
    explicit SimBench(const std::string& chip = "24LC256", std::int64_t writeCycleNs = 5'000'000)
        : Clock(std::make_shared<sim::ManualClock>()),
          Programmer(std::make_shared<sim::SimProgrammer>(*sim::FindChipType(chip), Clock)),
          PortName("simtest:" + std::to_string(++Counter)), Registration(PortName, Programmer) {
        Programmer->Chip().WriteCycleNs = writeCycleNs;
    }

    std::shared_ptr<sim::ManualClock> Clock;
    std::shared_ptr<sim::SimProgrammer> Programmer;
    std::string PortName;

private:
    static inline std::atomic<int> Counter{0};
    platform::ScopedVirtualPort Registration;
};

// A master whose Delay takes no real time: it notes the step in the programmer's trace and
// advances the manual clock by the step's nominal length, (n + 1) x 0.6 us. Its clock for
// bounded waits is the same manual clock, in nanoseconds.
class SimMaster : public TI2CMaster {
public:
    SimMaster() = default;
    SimMaster(std::shared_ptr<sim::SimProgrammer> programmer,
              std::shared_ptr<sim::ManualClock> clock)
        : Programmer(std::move(programmer)), Clock(std::move(clock)) {}
    explicit SimMaster(const SimBench& bench) : SimMaster(bench.Programmer, bench.Clock) {
        PortName = bench.PortName;
    }
    ~SimMaster() override {
        // Closed here, so that the final STOP still runs through our Delay.
        if (Connected)
            Close();
    }

    void Delay(std::int32_t frequency) override {
        ++Delays;
        if (Programmer)
            Programmer->NoteDelay();
        if (Clock) {
            if (frequency != CachedFrequency) { // the count is costly to work out every time
                CachedFrequency = frequency;
                CachedStepNs = (DelayCount(frequency) + 1) * 600;
            }
            Clock->Advance(CachedStepNs);
        }
    }

    bool ReadClock(std::int64_t& count, std::int64_t& countsPerSecond) override {
        if (!Clock)
            return TI2CMaster::ReadClock(count, countsPerSecond);
        count = Clock->NowNs();
        countsPerSecond = 1'000'000'000;
        return true;
    }

    // A pause passes on the manual clock at once.
    void Pause(std::int64_t ns) override {
        if (!Clock)
            return TI2CMaster::Pause(ns);
        if (ns > 0)
            Clock->Advance(ns);
    }

    std::unique_ptr<TI2CMaster> Create() const override {
        return std::make_unique<SimMaster>(Programmer, Clock);
    }

    long long Delays = 0;

private:
    std::shared_ptr<sim::SimProgrammer> Programmer;
    std::shared_ptr<sim::ManualClock> Clock;
    std::int32_t CachedFrequency = 0;
    std::int64_t CachedStepNs = 0;
};

} // namespace testing_support
