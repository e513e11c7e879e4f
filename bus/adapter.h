#pragma once

#include "platform/serial.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bus {

// What the line self-test found out about the cable between the program and the bus.
struct AdapterReport {
    enum class Kind {
        Untested, // no self-test has run: every read is taken as it comes, one status read each
        Live,     // every status read shows the lines as they are at the read
        Lagging,  // the status is a copy the driver updates now and then (ch341, pl2303)
        Refused,  // a line cannot be used: Why says which and why
    };
    enum class Cause {
        None,
        SclStuck,      // SCL never reads high although released: a stuck bus
        SclUnreadable, // DSR never follows SCL
        SdaUnreadable, // CTS never follows SDA
        NoStatus,      // SCL reads low and CTS does not follow SDA either: nothing can be read
        PortLost,      // a call on the port failed during the test (a cable pulled out)
    };
    Kind What = Kind::Untested;
    Cause Why = Cause::None;
    std::string Driver;      // the system's driver, "" when not known
    std::int64_t SetNs = 0;  // the mean time a line change call takes
    std::int64_t EchoNs = 0; // the longest a change took to show in the status read back
    // A read of the status issued this long after a line change has returned shows the
    // change: 0 on a live adapter. Where the reports come in step (PeriodNs > 0) a read waits
    // only for the first report due to include the change, and this is the longest such wait.
    std::int64_t FreshNs = 0;
    // A lagging status whose reports come in step: every PeriodNs, and a report that arrives
    // LeadNs or more after a change's call has returned includes the change (LeadNs may be
    // below 0: the report sampled the lines before the call's answer came back). 0: not known.
    std::int64_t PeriodNs = 0;
    std::int64_t LeadNs = 0;
    bool SdaFollowed = true; // SDA read back what it was driven to, both ways

    bool Usable() const { return What == Kind::Live || What == Kind::Lagging; }
};

// The cable between the bus masters and TBlockSerial, the same for both programs. The masters
// move a line through Drive and read one through Read; the layer knows when each line last
// changed and how fresh a status read is on this adapter, so that:
//  - a read is taken only from a status known to be newer than the last line change (on a
//    live adapter any read after the change returned; on a lagging one a read after the first
//    report due to include it has come in, where the reports come in step, else a read issued
//    FreshNs after it);
//  - on a lagging adapter the reports' period and phase are learned from the reports
//    themselves: in the self-test from when each change showed, and in use from every pair of
//    reads that brackets a report's arrival, so that the phase follows the cable's own clock
//    and no single late read sets the pace;
//  - with SCL released, a read that shows SCL low is repeated until SCL reads high, up to
//    StuckBoundNs() (the larger of 25 ms and 20 echo times); SCL still low then is a stuck bus.
// SelfTest measures the adapter at open, moving SDA only while SCL is low (no START, no STOP).
// Until a self-test has run every read is one status read, taken as it comes.
class LineAdapter {
public:
    enum class Line { Sda, Scl };
    // How the modem lines meet the bus. Inverting: an asserted DTR or RTS pulls its line low,
    // CTS and DSR read asserted while their line is low (the programmer's own adapter).
    // Direct: an adapter without inverters, every line active high (asserted DTR drives SDA
    // high, CTS reads asserted while SDA is high).
    enum class Wiring { Inverting, Direct };
    // `now` reads the master's clock in nanoseconds (false without one); `pause` waits on it.
    using NowFunction = std::function<bool(std::int64_t& ns)>;
    using PauseFunction = std::function<void(std::int64_t ns)>;
    LineAdapter(platform::TBlockSerial& serial, NowFunction now, PauseFunction pause);

    void Drive(Line line, bool high);
    bool Read(Line line);
    // Moves the lines through `move` (the master's own primitives, so that its timing holds),
    // which must end in Drive.
    using MoveFunction = std::function<void(Line line, bool high)>;
    AdapterReport SelfTest(const MoveFunction& move);

    // The port was opened or released: what was known of the adapter no longer holds. The
    // wiring stays: it is the user's word, not a finding.
    void Forget();
    void SetWiring(Wiring wiring) { Wired = wiring; }
    Wiring GetWiring() const { return Wired; }
    const AdapterReport& Report() const { return Found; }
    std::int64_t StuckBoundNs() const;
    // SCL did not rise within the bound since the last Forget.
    bool SclStuck() const { return Stuck; }
    // A line call failed on the held port (a cable pulled out).
    bool PortFailed() const { return Serial.FailedCalls > 0; }

    // Serial calls made through the layer, for the benchmarks.
    std::int64_t Sets = 0, Reads = 0;

private:
    struct Change {
        bool High = true;
        std::int64_t Asked = 0, Done = 0; // the clock when its call was made and returned
    };
    std::int64_t Now() const;
    platform::ModemStatus ReadOnce();
    platform::ModemStatus Fresh();
    // Reads until the line shows `high` or `boundNs` has passed since the change: the time from
    // the change's return to the read that showed it, or -1; `first` tells whether the very first
    // read showed it.
    std::int64_t Echo(Line line, bool high, std::int64_t boundNs, bool& first);
    // A report came in after `after` and by `by` (both on the clock): kept where the bracket is
    // narrow enough to place the reports' phase.
    void Arrived(std::int64_t after, std::int64_t by);
    // From the self-test's arrivals: the reports' period, or 0 where they do not come in step.
    std::int64_t LearnPeriod() const;
    // Times changes against the reports until LeadNs is known to within a few microseconds;
    // false when a change showed where the learned phase says it cannot.
    bool LearnLead(const MoveFunction& move);
    // The time a read must be issued at to show every change made so far.
    std::int64_t DueNs(std::int64_t edge) const;
    // How far an arrival predicted `span` after the anchor may be off.
    std::int64_t Drift(std::int64_t span) const;
    // The level a status shows for a line, as the wiring makes it.
    bool Level(const platform::ModemStatus& status, Line line) const;

    platform::TBlockSerial& Serial;
    NowFunction NowNs;
    PauseFunction Pause;
    AdapterReport Found;
    Change Sda, Scl;
    Wiring Wired = Wiring::Inverting;
    bool Stuck = false;
    bool Testing = false;
    std::int64_t SetTotal = 0, SetCount = 0; // the self-test's line change calls
    std::int64_t SetShortest = 0;
    bool EchoMeasured = false; // the last echo's reads lay close around the arrival
    std::int64_t Shown = 0;    // the shortest a change took from its return to a read showing it
    std::int64_t Period = 0, Lead = 0; // as learned, before the self-test's end reports them
    // The reports of a lagging status as learned: one came in within SlackNs before AnchorNs,
    // the next ones follow every Found.PeriodNs. Base is an earlier anchor the period is
    // refined against, Bases the periods between them.
    std::int64_t AnchorNs = 0, SlackNs = 0, FixedNs = 0, BaseNs = 0, BaseSlackNs = 0;
    std::int64_t PeriodErrNs = 0;       // how far the learned period may be off
    std::int64_t Unstepped = 0;         // the wait after a change where the phase is not known
    std::vector<std::int64_t> Arrivals; // the self-test's narrow brackets' ends
};

// The adapter's self-test result in one line of English, for the command line: what was found,
// or why the adapter cannot be used.
std::string Describe(const AdapterReport& report);

} // namespace bus
