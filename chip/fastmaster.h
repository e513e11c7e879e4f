#pragma once

#include "bus/i2c.h"

#include <cstdint>
#include <memory>
#include <string>

namespace chip {

inline constexpr std::int32_t MinSpeed = 1000;
inline constexpr std::int32_t MaxSpeed = 400000;
inline constexpr std::int32_t DefaultSpeed = 50000;

// The bus timing for one SCL frequency, in nanoseconds. One SCL period is High + Low = 1 / f;
// each half keeps the 24xx datasheet minimum for its mode (standard mode up to 100 kHz: high
// 4.0 us, low 4.7 us; fast mode above: high 0.6 us, low 1.3 us) and the room left over is
// shared between them. The conditions keep their own minima and never take less than the half
// period they sit in.
struct BusTiming {
    std::int64_t High = 0, Low = 0;
    std::int64_t SetupStart = 0; // SCL high before SDA falls for a (repeated) START
    std::int64_t HoldStart = 0;  // SDA low before SCL falls after a START
    std::int64_t SetupStop = 0;  // SCL high before SDA rises for a STOP
    std::int64_t BusFree = 0;    // bus idle between a STOP and the next START
    std::int64_t DataHold = 0;   // SDA moves this long after SCL has fallen
    std::int64_t DataSetup = 0;  // SDA stands at least this long before SCL rises
    std::int64_t Sample = 0;     // a line is read this long after SCL has risen
};
BusTiming TimingFor(std::int32_t frequency);
// The datasheet's minima themselves, DataHold the 300 ns by which SDA stays clear of SCL's fall
// (Sample 0).
BusTiming DatasheetMinima(std::int32_t frequency);

// The command line's master: the same START, STOP and byte sequences as TI2CMaster, re-timed to
// a real SCL frequency. Delay does nothing; instead each line primitive waits, on the
// high-resolution counter, until the deadline that the previous line changes set for it (SCL
// rises no earlier than Low after it fell, falls no earlier than High after it rose, and so on),
// and a line is read in the middle of the high phase. A deadline runs from the moment the
// previous change was asked for, so the time the serial call itself takes counts toward the
// wait and a period lasts 1 / f, not 1 / f plus the calls; and it is never earlier than the
// datasheet minimum after that call returned, so a call slow to move its line cannot cut a
// phase short. A primitive that would not change its line makes no serial call at all.
class TFastMaster : public TI2CMaster {
public:
    TFastMaster();
    // Lets the port go as CloseIdle does.
    ~TFastMaster() override;

    // The real SCL frequency, kept within MinSpeed..MaxSpeed.
    void SetFrequency(std::int32_t value) override;
    void Delay(std::int32_t frequency) override;
    std::unique_ptr<TI2CMaster> Create() const override;
    void SclHigh() override;
    void SclLow() override;
    void SdaHigh() override;
    void SdaLow() override;
    bool GetScl() override;
    bool GetSda() override;

    // Open, with the layer's pulling both lines low and Open's releasing them timed like every
    // other change (the outcome in Connected and Status and the serial layer's LastError); both
    // lines end released.
    void OpenTimed();
    // Close without its pulling both lines low first, which would put a START on the bus and
    // the layer's release of both lines an untimed STOP after it: the STOP if a transaction is
    // open, then the port is let go with the bus idle.
    void CloseIdle();

    bool HasCounter() const { return CountsPerSecond > 0; }
    const BusTiming& Timing() const { return Target; }
    // The counter, and a length of time in its counts (rounded up, plus one count, so that a
    // wait of Ticks(ns) from any reading lasts at least ns).
    std::int64_t Now() const;
    std::int64_t Ticks(std::int64_t ns) const;
    double Seconds(std::int64_t ticks) const;

private:
    // A line change: the counter when it was asked for, and when its serial call returned.
    struct Edge {
        std::int64_t Asked = 0, Done = 0;
    };
    // The later of `target` after the change was asked for and `minimum` after it was done.
    std::int64_t Deadline(const Edge& edge, std::int64_t target, std::int64_t minimum) const;
    // Waits for the deadline, then moves SCL or SDA through the base class's primitive.
    Edge Change(std::int64_t deadline, bool scl, bool high);
    // Returns the counter reading at which the wait ended.
    std::int64_t WaitUntil(std::int64_t deadline) const;
    void ChangeSda(bool high);

    std::int64_t CountsPerSecond = 0;
    // The timing aimed at, and the datasheet minima that no phase may undercut.
    BusTiming Target, Minimum;
    // What this master drives (true: released), and its last changes.
    bool SdaOut = false, SclOut = false;
    Edge Scl, Sda, LastStop;
    bool StartSinceRise = false; // SDA fell while SCL was high: a START holds SCL high
    bool Opening = false;        // the port is being opened: both lines were just pulled low
};

// The SCL clock the master's adapter allows, from its self-test: a written bit takes up to three
// line changes (SDA, SCL up, SCL down), a sampled one two and a status read that must wait for a
// fresh report on a lagging adapter; each within the master's own --speed.
struct Reach {
    std::int64_t WriteHz = 0, ReadHz = 0;
};
Reach ReachOf(const TFastMaster& master);
// In words, for detect: "clock up to 1000 Hz writing, 1000 Hz reading".
std::string ReachText(const Reach& reach);

} // namespace chip
