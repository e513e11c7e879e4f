#include "adapter.h"

#include <algorithm>
#include <cstdio>

namespace bus {

namespace {

constexpr std::int64_t Ms = 1'000'000;
// How long the self-test waits for a line to follow before it gives up on it.
constexpr std::int64_t SelfTestBoundNs = 25 * Ms;
// The pause between two reads while waiting for a line.
constexpr std::int64_t PollStepNs = 10'000;
// Rounds of line changes the self-test times.
constexpr int SelfTestRounds = 3;

// Drivers known to report CTS as always asserted, so that SDA can never be read through them.
bool FreezesCts(const std::string& driver) {
    return driver == "cdc_acm" || driver == "usbser";
}

std::string Millis(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(ns) / 1e6);
    return text;
}

std::string TheDriver(const std::string& driver) {
    return driver.empty() ? "the adapter" : "the " + driver + " driver";
}

std::string Named(const std::string& driver) {
    return driver.empty() ? "" : driver + " driver, ";
}

} // namespace

LineAdapter::LineAdapter(platform::TBlockSerial& serial, NowFunction now, PauseFunction pause)
    : Serial(serial), NowNs(std::move(now)), Pause(std::move(pause)) {}

std::int64_t LineAdapter::Now() const {
    std::int64_t ns = 0;
    return NowNs && NowNs(ns) ? ns : 0;
}

void LineAdapter::Forget() {
    Found = {};
    Stuck = false;
    Sda = Scl = {};
}

std::int64_t LineAdapter::StuckBoundNs() const {
    return std::max<std::int64_t>(25 * Ms, 20 * Found.EchoNs);
}

void LineAdapter::Drive(Line line, bool high) {
    ++Sets;
    Change& change = line == Line::Sda ? Sda : Scl;
    if (Testing)
        change.Asked = Now();
    // The inverting adapter: an asserted output pulls its line low; without inverters it
    // drives the line high.
    const bool asserted = Wired == Wiring::Inverting ? !high : high;
    if (line == Line::Sda)
        Serial.SetDTR(asserted);
    else
        Serial.SetRTS(asserted);
    change.High = high;
    // The clock is read only where a later read depends on the time of the change.
    if (Found.FreshNs > 0 || Testing)
        change.Done = Now();
    if (Testing) {
        SetTotal += change.Done - change.Asked;
        ++SetCount;
    }
}

bool LineAdapter::Level(const platform::ModemStatus& status, Line line) const {
    const bool asserted = line == Line::Sda ? status.Cts : status.Dsr;
    return Wired == Wiring::Inverting ? !asserted : asserted;
}

platform::ModemStatus LineAdapter::ReadOnce() {
    ++Reads;
    platform::ModemStatus status;
    Serial.ReadLines(status);
    return status;
}

platform::ModemStatus LineAdapter::Fresh() {
    if (!Found.Usable())
        return ReadOnce();
    if (Found.FreshNs > 0) {
        // A lagging status shows a change only once a report made after it has come in.
        const std::int64_t due = std::max(Sda.Done, Scl.Done) + Found.FreshNs;
        if (const std::int64_t left = due - Now(); left > 0)
            Pause(left);
    }
    platform::ModemStatus status = ReadOnce();
    if (!Scl.High || Level(status, Line::Scl) || Stuck || PortFailed())
        return status;
    // SCL released but reading low: a slave stretches the clock, or the bus is stuck. The
    // bit is taken from the read that shows SCL high.
    const std::int64_t step = std::max(PollStepNs, Found.FreshNs / 4);
    const std::int64_t bound = StuckBoundNs(), began = Now();
    for (std::int64_t reads = 0; !Level(status, Line::Scl); ++reads) {
        if (Now() - began > bound || reads > 2 * bound / step + 16 || PortFailed()) {
            Stuck = true;
            break;
        }
        Pause(step);
        status = ReadOnce();
    }
    return status;
}

bool LineAdapter::Read(Line line) {
    return Level(Fresh(), line);
}

std::int64_t LineAdapter::Echo(Line line, bool high, std::int64_t boundNs, bool& first) {
    const std::int64_t since = line == Line::Sda ? Sda.Done : Scl.Done;
    first = false;
    for (std::int64_t reads = 0;; ++reads) {
        const std::int64_t issued = Now();
        const platform::ModemStatus status = ReadOnce();
        if (Level(status, line) == high) {
            first = reads == 0;
            return std::max<std::int64_t>(0, issued - since);
        }
        if (Now() - since > boundNs || reads > 2 * boundNs / PollStepNs + 16 || PortFailed())
            return -1;
        Pause(PollStepNs);
    }
}

