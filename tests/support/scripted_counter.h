#pragma once

#include "support/installed_counter.h"

#include <cstdint>

namespace testing_support {

// A high-resolution counter whose time moves only when it is read, installed for the life of
// the object. Each BusyWait queries the frequency once, so FrequencyQueries counts the quanta;
// with the default step every quantum ends after one read.
class ScriptedCounter : public InstalledCounter {
public:
    explicit ScriptedCounter(std::int64_t step = 600, std::int64_t frequency = 1'000'000'000,
                             bool fail = false)
        : Step(step), Hz(frequency), Fail(fail) {}

    bool Frequency(std::int64_t* f) override {
        ++FrequencyQueries;
        *f = Hz;
        return !Fail;
    }
    bool Counter(std::int64_t* c) override {
        ++CounterReads;
        Now += Step;
        *c = Now;
        return true;
    }

    long long FrequencyQueries = 0;
    long long CounterReads = 0;

private:
    std::int64_t Step, Hz;
    bool Fail;
    std::int64_t Now = 0;
};

} // namespace testing_support
