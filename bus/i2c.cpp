#include "i2c.h"

#include "platform/counter.h"
#include "platform/extended.h"

#include <chrono>
#include <thread>

namespace {

// The length of a quantum in counts of a counter running at `frequency` (> 0) per second.
std::int64_t QuantumCounts(std::int64_t frequency) {
    // ceil(6 * f / 10^7) without forming 6 * f: f = q * 10^7 + r, and 6 * r < 6 * 10^7.
    constexpr std::int64_t unitsPerSecond = 10'000'000;
    const std::int64_t q = frequency / unitsPerSecond, r = frequency % unitsPerSecond;
    return 6 * q + (6 * r + unitsPerSecond - 1) / unitsPerSecond;
}

} // namespace

void BusyWait() {
    std::int64_t frequency = 0;
    if (!platform::QueryPerformanceFrequency(&frequency) || frequency <= 0)
        return;
    // The quantum ends once (now - start) * 10,000,000 / frequency, truncated, reaches 6: the
    // elapsed time in units of 100 ns. For a positive frequency that is the same test as
    // now - start >= ceil(6 * frequency / 10,000,000), a threshold in counts. Comparing counts
    // spares a division on every read, so the 0.6 us are overshot less, and it cannot overflow:
    // a product with 10,000,000 would, once one wait spans 922 s of a nanosecond counter (after
    // a suspend or a debugger stop), and the wait would then go on for up to 15 more minutes.
    std::int64_t start = 0;
    platform::QueryPerformanceCounter(&start);
    // Worked out after the first read, so that its cost falls inside the quantum.
    const std::int64_t threshold = QuantumCounts(frequency);
    for (;;) {
        std::int64_t now = 0;
        platform::QueryPerformanceCounter(&now);
        if (now - start >= threshold)
            return;
    }
}

std::int64_t DelayCount(std::int32_t frequency) {
    using platform::Extended;
    Extended period = Extended::FromInt(1) / Extended::FromInt(frequency);
    return (period * Extended::FromInt(1'000'000)).TruncToInt64();
}

TI2CMaster::TI2CMaster()
    : Serial(std::make_unique<platform::TBlockSerial>()),
      Adapter(
          *Serial, [this](std::int64_t& ns) { return ClockNs(ns); },
          [this](std::int64_t ns) { Pause(ns); }) {}

TI2CMaster::~TI2CMaster() {
    if (Connected)
        Close();
}

void TI2CMaster::SetFrequency(std::int32_t value) {
    if (value > 10000)
        Frequency = 10000;
    else if (value < 1)
        Frequency = 1;
    else
        Frequency = value;
}

void TI2CMaster::Delay(std::int32_t frequency) {
    // A frequency of 0 or below gives no count (or a negative one): no wait.
    const std::int64_t n = DelayCount(frequency);
    for (std::int64_t i = 0; i <= n; ++i)
        BusyWait();
}

std::unique_ptr<TI2CMaster> TI2CMaster::Create() const {
    return std::make_unique<TI2CMaster>();
}

// Each primitive is one serial call through the adapter layer; a read on an adapter whose
// status lags may wait for a fresh one (bus/adapter.h).
void TI2CMaster::SclHigh() {
    Adapter.Drive(bus::LineAdapter::Line::Scl, true);
}
void TI2CMaster::SclLow() {
    Adapter.Drive(bus::LineAdapter::Line::Scl, false);
}
void TI2CMaster::SdaHigh() {
    Adapter.Drive(bus::LineAdapter::Line::Sda, true);
}
void TI2CMaster::SdaLow() {
    Adapter.Drive(bus::LineAdapter::Line::Sda, false);
}
bool TI2CMaster::GetScl() {
    return Adapter.Read(bus::LineAdapter::Line::Scl);
}
bool TI2CMaster::GetSda() {
    return Adapter.Read(bus::LineAdapter::Line::Sda);
}

bool TI2CMaster::ReadClock(std::int64_t& count, std::int64_t& countsPerSecond) {
    return platform::QueryPerformanceFrequency(&countsPerSecond) && countsPerSecond > 0 &&
           platform::QueryPerformanceCounter(&count);
}

bool TI2CMaster::ClockNs(std::int64_t& ns) {
    std::int64_t count = 0, perSecond = 0;
    if (!ReadClock(count, perSecond))
        return false;
    // In two parts, so that no product overflows for a counter of up to 9 GHz.
    constexpr std::int64_t second = 1'000'000'000;
    ns = count / perSecond * second + count % perSecond * second / perSecond;
    return true;
}