AdapterReport LineAdapter::SelfTest(const MoveFunction& move) {
    Forget();
    Testing = true;
    SetTotal = SetCount = 0;
    struct Done {
        bool& Flag;
        ~Done() { Flag = false; }
    } done{Testing};
    AdapterReport r;
    r.Driver = Serial.Driver();
    auto refuse = [&](AdapterReport::Cause why) {
        r.What = AdapterReport::Kind::Refused;
        // A failed call reads as both lines high, whatever they do: the lines tell nothing then.
        r.Why = PortFailed() ? AdapterReport::Cause::PortLost : why;
        move(Line::Sda, true);
        move(Line::Scl, true);
        Found = r;
        return r;
    };
    bool first = false;
    // Both lines are released: SCL must come up (a lagging status may still show the open's
    // pulled-low lines for a while).
    Scl.Done = Sda.Done = Now();
    if (Echo(Line::Scl, true, SelfTestBoundNs, first) < 0) {
        // SCL low is a stuck bus only if the status can be read at all: SDA, which may move
        // while SCL is low, must show its moves.
        move(Line::Sda, false);
        const bool low = Echo(Line::Sda, false, SelfTestBoundNs, first) >= 0;
        move(Line::Sda, true);
        const bool high = low && Echo(Line::Sda, true, SelfTestBoundNs, first) >= 0;
        return refuse(high ? AdapterReport::Cause::SclStuck : AdapterReport::Cause::NoStatus);
    }
    bool live = true;
    auto echo = [&](Line line, bool high) {
        const std::int64_t t = Echo(line, high, SelfTestBoundNs, first);
        if (t >= 0) {
            live = live && first;
            r.EchoNs = std::max(r.EchoNs, t);
        }
        return t >= 0;
    };
    for (int round = 0; round < SelfTestRounds; ++round) {
        // SDA moves only while SCL is low, so no slave sees a START or a STOP.
        move(Line::Scl, false);
        if (!echo(Line::Scl, false))
            return refuse(AdapterReport::Cause::SclUnreadable);
        if (r.SdaFollowed) {
            move(Line::Sda, false);
            if (!echo(Line::Sda, false))
                return refuse(AdapterReport::Cause::SdaUnreadable);
            move(Line::Sda, true);
            // SDA that stays low although released: a slave holds it (a bus recovery frees
            // it), the line is shorted, or the status cannot show CTS at all.
            r.SdaFollowed = echo(Line::Sda, true);
            if (!r.SdaFollowed && FreezesCts(r.Driver))
                return refuse(AdapterReport::Cause::SdaUnreadable);
        }
        move(Line::Scl, true);
        if (!echo(Line::Scl, true))
            return refuse(AdapterReport::Cause::SclStuck);
    }
    // The last calls may have failed with every line reading as it should.
    if (PortFailed())
        return refuse(AdapterReport::Cause::PortLost);
    r.SetNs = SetCount ? SetTotal / SetCount : 0;
    r.What = live ? AdapterReport::Kind::Live : AdapterReport::Kind::Lagging;
    // A report after the change is due within the longest echo measured; half as much again,
    // and a little, for the ones the rounds did not happen to see.
    r.FreshNs = live ? 0 : r.EchoNs + r.EchoNs / 2 + 50'000;
    Found = r;
    return r;
}

std::string Describe(const AdapterReport& r) {
    const std::string cure = "; use a cable with an FTDI, CP210x, CH340 or PL2303 chip";
    switch (r.What) {
    case AdapterReport::Kind::Untested:
        return "adapter not tested";
    case AdapterReport::Kind::Live:
        return "adapter: " + Named(r.Driver) + "live status, a line change takes " +
               Millis(r.SetNs);
    case AdapterReport::Kind::Lagging:
        return "adapter: " + Named(r.Driver) + "lagging status (a change shows after up to " +
               Millis(r.EchoNs) + "), a line change takes " + Millis(r.SetNs);
    case AdapterReport::Kind::Refused:
        break;
    }
    switch (r.Why) {
    case AdapterReport::Cause::SclStuck:
        return "SCL reads low although the programmer releases it: the bus is stuck (a device "
               "holds SCL low, the line is shorted to ground, or the adapter has no power)";
    case AdapterReport::Cause::NoStatus:
        return "SCL reads low although the programmer releases it, and CTS does not follow SDA "
               "either: " +
               TheDriver(r.Driver) + " reads no modem status, or the adapter has no power";
    case AdapterReport::Cause::SclUnreadable:
        return "DSR never follows SCL: " + TheDriver(r.Driver) + " cannot read it" + cure;
    case AdapterReport::Cause::SdaUnreadable:
        return "CTS never follows SDA: " + TheDriver(r.Driver) + " cannot read it" + cure;
    case AdapterReport::Cause::PortLost:
        return "the port stopped working (a call on it failed; was the cable pulled out?)";
    case AdapterReport::Cause::None:
        break;
    }
    return "the adapter cannot be used";
}

} // namespace bus
