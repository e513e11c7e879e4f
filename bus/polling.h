#pragma once

#include "bus/i2c.h"

#include <cstdint>

namespace bus {

// Acknowledge polling, for both programs. After the STOP of a write the chip runs its internal
// write cycle and acknowledges nothing meanwhile (it ignores a whole transaction whose START
// came during the cycle), so START and the control byte are repeated while it refuses them:
// always at least once more, and until an attempt that began `limitNs` or more after the first
// refusal, on the master's clock (TI2CMaster::ReadClock), has been refused too. The program may
// be preempted during an attempt that began while the chip was still busy, so only an attempt
// begun after the limit decides.
//
// The write cycle is waited out mostly asleep: once a cycle's length is known (from the first
// one polled), the next poll after a STOP begins with a pause until a little before the cycle is
// expected to end, so that a cycle costs a few polls instead of one after another for its whole
// length. The bits are sampled through the adapter layer like any other.
class AcknowledgePolling {
public:
    explicit AcknowledgePolling(std::int64_t limitNs) : LimitNs(limitNs) {}

    // The STOP that starts a write cycle has just been sent.
    void CycleBegan(TI2CMaster& master);
    // START and `control`, repeated as above. True once the chip has acknowledged; then (and
    // after a false) a START is open, SCL is low and SDA released.
    bool Poll(TI2CMaster& master, std::uint8_t control);

    std::int64_t LimitNs;
    // Off: every cycle is polled all along (to measure what the pause saves).
    bool Sleep = true;
    // How many attempts the last Poll made, for tests and benchmarks.
    int Attempts = 0;

private:
    bool Attempt(TI2CMaster& master, std::uint8_t control);

    std::int64_t CycleStart = 0;
    bool CycleRunning = false;
    std::int64_t ExpectedNs = 0; // 0: not known yet
};

} // namespace bus