void TI2CMaster::Pause(std::int64_t ns) {
    std::int64_t start = 0, now = 0;
    if (ns <= 0 || !ClockNs(start))
        return;
    // The system wakes a sleeper late by up to a few hundred microseconds: the last
    // millisecond is waited busy. A first short sleep shows whether the clock is real time at
    // all (a test's clock may move only as it is read); if not, the whole wait is busy.
    constexpr std::int64_t busyNs = 1'000'000, probeNs = 100'000;
    if (ns > 2 * busyNs) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(probeNs));
        if (ClockNs(now) && now - start >= probeNs / 2 && ns - (now - start) > busyNs)
            std::this_thread::sleep_for(std::chrono::nanoseconds(ns - (now - start) - busyNs));
    }
    while (ClockNs(now) && now - start < ns) {
    }
}

bus::AdapterReport TI2CMaster::SelfTest(bool paced) {
    return Adapter.SelfTest([this, paced](bus::LineAdapter::Line line, bool high) {
        if (line == bus::LineAdapter::Line::Scl)
            high ? SclHigh() : SclLow();
        else
            high ? SdaHigh() : SdaLow();
        if (paced)
            Delay(Frequency);
    });
}

void TI2CMaster::Open() {
    Adapter.Forget();
    Serial->Connect(PortName);
    if (Serial->LastError != 0) {
        Status = StatusPortFailed;
        // A serial-port object that already holds a port refuses a second open and keeps the
        // first: the master then stays connected to it, so that Close still releases it.
        Connected = Serial->InstanceActive();
        return;
    }
    // The layer has pulled SCL and then SDA low; let both go, SDA first.
    Connected = true;
    Status = StatusOk;
    SdaHigh();
    SclHigh();
}

void TI2CMaster::Close() {
    if (Connected) {
        Connected = false;
        if (Started)
            Stop();
        Status = StatusOk;
        SdaLow();
        SclLow();
        // The layer releases SCL and then SDA as it lets the port go.
        Serial->CloseSocket();
        Adapter.Forget();
    }
    Started = false;
}

void TI2CMaster::Start() {
    // Works as a repeated START too: after WriteByte SCL is low and SDA released.
    SdaHigh();
    Delay(Frequency);
    SclHigh();
    Delay(Frequency);
    SdaLow(); // SDA falls while SCL is high: the START
    Delay(Frequency);
    Delay(Frequency);
    SclLow();
    Delay(Frequency);
    SdaHigh();
    // SCL low, SDA released.
    Status = StatusOk;
    Started = true;
}

void TI2CMaster::Stop() {
    SclLow();
    Delay(Frequency);
    SdaLow();
    Delay(Frequency);
    SclHigh();
    Delay(Frequency);
    Delay(Frequency);
    SdaHigh(); // SDA rises while SCL is high: the STOP
    Delay(Frequency);
    // Both lines released.
    Status = StatusOk;
    Started = false;
}

bool TI2CMaster::WriteByte(std::uint8_t value) {
    // SCL is low on entry: SDA may change.
    for (int bit = 7; bit >= 0; --bit) {
        if ((value >> bit) & 1)
            SdaHigh();
        else
            SdaLow();
        Delay(Frequency);
        SclHigh();
        Delay(Frequency);
        SclLow();
        Delay(Frequency);
    }
    // Ninth clock: SDA released, the slave pulls it low to acknowledge.
    SdaHigh();
    Delay(Frequency);
    SclHigh();
    Delay(Frequency);
    const bool acknowledged = !GetSda();
    Status = acknowledged ? StatusOk : StatusNoAck;
    SclLow();
    Delay(Frequency);
    // SCL low, SDA released; no STOP on a missing acknowledge, that is the caller's decision.
    return acknowledged;
}

bool TI2CMaster::ReadByte(std::uint8_t& value, bool nack) {
    // SDA is released on entry (every sequence leaves it so); SCL is low.
    value = 0;
    Delay(Frequency);
    for (int bit = 7; bit >= 0; --bit) {
        Delay(Frequency);
        SclHigh();
        Delay(Frequency);
        if (GetSda())
            value = static_cast<std::uint8_t>(value | (1u << bit));
        SclLow();
        Delay(Frequency);
    }
    if (nack) {
        // Ninth clock with SDA left released: "no more bytes". The slave lets go of SDA.
        SclHigh();
        Delay(Frequency);
        SclLow();
        Delay(Frequency);
        Status = StatusOk;
        return true;
    }
    // Ninth clock with SDA pulled low by us: "send the next byte".
    SdaLow();
    SclHigh();
    Delay(Frequency);
    SclLow();
    Delay(Frequency);
    // We still pull SDA low, so it must read low now.
    const bool followed = !GetSda();
    Status = followed ? StatusOk : StatusAckFailed;
    SdaHigh();
    return followed;
}
