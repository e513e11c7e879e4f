#include "fastmaster.h"

#include "platform/counter.h"

#include <algorithm>
#include <limits>

namespace chip {

BusTiming DatasheetMinima(std::int32_t frequency) {
    const bool fast = std::clamp(frequency, MinSpeed, MaxSpeed) > 100000;
    BusTiming t;
    t.High = fast ? 600 : 4000;
    t.Low = fast ? 1300 : 4700;
    t.SetupStart = fast ? 600 : 4700;
    t.HoldStart = fast ? 600 : 4000;
    t.SetupStop = fast ? 600 : 4000;
    t.BusFree = fast ? 1300 : 4700;
    t.DataSetup = fast ? 100 : 250;
    // SDA keeps still for the first 300 ns after SCL has fallen, the hold that every I2C
    // device keeps to bridge the falling edge's undefined region, however late the serial call
    // that moved SCL returned.
    t.DataHold = 300;
    return t;
}

BusTiming TimingFor(std::int32_t frequency) {
    frequency = std::clamp(frequency, MinSpeed, MaxSpeed);
    const bool fast = frequency > 100000;
    const BusTiming minimum = DatasheetMinima(frequency);
    const std::int64_t period = (1'000'000'000 + frequency - 1) / frequency;
    BusTiming t;
    t.High = minimum.High + (period - minimum.High - minimum.Low) / 2;
    t.Low = period - t.High;
    t.SetupStart = std::max(minimum.SetupStart, t.High);
    t.HoldStart = std::max(minimum.HoldStart, t.High);
    t.SetupStop = std::max(minimum.SetupStop, t.High);
    t.BusFree = std::max(minimum.BusFree, t.Low);
    // SDA moves a little after SCL has fallen, clear of the falling edge whatever skew the
    // adapter's two paths have, and well within the time by which data must be valid after that
    // edge (3.45 us in standard mode, 0.9 us in fast mode); the rest of the low phase is setup.
    t.DataHold = std::min<std::int64_t>(fast ? 300 : 1000, t.Low / 4);
    t.DataSetup = minimum.DataSetup;
    t.Sample = t.High / 2;
    return t;
}

TFastMaster::TFastMaster() {
    std::int64_t f = 0;
    if (platform::QueryPerformanceFrequency(&f) && f > 0)
        CountsPerSecond = f;
    SetFrequency(DefaultSpeed);
    // Long before now: the first START needs no bus-free time.
    LastStop.Asked = LastStop.Done = std::numeric_limits<std::int64_t>::min() / 2;
}

TFastMaster::~TFastMaster() {
    CloseIdle();
}

void TFastMaster::SetFrequency(std::int32_t value) {
    Frequency = std::clamp(value, MinSpeed, MaxSpeed);
    Target = TimingFor(Frequency);
    Minimum = DatasheetMinima(Frequency);
}

void TFastMaster::Delay(std::int32_t) {
    // Every wait is a deadline that the next line primitive keeps.
}

std::unique_ptr<TI2CMaster> TFastMaster::Create() const {
    return std::make_unique<TFastMaster>();
}

std::int64_t TFastMaster::Now() const {
    std::int64_t now = 0;
    platform::QueryPerformanceCounter(&now);
    return now;
}

std::int64_t TFastMaster::Ticks(std::int64_t ns) const {
    if (CountsPerSecond <= 0)
        return 0;
    const std::int64_t second = 1'000'000'000;
    // ns * f / 1e9 rounded up, in two parts so that no product overflows.
    const std::int64_t whole = ns / second * CountsPerSecond;
    const std::int64_t part = ((ns % second) * CountsPerSecond + second - 1) / second;
    return whole + part + 1;
}

double TFastMaster::Seconds(std::int64_t ticks) const {
    return CountsPerSecond > 0 ? static_cast<double>(ticks) / static_cast<double>(CountsPerSecond)
                               : 0.0;
}

std::int64_t TFastMaster::WaitUntil(std::int64_t deadline) const {
    // Without a counter there is nothing to wait on (as with BusyWait).
    std::int64_t now = Now();
    if (CountsPerSecond <= 0)
        return now;
    while (now < deadline)
        now = Now();
    return now;
}

std::int64_t TFastMaster::Deadline(const Edge& edge, std::int64_t target,
                                   std::int64_t minimum) const {
    return std::max(edge.Asked + Ticks(target), edge.Done + Ticks(minimum));
}

TFastMaster::Edge TFastMaster::Change(std::int64_t deadline, bool scl, bool high) {
    Edge edge;
    edge.Asked = WaitUntil(deadline);
    // The base class's primitives, called by name: a call through a member pointer would
    // dispatch back to ours.
    if (scl && high)
        TI2CMaster::SclHigh();
    else if (scl)
        TI2CMaster::SclLow();
    else if (high)
        TI2CMaster::SdaHigh();
    else
        TI2CMaster::SdaLow();
    edge.Done = Now();
    return edge;
}

void TFastMaster::SclHigh() {
    if (SclOut)
        return;
    // Low phase: from SCL's fall, and SDA set up since its last move.
    Scl = Change(std::max(Deadline(Scl, Target.Low, Minimum.Low),
                          Deadline(Sda, Target.DataSetup, Minimum.DataSetup)),
                 true, true);
    SclOut = true;
    StartSinceRise = false;
}

void TFastMaster::SclLow() {
    if (!SclOut)
        return;
    // High phase, and after a START its hold time.
    std::int64_t deadline = Deadline(Scl, Target.High, Minimum.High);
    if (StartSinceRise)
        deadline = std::max(deadline, Deadline(Sda, Target.HoldStart, Minimum.HoldStart));
    Scl = Change(deadline, true, false);
    SclOut = false;
}

void TFastMaster::ChangeSda(bool high) {
    if (Opening) {
        // The serial layer has just pulled both lines low in opening the port.
        Opening = false;
        Scl = Sda = {Now(), Now()};
    }
    if (SdaOut == high)
        return;
    // SDA moving while SCL is high is a condition: a STOP when it rises, a START when it falls,
    // which also needs the bus free time since the last STOP.
    std::int64_t deadline = 0;
    if (!SclOut)
        deadline = Deadline(Scl, Target.DataHold, Minimum.DataHold);
    else if (high)
        deadline = Deadline(Scl, Target.SetupStop, Minimum.SetupStop);
    else
        deadline = std::max(Deadline(Scl, Target.SetupStart, Minimum.SetupStart),
                            Deadline(LastStop, Target.BusFree, Minimum.BusFree));
    Sda = Change(deadline, false, high);
    SdaOut = high;
    if (SclOut) {
        if (high)
            LastStop = Sda;
        else
            StartSinceRise = true;
    }
}

void TFastMaster::SdaHigh() {
    ChangeSda(true);
}

void TFastMaster::SdaLow() {
    ChangeSda(false);
}

bool TFastMaster::GetScl() {
    if (SclOut)
        WaitUntil(Scl.Asked + Ticks(Target.Sample));
    return TI2CMaster::GetScl();
}

bool TFastMaster::GetSda() {
    if (SclOut)
        WaitUntil(Scl.Asked + Ticks(Target.Sample));
    return TI2CMaster::GetSda();
}

void TFastMaster::OpenTimed() {
    // Opening asserts RTS and DTR: the layer pulls both lines low, and Open lets them go, SDA
    // first; that first release dates both falls.
    SdaOut = SclOut = false;
    Opening = true;
    Open();
    Opening = false;
}

void TFastMaster::CloseIdle() {
    if (Connected) {
        if (Started || !SclOut || !SdaOut)
            Stop();
        // Both lines are released already, so the layer's release moves neither.
        Serial->CloseSocket();
        Adapter.Forget();
        Connected = false;
        Status = StatusOk;
    }
    Started = false;
}

Reach ReachOf(const TFastMaster& master) {
    const bus::AdapterReport& r = master.Adapter.Report();
    auto hz = [&](std::int64_t bitNs) {
        const std::int64_t reach = bitNs > 0 ? 1'000'000'000 / bitNs : master.Frequency;
        return std::min<std::int64_t>(reach, master.Frequency);
    };
    // A read bit takes two line changes and a fresh report: on a cable whose reports come in
    // step, one report each (the changes are made while it is due), else the wait for it.
    const std::int64_t writeBit = 3 * r.SetNs;
    const std::int64_t readBit =
        r.PeriodNs > 0 ? std::max(r.PeriodNs, 2 * r.SetNs) : 2 * r.SetNs + r.FreshNs;
    return {hz(writeBit), hz(readBit)};
}

std::string ReachText(const Reach& reach) {
    return "clock up to " + std::to_string(reach.WriteHz) + " Hz writing, " +
           std::to_string(reach.ReadHz) + " Hz reading";
}

} // namespace chip
