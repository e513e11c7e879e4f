#pragma once

#include "platform/serial.h"

#include <cstdint>
#include <functional>
#include <string>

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
    // change: 0 on a live adapter.
    std::int64_t FreshNs = 0;
    bool SdaFollowed = true; // SDA read back what it was driven to, both ways

    bool Usable() const { return What == Kind::Live || What == Kind::Lagging; }
};

// The cable between the bus masters and TBlockSerial, the same for both programs. The masters
// move a line through Drive and read one through Read; the layer knows when each line last
// changed and how fresh a status read is on this adapter, so that:
//  - a read is taken only from a status known to be newer than the last line change (on a
//    live adapter any read after the change returned; on a lagging one a read issued FreshNs
//    after it);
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
};

// The adapter's self-test result in one line of English, for the command line: what was found,
// or why the adapter cannot be used.
std::string Describe(const AdapterReport& report);

} // namespace bus
