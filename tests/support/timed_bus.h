#pragma once

#include "platform/counter.h"
#include "platform/serial_device.h"
#include "sim/simulated_programmer.h"
#include "support/installed_counter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The high-resolution counter read from a simulator's manual clock: every read moves the clock
// on by `step` ns, so a busy-wait ends and the chip sees the same time as the master. Installed
// for the life of the object.
class ClockCounter : public InstalledCounter {
public:
    ClockCounter(std::shared_ptr<sim::ManualClock> clock, std::int64_t step = 20)
        : Clock(std::move(clock)), Step(step) {}

    bool Frequency(std::int64_t* f) override {
        *f = 1'000'000'000;
        return true;
    }
    bool Counter(std::int64_t* c) override {
        Clock->Advance(Step);
        *c = Clock->NowNs();
        return true;
    }

private:
    std::shared_ptr<sim::ManualClock> Clock;
    std::int64_t Step;
};

// The bus after one line change: when, and both levels (the wired AND of everything on it).
struct BusEdge {
    std::int64_t Ns;
    bool Sda, Scl;
};

// A simulated programmer seen through a port that notes every line change with the bus levels
// and the clock's time, and can run a test's action after each change (to pull a fault in, or
// to send a signal mid-write).
class RecordingPort : public platform::VirtualPort {
public:
    RecordingPort(std::shared_ptr<sim::SimProgrammer> programmer, std::shared_ptr<sim::Clock> clock)
        : Programmer(std::move(programmer)), Clock(std::move(clock)) {}

    std::unique_ptr<platform::SerialDevice> Open(platform::SerialError& error) override {
        ++Opens;
        auto inner = Programmer->Open(error);
        if (!inner)
            return nullptr;
        return std::make_unique<Device>(this, std::move(inner));
    }

    std::shared_ptr<sim::SimProgrammer> Programmer;
    std::shared_ptr<sim::Clock> Clock;
    std::vector<BusEdge> Edges;
    bool Recording = true;
    std::function<void()> BeforeChange; // may advance the clock: a call slow to act
    std::function<void()> AfterChange;
    int Opens = 0;

private:
    class Device : public platform::SerialDevice {
    public:
        Device(RecordingPort* port, std::unique_ptr<platform::SerialDevice> inner)
            : Port(port), Inner(std::move(inner)) {}
        platform::SerialError SetOutput(platform::ModemOutput line, bool asserted) override {
            if (Port->BeforeChange)
                Port->BeforeChange();
            auto e = Inner->SetOutput(line, asserted);
            if (Port->Recording)
                Port->Edges.push_back(
                    {Port->Clock->NowNs(), Port->Programmer->Sda(), Port->Programmer->Scl()});
            if (Port->AfterChange)
                Port->AfterChange();
            return e;
        }
        platform::SerialError ReadStatus(platform::ModemStatus& status) override {
            return Inner->ReadStatus(status);
        }
        platform::SerialError Purge() override { return Inner->Purge(); }
        platform::SerialError TakeLine() override { return Inner->TakeLine(); }
        platform::SerialError RestoreLine() override { return Inner->RestoreLine(); }

    private:
        RecordingPort* Port;
        std::unique_ptr<platform::SerialDevice> Inner;
    };
};

// The datasheet's minima for one mode, in ns.
// DataValid is the one maximum: SDA must have its new level this soon after SCL has fallen.
struct Minima {
    std::int64_t High, Low, SetupStart, HoldStart, SetupStop, BusFree, DataSetup, DataValid;
};
inline Minima MinimaFor(std::int32_t hz) {
    if (hz > 100000)
        return {600, 1300, 600, 600, 600, 1300, 100, 900};
    return {4000, 4700, 4700, 4000, 4000, 4700, 250, 3450};
}

// Checks a recorded bus against the minima, the way a protocol analyser would: every SCL high
// and low phase, START and STOP setup and hold, the bus free time between STOP and START, and
// data setup before each rising edge, and data valid soon enough after each falling one. Returns
// the first violation, or "" when there is none. Phases before the first START are not checked:
// that is the port opening.
inline std::string CheckTiming(const std::vector<BusEdge>& edges, const Minima& m) {
    bool begun = false;
    std::int64_t sclEdge = 0, sdaEdge = 0, stopAt = -1'000'000'000, startAt = 0;
    bool sda = true, scl = true;
    auto at = [](std::int64_t t) { return " at " + std::to_string(t) + " ns"; };
    for (const auto& e : edges) {
        if (e.Scl != scl) {
            const std::int64_t phase = e.Ns - sclEdge;
            if (begun) {
                if (e.Scl && phase < m.Low)
                    return "SCL low for " + std::to_string(phase) + " ns" + at(e.Ns);
                if (!e.Scl && phase < m.High)
                    return "SCL high for " + std::to_string(phase) + " ns" + at(e.Ns);
                if (!e.Scl && startAt > sclEdge && e.Ns - startAt < m.HoldStart)
                    return "START hold " + std::to_string(e.Ns - startAt) + " ns" + at(e.Ns);
                if (e.Scl && sdaEdge > sclEdge && e.Ns - sdaEdge < m.DataSetup)
                    return "data setup " + std::to_string(e.Ns - sdaEdge) + " ns" + at(e.Ns);
            }
            sclEdge = e.Ns;
            scl = e.Scl;
        }
        if (e.Sda != sda) {
            if (scl && !e.Sda) { // START
                if (begun && e.Ns - sclEdge < m.SetupStart)
                    return "START setup " + std::to_string(e.Ns - sclEdge) + " ns" + at(e.Ns);
                if (e.Ns - stopAt < m.BusFree)
                    return "bus free " + std::to_string(e.Ns - stopAt) + " ns" + at(e.Ns);
                begun = true;
                startAt = e.Ns;
            } else if (scl && e.Sda && begun) { // STOP
                if (e.Ns - sclEdge < m.SetupStop)
                    return "STOP setup " + std::to_string(e.Ns - sclEdge) + " ns" + at(e.Ns);
                stopAt = e.Ns;
            } else if (!scl && begun && e.Ns - sclEdge > m.DataValid) {
                return "data valid after " + std::to_string(e.Ns - sclEdge) + " ns" + at(e.Ns);
            }
            sdaEdge = e.Ns;
            sda = e.Sda;
        }
    }
    return "";
}

// The mean time from one rising edge of SCL to the next, over the edges given.
inline double MeanPeriodNs(const std::vector<BusEdge>& edges) {
    std::vector<std::int64_t> rises;
    bool scl = edges.empty() ? true : edges.front().Scl;
    for (const auto& e : edges) {
        if (e.Scl && !scl)
            rises.push_back(e.Ns);
        scl = e.Scl;
    }
    if (rises.size() < 2)
        return 0;
    return static_cast<double>(rises.back() - rises.front()) /
           static_cast<double>(rises.size() - 1);
}

} // namespace testing_support
