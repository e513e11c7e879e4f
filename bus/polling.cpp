#include "polling.h"

namespace bus {

namespace {
// The pause ends this long before the cycle is expected to end, so that the system waking the
// program late costs nothing; and the estimate may shrink by this much per cycle, so that it
// follows a chip whose cycles get shorter.
constexpr std::int64_t MarginNs = 300'000;
} // namespace

void AcknowledgePolling::CycleBegan(TI2CMaster& master) {
    CycleRunning = master.ClockNs(CycleStart);
}

bool AcknowledgePolling::Attempt(TI2CMaster& master, std::uint8_t control) {
    ++Attempts;
    master.Start(); // after a refusal a repeated START: SCL is low and SDA released
    return master.WriteByte(control);
}

bool AcknowledgePolling::Poll(TI2CMaster& master, std::uint8_t control) {
    Attempts = 0;
    std::int64_t now = 0;
    if (Sleep && CycleRunning && ExpectedNs > MarginNs && master.ClockNs(now))
        master.Pause(CycleStart + ExpectedNs - MarginNs - now);
    std::int64_t began = 0, lastRefused = -1;
    const bool timed = master.ClockNs(began);
    bool acknowledged = Attempt(master, control);
    std::int64_t firstRefusal = 0;
    const bool counting = timed && master.ClockNs(firstRefusal);
    while (!acknowledged) {
        lastRefused = began;
        // Without a working clock every span counts as passed at once.
        const bool last = !counting || !master.ClockNs(began) || began - firstRefusal >= LimitNs;
        acknowledged = Attempt(master, control);
        if (!acknowledged && last)
            break;
    }
    if (acknowledged && CycleRunning && timed) {
        // The cycle was still running when the last refused attempt began, and over when the
        // next one began: the next pause ends a margin before the first of those. Acknowledged
        // at once, the cycle was over before the pause ended, so the next pause ends earlier.
        ExpectedNs = lastRefused >= 0 ? lastRefused - CycleStart
                                      : std::max<std::int64_t>(0, ExpectedNs - MarginNs / 2);
        if (ExpectedNs > LimitNs)
            ExpectedNs = 0;
    }
    CycleRunning = false;
    return acknowledged;
}

} // namespace bus
