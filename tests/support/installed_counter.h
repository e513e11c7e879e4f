#pragma once

#include "platform/counter.h"

namespace testing_support {

// A replacement for the high-resolution counter, installed for the life of the object; the one
// installed before it is back when it goes. The counters of the tests derive from it.
class InstalledCounter : public platform::CounterSource {
public:
    ~InstalledCounter() override { platform::SetCounterSource(Previous); }
    InstalledCounter(const InstalledCounter&) = delete;
    InstalledCounter& operator=(const InstalledCounter&) = delete;

protected:
    // Nothing reads the counter while the derived object is being built: one thread.
    InstalledCounter() : Previous(platform::SetCounterSource(this)) {}

private:
    platform::CounterSource* Previous;
};

} // namespace testing_support
