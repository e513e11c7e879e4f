#pragma once

#include "platform/serial_device.h"
#include "sim/clock.h"
#include "sim/eeprom24lc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One event on the simulated programmer, in the order it happened.
struct TraceEvent {
    enum class Kind {
        Open,   // the port was opened
        Close,  // the port was released
        Purge,  // the data queues were discarded
        Output, // DTR or RTS changed (Line "DTR"/"RTS", Value: asserted)
        Sample, // the modem status was read (Value: CTS asserted; Sda, Scl: what it showed)
        Delay,  // a Delay step, noted by a test's master
    };
    Kind What;
    std::string Line;
    bool Value = false;
    bool Sda = true; // the bus after the event
    bool Scl = true;
};

struct Faults {
    bool NoChip = false;        // nothing on the bus but the pull-ups
    bool SdaStuckLow = false;   // a short to ground on SDA
    bool SclStuckLow = false;   // a short to ground on SCL
    bool SlaveHoldsSda = false; // another slave keeps SDA low
    // Another slave, stranded inside a byte, holds SDA low until this many more SCL clocks
    // have ended, then lets go: the bus that clocking SCL frees. It counts down as they end.
    int SlaveHoldsSdaForClocks = 0;
};

// Where a programmer keeps its chip's contents beyond the process (a file, say).
class ChipStore {
public:
    virtual ~ChipStore() = default;
    // Keeps the whole image; false and the reason when it could not.
    virtual bool Save(const std::vector<std::uint8_t>& image, std::string& error) = 0;
};

// The programmer adapter with one 24LCxxx on its bus, offered to TBlockSerial as a virtual
// serial port. The adapter inverts every line: DTR asserted pulls SDA low, RTS asserted pulls
// SCL low, CTS reads asserted while SDA is low, DSR while SCL is low. SDA is the wired AND of
// the master, the chip and any injected fault; so is SCL.
class SimProgrammer : public platform::VirtualPort,
                      public std::enable_shared_from_this<SimProgrammer> {
public:
    SimProgrammer(const ChipType& chip, std::shared_ptr<Clock> clock);

    std::unique_ptr<platform::SerialDevice> Open(platform::SerialError& error) override;

    Eeprom24LC& Chip() { return Eeprom; }
    Faults Fault;

    // From now on the contents go to `store` after every write cycle, and when the port is
    // released if they changed since. A save that fails takes the chip off the bus for good
    // (it answers nothing more), so that the master sees a failure instead of a write that
    // silently went nowhere; StoreError() keeps the reason.
    void KeepContentsIn(std::unique_ptr<ChipStore> store);
    const std::string& StoreError() const { return StoreFailure; }

    // The port's line settings, which outlive each holder: as the program before us left them,
    // the port starts in hardware flow control. While it is on, RTS belongs to the UART, which
    // asserts it (it can always receive), and the program's changes of RTS are lost.
    bool HardwareFlowControl = true;

    bool Held() const { return PortHeld; }
    bool Sda() const;
    bool Scl() const;

    // The trace is off until a test turns it on, so that long runs stay cheap.
    bool Tracing = false;
    std::vector<TraceEvent> Trace;
    void NoteDelay();

    // The master released SDA while SCL was high, but something kept SDA low: the STOP (or the
    // idle bus) it wanted never happened.
    int StopBlocked = 0;
    int Opens = 0;

    // Called by the port device.
    void SetOutput(platform::ModemOutput line, bool asserted);
    platform::ModemStatus ReadStatus();
    void Purge();
    void TakeLine();
    void RestoreLine();
    void Release();

private:
    bool ChipOnBus() const { return !Fault.NoChip && StoreFailure.empty(); }
    void Settle();
    void SaveContents();
    void Note(TraceEvent::Kind kind, const char* line, bool value);

    Eeprom24LC Eeprom;
    std::shared_ptr<Clock> TimeSource;
    bool PortHeld = false;
    bool Dtr = false;
    bool Rts = false;
    std::optional<bool> FlowControlFound; // what TakeLine found, until RestoreLine

    std::unique_ptr<ChipStore> Store;
    std::vector<std::uint8_t> Stored; // what the store holds
    int StoredCycles = 0;             // the write cycles it has seen
    std::string StoreFailure;
};

// The virtual ports every run of the program offers: "sim" (a 24LC256) and "sim:TYPE" for each
// chip type (24LC00 .. 24LC512, 24LC1025, 24LC1026, AT24CM01, AT24CM02), on real monotonic time
// with each type's longest write cycle. Their contents start as 0xFF and
// live as long as the process. Beside them, "sim:TYPE:FILE" names a programmer whose chip lives
// in FILE (see chip_file.h). Registering twice changes nothing.
//
// Any of these names takes options after a comma that put a modelled USB-serial cable between
// the program and the programmer (sim/cable.h): "sim:24LC256:chip.bin,adapter=ch341",
// "sim,adapter=ftdi,unplug=5000", "sim:24LC64,adapter=cp210x,hold=scl".
// The chip's name in "sim:TYPE" may be any the program's chip table knows ("sim:24AA256",
// "sim:m24c256"): such a function maps it to the canonical one ("24LC256"), or returns it as it
// was. The simulator's own table of models stays independent of the program's; only the
// canonical name is looked up in it.
using ChipNames = std::function<std::string(const std::string&)>;

// `names` is the program's: registering again with names makes the resolvers take them, and
// without names changes nothing.
void RegisterStandardPorts(ChipNames names = {});
std::shared_ptr<platform::VirtualPort>
ResolveSimPort(const std::string& name, platform::SerialError& error, const ChipNames& names = {});
std::shared_ptr<SimProgrammer> StandardPort(const std::string& name);

} // namespace sim
