#include "adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bus {

namespace {

constexpr std::int64_t Ms = 1'000'000;
// How long the self-test waits for a line to follow before it gives up on it.
constexpr std::int64_t SelfTestBoundNs = 25 * Ms;
// The pause between two reads while waiting for a line.
constexpr std::int64_t PollStepNs = 10'000;
// Rounds of line changes the self-test times.
constexpr int SelfTestRounds = 3;
// A report's arrival is placed only from two reads this close around it.
constexpr std::int64_t NarrowNs = 50'000;
// Changes the self-test times against the reports to find how soon one includes a change.
constexpr int LeadProbes = 6;
// In use, the phase is checked again (reads from just before a report is due until it has come
// in) once the arrivals may have drifted by this much, or the last check is RecheckNs old.
constexpr std::int64_t RecheckDriftNs = 10'000;
constexpr std::int64_t RecheckNs = 20 * Ms;

// How far apart two of the self-test's arrivals may lie off the grid, `span` apart.
std::int64_t Tolerance(std::int64_t span) {
    return 5'000 + (span < 0 ? -span : span) / 2000;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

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
    Period = Lead = AnchorNs = SlackNs = FixedNs = BaseNs = BaseSlackNs = PeriodErrNs = 0;
    Unstepped = 0;
    Arrivals.clear();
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
        const std::int64_t took = change.Done - change.Asked;
        SetTotal += took;
        SetShortest = SetCount ? std::min(SetShortest, took) : took;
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

std::int64_t LineAdapter::Drift(std::int64_t span) const {
    // The period is known to PeriodErrNs: each period counted adds that much doubt.
    const std::int64_t periods = (span < 0 ? -span : span) / std::max<std::int64_t>(Period, 1);
    return 2'000 + (periods + 1) * PeriodErrNs;
}

std::int64_t LineAdapter::DueNs(std::int64_t edge) const {
    if (Period <= 0)
        return edge + Found.FreshNs;
    // Every report that arrives LeadNs after the change's return or later includes it. The
    // arrivals counted from the anchor are known to within SlackNs before and the drift either
    // side; the first one surely late enough, and the read after it has surely come in.
    const std::int64_t earliest = edge + Lead + SlackNs;
    std::int64_t k = CeilDiv(earliest + Drift(earliest - AnchorNs) - AnchorNs, Period);
    while (AnchorNs + k * Period - SlackNs - Drift(k * Period) < edge + Lead)
        ++k;
    return AnchorNs + k * Period + Drift(k * Period);
}

void LineAdapter::Arrived(std::int64_t after, std::int64_t by) {
    if (by - after > NarrowNs || by < after)
        return;
    if (Period <= 0) {
        if (Testing)
            Arrivals.push_back(by), Arrivals.push_back(by - after);
        return;
    }
    if (Testing) {
        // The self-test's rounds meet the reports in step with themselves, and may have seen
        // only every second or third: an arrival between the grid's points shows the period.
        const std::int64_t off = ((by - AnchorNs) % Period + Period) % Period;
        const std::int64_t tolerance = SlackNs + (by - after) + Drift(by - AnchorNs);
        for (std::int64_t m = 2; m <= 4 && off > tolerance && Period - off > tolerance; ++m)
            for (std::int64_t j = 1; j < m; ++j)
                if (std::abs(off - j * Period / m) <= tolerance) {
                    Period /= m;
                    PeriodErrNs = PeriodErrNs / m + 1;
                    BaseNs = by;
                    BaseSlackNs = by - after;
                    m = 5;
                    break;
                }
    }
    // The period, refined against the base once they are many periods apart; an arrival off
    // the base's grid starts a new base (the reports stepped, or the period was misread).
    const std::int64_t n = (by - BaseNs + Period / 2) / Period;
    const std::int64_t off = by - BaseNs - n * Period;
    if (std::abs(off) > SlackNs + BaseSlackNs + (by - after) + Drift(by - BaseNs)) {
        BaseNs = by;
        BaseSlackNs = by - after;
    } else if (n >= 16) {
        Period = (by - BaseNs) / n;
        PeriodErrNs = std::min(PeriodErrNs, (SlackNs + BaseSlackNs + (by - after)) / n + 1);
    }
    AnchorNs = by;
    SlackNs = by - after;
    FixedNs = by;
}

platform::ModemStatus LineAdapter::Fresh() {
    if (!Found.Usable())
        return ReadOnce();
    if (Found.FreshNs > 0) {
        // A lagging status shows a change only once a report made after it has come in.
        const std::int64_t edge = std::max(Sda.Done, Scl.Done);
        std::int64_t due = DueNs(edge), now = Now();
        // Once the arrivals may have drifted, reads from just before the report is due until it
        // has come in: where two differ, the report came in between them, and the phase
        // follows the cable's clock.
        if (Period > 0 && (Drift(now - FixedNs) > RecheckDriftNs || now - FixedNs > RecheckNs)) {
            std::int64_t ahead = due - 2 * Drift(due - AnchorNs) - SlackNs - PollStepNs;
            if (due - ahead > Period / 2) {
                // Too long unchecked to tell one report from the next: within a period of the
                // first moment a report can include the change, one surely arrives; reads from
                // that moment on, and the first that differs from the one before came from a
                // report that includes the change, and places the phase again.
                ahead = edge + Lead;
                due = edge + Found.FreshNs;
            }
            if (ahead > now) {
                Pause(ahead - now);
                now = Now();
            }
            std::int64_t issued = now;
            const platform::ModemStatus before = ReadOnce();
            while (Now() < due) {
                Pause(PollStepNs);
                const std::int64_t next = Now();
                const platform::ModemStatus status = ReadOnce();
                if (status.Cts != before.Cts || status.Dsr != before.Dsr) {
                    Arrived(issued, Now());
                    due = DueNs(edge);
                    break;
                }
                issued = next;
            }
            now = Now();
        }
        if (const std::int64_t left = due - now; left > 0)
            Pause(left);
    }
    std::int64_t issued = Now();
    platform::ModemStatus status = ReadOnce();
    if (!Scl.High || Level(status, Line::Scl) || Stuck || PortFailed())
        return status;
    // SCL released but reading low: a slave stretches the clock, the bus is stuck, or (on a
    // lagging status) the report came later than its phase said. The bit is taken from the read
    // that shows SCL high, which a report sampled after the rise made.
    const std::int64_t step = Period > 0 ? PollStepNs : std::max(PollStepNs, Found.FreshNs / 4);
    const std::int64_t bound = StuckBoundNs(), began = Now();
    for (std::int64_t reads = 0; !Level(status, Line::Scl); ++reads) {
        if (Now() - began > bound || reads > 2 * bound / step + 16 || PortFailed()) {
            Stuck = true;
            break;
        }
        Pause(step);
        const std::int64_t previous = issued;
        issued = Now();
        status = ReadOnce();
        if (Level(status, Line::Scl))
            Arrived(previous, Now());
    }
    return status;
}

bool LineAdapter::Read(Line line) {
    return Level(Fresh(), line);
}

std::int64_t LineAdapter::Echo(Line line, bool high, std::int64_t boundNs, bool& first) {
    const std::int64_t since = line == Line::Sda ? Sda.Done : Scl.Done;
    first = false;
    std::int64_t previous = 0;
    for (std::int64_t reads = 0;; ++reads) {
        const std::int64_t issued = Now();
        const platform::ModemStatus status = ReadOnce();
        if (Level(status, line) == high) {
            first = reads == 0;
            const std::int64_t returned = Now();
            EchoMeasured = first ? issued - since <= NarrowNs : returned - previous <= NarrowNs;
            // The report that shows the change came in after the read before, and by now.
            if (!first)
                Arrived(previous, returned);
            Shown = std::min(Shown, returned - since);
            return std::max<std::int64_t>(0, issued - since);
        }
        if (Now() - since > boundNs || reads > 2 * boundNs / PollStepNs + 16 || PortFailed())
            return -1;
        previous = issued;
        Pause(PollStepNs);
    }
}

std::int64_t LineAdapter::LearnPeriod() const {
    // Arrivals holds pairs: the end of each narrow bracket and its width.
    const std::size_t n = Arrivals.size() / 2;
    if (n < 4)
        return 0;
    std::int64_t shortest = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const std::int64_t gap = Arrivals[2 * i] - Arrivals[2 * i - 2];
        if (gap >= 100'000 && (shortest == 0 || gap < shortest))
            shortest = gap;
    }
    if (shortest == 0 || shortest > 50 * Ms)
        return 0;
    // The period from the first arrival to the last, in as many periods as the shortest gap
    // makes it; then every arrival on that grid, within the brackets.
    const std::int64_t first = Arrivals[0], span = Arrivals[2 * n - 2] - first;
    const std::int64_t periods = (span + shortest / 2) / shortest;
    if (periods <= 0)
        return 0;
    const std::int64_t period = span / periods;
    for (std::size_t i = 1; i < n; ++i) {
        const std::int64_t at = Arrivals[2 * i] - first;
        const std::int64_t k = (at + period / 2) / period;
        if (std::abs(at - k * period) > Arrivals[1] + Arrivals[2 * i + 1] + Tolerance(at))
            return 0;
    }
    return period;
}

bool LineAdapter::LearnLead(const MoveFunction& move) {
    // SCL is high and SDA released: SDA moves only while SCL is low.
    bool first = false;
    move(Line::Scl, false);
    if (Echo(Line::Scl, false, SelfTestBoundNs, first) < 0)
        return false;
    // A report arriving `hi` after a change's return included it; one arriving `lo` after did
    // not. Each probe makes a change timed to meet a report halfway between.
    const std::int64_t setNs = SetCount ? SetTotal / SetCount : 0;
    std::int64_t lo = -setNs, hi = Shown;
    bool level = true;
    for (int probe = 0; probe < LeadProbes && hi - lo > 4'000; ++probe) {
        const std::int64_t aim = lo + (hi - lo) / 2;
        const std::int64_t now = Now();
        // The first arrival far enough ahead to make the change in time for.
        std::int64_t arrival =
            AnchorNs + CeilDiv(now + setNs + aim + 30'000 - AnchorNs, Period) * Period;
        const std::int64_t drift = Drift(arrival - AnchorNs);
        const std::int64_t start = arrival - SlackNs / 2 - aim - setNs;
        if (start > Now())
            Pause(start - Now());
        level = !level;
        move(Line::Sda, level);
        const std::int64_t done = Sda.Done;
        if (arrival + drift > Now())
            Pause(arrival + drift - Now());
        const std::int64_t issued = Now();
        const bool shown = Level(ReadOnce(), Line::Sda) == level;
        // A read as late as the next report shows that one, not the one aimed at.
        if (Now() - issued > NarrowNs || Now() >= arrival + Period - SlackNs - 2 * drift ||
            done - start > 4 * setNs + NarrowNs) {
            // Preempted: the probe tells nothing.
        } else if (shown) {
            hi = std::min(hi, arrival + drift - done);
        } else {
            lo = std::max(lo, arrival - SlackNs - drift - done);
        }
        if (Echo(Line::Sda, level, SelfTestBoundNs, first) < 0)
            return false;
    }
    if (!level) {
        move(Line::Sda, true);
        if (Echo(Line::Sda, true, SelfTestBoundNs, first) < 0)
            return false;
    }
    move(Line::Scl, true);
    if (Echo(Line::Scl, true, SelfTestBoundNs, first) < 0)
        return false;
    // Probes that contradict each other: the echoes' own bound still holds.
    if (lo > hi)
        hi = Shown;
    // Where in its call a change reaches the lines varies a little from call to call.
    Lead = hi + 25'000 + setNs / 10;
    return true;
}

AdapterReport LineAdapter::SelfTest(const MoveFunction& move) {
    Forget();
    Testing = true;
    SetTotal = SetCount = SetShortest = 0;
    Shown = std::numeric_limits<std::int64_t>::max() / 4;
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
    // That read showed the lines as the open left them, not a change of ours.
    Shown = std::numeric_limits<std::int64_t>::max() / 4;
    bool live = true;
    // An echo whose last two reads lay close around the change's arrival measured it; one
    // preempted between them may have been seen late, and counts only if no other was measured,
    // so that one late read does not set the pace of every read after it.
    std::int64_t unmeasured = 0;
    auto echo = [&](Line line, bool high) {
        const std::int64_t t = Echo(line, high, SelfTestBoundNs, first);
        if (t >= 0) {
            live = live && first;
            if (EchoMeasured)
                r.EchoNs = std::max(r.EchoNs, t);
            else
                unmeasured = std::max(unmeasured, t);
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
    if (r.EchoNs == 0)
        r.EchoNs = unmeasured;
    r.SetNs = SetCount ? SetTotal / SetCount : 0;
    r.What = live ? AdapterReport::Kind::Live : AdapterReport::Kind::Lagging;
    // Without a phase to go by: a report after the change is due within the longest echo
    // measured; half as much again, and a little, for the ones the rounds did not happen to see.
    r.FreshNs = live ? 0 : r.EchoNs + r.EchoNs / 2 + 50'000;
    Unstepped = r.FreshNs;
    if (!live && r.SdaFollowed && (Period = LearnPeriod()) > 0) {
        // The reports come in step: anchored at the last narrow arrival, and the lead timed.
        AnchorNs = BaseNs = Arrivals[Arrivals.size() - 2];
        SlackNs = BaseSlackNs = Arrivals.back();
        FixedNs = AnchorNs;
        PeriodErrNs =
            (Arrivals[1] + SlackNs) / std::max<std::int64_t>(1, (AnchorNs - Arrivals[0]) / Period) +
            1;
        if (LearnLead(move)) {
            r.PeriodNs = Period;
            r.LeadNs = Lead;
            // The longest a read then waits after a change, and the longest a change takes to
            // show.
            r.FreshNs = std::max<std::int64_t>(0, Lead) + SlackNs + Period + 2 * Drift(Period);
            r.EchoNs = std::max<std::int64_t>(0, Lead) + Period;
        } else {
            Period = 0;
        }
        if (PortFailed())
            return refuse(AdapterReport::Cause::PortLost);
    }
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
