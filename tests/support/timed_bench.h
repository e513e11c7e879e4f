#pragma once

#include "support/sim_master.h"
#include "support/timed_bus.h"

#include <memory>
#include <string>

namespace testing_support {

// A simulated chip on a manual clock behind a recording port named Name, with the
// high-resolution counter reading that clock: a master timed on the counter runs in simulated
// time, and the bus it makes is recorded with those times.
struct TimedBench {
    explicit TimedBench(const std::string& chip = "24LC256", std::int64_t writeCycleNs = 5'000'000)
        : Bench(chip, writeCycleNs),
          Port(std::make_shared<RecordingPort>(Bench.Programmer, Bench.Clock)),
          Name(Bench.PortName + ":rec"), Registration(Name, Port), Counter(Bench.Clock) {}

    sim::SimProgrammer& Programmer() { return *Bench.Programmer; }
    sim::Eeprom24LC& Chip() { return Bench.Programmer->Chip(); }

    SimBench Bench;
    std::shared_ptr<RecordingPort> Port;
    std::string Name;
    platform::ScopedVirtualPort Registration;
    ClockCounter Counter;
};

} // namespace testing_support
