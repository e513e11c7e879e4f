#pragma once

// A strict I2C bus analyser for 24xx EEPROM sessions, on the bus beside a simulated chip. It
// decodes the master's lines as they change (conditions, bits, bytes, acknowledges,
// transactions) and holds them to the I2C rules and the 24xx datasheets' AC characteristics,
// whatever the simulated chip would put up with. It is written apart from the other bus
// fixtures so that it does not share their assumptions.

#include "platform/counter.h"
#include "platform/serial_device.h"
#include "sim/clock.h"
#include "sim/simulated_programmer.h"
#include "support/installed_counter.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The datasheet minima for one SCL frequency, in ns: standard mode up to 100 kHz, fast mode
// above. DataValid is the one maximum: a bit the master sends stands on SDA this soon after
// SCL has fallen. Period is one SCL cycle at the frequency asked for, which no rise-to-rise
// time inside a transaction may undercut.
struct BusLimits {
    std::int64_t High, Low, SetupStart, HoldStart, SetupStop, BusFree, DataSetup, DataValid;
    std::int64_t Period;
    std::int64_t WriteCycle = 5'000'000; // tWC, the longest a write cycle may run
};
inline BusLimits LimitsFor(std::int32_t hz) {
    const std::int64_t period = 1'000'000'000 / hz;
    if (hz > 100000)
        return {600, 1300, 600, 600, 600, 1300, 100, 900, period};
    return {4000, 4700, 4700, 4000, 4000, 4700, 250, 3450, period};
}

// How a chip is addressed, from its datasheet.
struct ChipShape {
    std::uint32_t Capacity, PageSize;
    int AddressBytes;              // after the control byte
    unsigned BlockPlaces;          // which of the control byte's bits 3 2 1 (mask 4 2 1) carry the
                                   // address's bits above the address bytes, lowest first
    bool ReadStaysInBlock = false; // sequential reads wrap at 64 KiB (24xx1025/1026)
    std::int64_t WriteCycle = 5'000'000; // tWC
};
inline ChipShape ShapeOf(const std::string& name) {
    struct Row {
        const char* Name;
        ChipShape Shape;
    };
    static const Row rows[] = {
        {"24LC00", {16, 1, 1, 0}},
        {"24LC01", {128, 8, 1, 0}},
        {"24LC02", {256, 8, 1, 0}},
        {"24LC04", {512, 16, 1, 1}},
        {"24LC08", {1024, 16, 1, 3}},
        {"24LC16", {2048, 16, 1, 7}},
        {"24LC32", {4096, 32, 2, 0}},
        {"24LC64", {8192, 32, 2, 0}},
        {"24LC128", {16384, 64, 2, 0}},
        {"24LC256", {32768, 64, 2, 0}},
        {"24LC512", {65536, 128, 2, 0}},
        {"24LC1025", {131072, 128, 2, 4, true}},
        {"24LC1026", {131072, 128, 2, 1, true}},
        {"AT24CM01", {131072, 256, 2, 1}},
        {"AT24CM02", {262144, 256, 2, 3, false, 10'000'000}},
    };
    for (const auto& r : rows)
        if (name == r.Name)
            return r.Shape;
    return {0, 1, 0, 0};
}

// The high-resolution counter read from a manual clock. Each read moves the clock on, by a step
// that doubles while nothing happens on the port up to Longest, so that a long busy-wait ends
// after a bounded number of reads and never more than Longest late (which would hide a phase
// that short of its minimum); Touch starts again from the shortest step.
class ManualCounter : public testing_support::InstalledCounter {
public:
    ManualCounter(std::shared_ptr<sim::ManualClock> clock, std::int64_t longest)
        : Longest(longest), Clock(std::move(clock)) {}
    bool Frequency(std::int64_t* f) override {
        *f = 1'000'000'000;
        return true;
    }
    bool Counter(std::int64_t* c) override {
        Clock->Advance(Step);
        Step = std::min(Step * 2, Longest);
        *c = Clock->NowNs();
        return true;
    }
    void Touch() { Step = 1; }
    std::int64_t Longest;

private:
    std::shared_ptr<sim::ManualClock> Clock;
    std::int64_t Step = 1;
};

// A simulated chip on a manual clock, behind a port named Name that checks the bus. Chip() is
// the simulated chip; the counter reads the same clock for the life of the object.
class ProtocolChecker : public platform::VirtualPort {
public:
    ProtocolChecker(const std::string& chip, std::int32_t hz)
        : Clock(std::make_shared<sim::ManualClock>()),
          Sim(std::make_shared<sim::SimProgrammer>(*sim::FindChipType(chip), Clock)),
          Shape(ShapeOf(chip)), Limits(LimitsFor(hz)), Counter(Clock, Fine()) {
        Limits.WriteCycle = Shape.WriteCycle;
        Sim->Chip().WriteCycleNs = Limits.WriteCycle;
    }

    std::unique_ptr<platform::SerialDevice> Open(platform::SerialError& error) override {
        auto inner = Sim->Open(error);
        if (!inner)
            return nullptr;
        ++Sessions;
        if (InTransaction || !Sda || !Scl)
            Violation("the port was opened on a bus that was not idle");
        return std::make_unique<Device>(this, std::move(inner));
    }

    std::shared_ptr<sim::ManualClock> Clock;
    std::shared_ptr<sim::SimProgrammer> Sim;
    sim::Eeprom24LC& Chip() { return Sim->Chip(); }

    // Timing is checked to a thousandth of a period; a long read that only checks the data
    // may be run coarser (and faster) at a sixty-fourth.
    void CoarseTiming(bool coarse) { Counter.Longest = coarse ? Limits.Period / 64 : Fine(); }

    // The first violations found, each with the time it happened.
    std::vector<std::string> Violations;
    int Sessions = 0, Releases = 0;
    int PageWrites = 0, Reads = 0, Polls = 0;
    // Runs after each line change of the master (to inject a fault or a signal).
    std::function<void()> AfterChange;
    // How long each serial call takes to move its line, in ns (none when empty). The data
    // valid time and the period, which such calls stretch or shift, are then not checked.
    std::function<std::int64_t()> CallTime;

    std::string Report() const {
        std::string text;
        for (const auto& v : Violations)
            text += v + "\n";
        return text;
    }

private:
    class Device : public platform::SerialDevice {
    public:
        Device(ProtocolChecker* owner, std::unique_ptr<platform::SerialDevice> inner)
            : Owner(owner), Inner(std::move(inner)) {}
        ~Device() override { Owner->Released(); }
        platform::SerialError SetOutput(platform::ModemOutput line, bool asserted) override {
            Owner->Counter.Touch();
            if (Owner->CallTime)
                Owner->Clock->Advance(Owner->CallTime()); // the line moves late in the call
            auto e = Inner->SetOutput(line, asserted);
            (line == platform::ModemOutput::Dtr ? Owner->MasterSda : Owner->MasterScl) = !asserted;
            Owner->Observe(line == platform::ModemOutput::Dtr);
            if (Owner->AfterChange)
                Owner->AfterChange();
            return e;
        }
        platform::SerialError ReadStatus(platform::ModemStatus& status) override {
            Owner->Counter.Touch();
            if (Owner->Scl)
                Owner->SampledWhileHigh = true;
            return Inner->ReadStatus(status);
        }
        platform::SerialError Purge() override { return Inner->Purge(); }
        platform::SerialError TakeLine() override { return Inner->TakeLine(); }
        platform::SerialError RestoreLine() override { return Inner->RestoreLine(); }

    private:
        ProtocolChecker* Owner;
        std::unique_ptr<platform::SerialDevice> Inner;
    };

    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::min() / 4;

    std::int64_t Fine() const { return Limits.Period / 1000 + 1; }

    void Violation(const std::string& what) {
        if (Violations.size() < 12)
            Violations.push_back(what + " at " + std::to_string(Now) + " ns");
    }
    void AtLeast(std::int64_t since, std::int64_t least, const char* what) {
        if (since != Never && Now - since < least)
            Violation(std::string(what) + " " + std::to_string(Now - since) + " ns < " +
                      std::to_string(least));
    }

    // The bus after a change; `bySda`: the master moved SDA (else SCL, or the port closed).
    void Observe(bool bySda) {
        Now = Clock->NowNs();
        const bool sda = Sim->Sda(), scl = Sim->Scl();

        if (scl != Scl && !scl)
            SclFalls();
        if (sda != Sda)
            SdaMoves(sda, bySda);
        if (scl != Scl && scl)
            SclRises();
    }

    void SclRises() {
        Scl = true;
        AtLeast(SclFall, Limits.Low, "SCL low for");
        if (SdaChange > SclFall)
            AtLeast(SdaChange, Limits.DataSetup, "data setup");
        // A serial call's own time is beyond the master's control: with calls that take a
        // varying while, a period may come out shorter than the average by that variation.
        if (InTransaction && SclRise > TransactionStart && !CallTime)
            AtLeast(SclRise, Limits.Period, "SCL period");
        SclRise = Now;
        SampledWhileHigh = false;
        if (!InTransaction)
            return; // clocks that free the bus carry no bits
        ++Bit;
        const bool slaveSends = Bit == 9 ? !ReadDirection() : ReadDirection();
        if (slaveSends && !MustEnd && !MasterSda)
            Violation("the master pulls SDA low while the chip sends bit " + std::to_string(Bit));
        if (Bit <= 8)
            Shift = static_cast<std::uint8_t>(Shift << 1 | (Sda ? 1 : 0));
        else
            Acked = !Sda;
    }

    void SclFalls() {
        Scl = false;
        AtLeast(SclRise, Limits.High, "SCL high for");
        if (StartAt > SclRise)
            AtLeast(StartAt, Limits.HoldStart, "START hold");
        SclFall = Now;
        if (!InTransaction)
            return;
        if (MustEnd && Bit == 1)
            Violation(MustEndWhy);
        const bool slaveSends = Bit == 9 ? !ReadDirection() : ReadDirection();
        if (slaveSends && !MustEnd && Bit >= 1 && !SampledWhileHigh)
            Violation("the master did not read bit " + std::to_string(Bit) + " while SCL was high");
        if (Bit == 9) {
            Byte(Shift, Acked);
            Bit = 0;
            Shift = 0;
        }
    }

    void SdaMoves(bool sda, bool byMaster) {
        Sda = sda;
        if (!Scl) {
            // Not so soon that a slave could see it beside SCL's fall (300 ns, the hold time
            // every I2C device keeps), nor so late that the bit is not valid in time.
            if (byMaster && InTransaction && Now - SclFall < 300)
                Violation("SDA moved only " + std::to_string(Now - SclFall) + " ns after SCL fell");
            if (byMaster && InTransaction && Now - SclFall > Limits.DataValid && !CallTime)
                Violation("SDA moved " + std::to_string(Now - SclFall) + " ns after SCL fell");
            SdaChange = Now;
            return;
        }
        if (!byMaster) {
            Violation("SDA moved by the chip while SCL was high");
            return;
        }
        // A condition: only between bytes, where the first clock of the next byte is high.
        if (InTransaction && Bit > 1)
            Violation(std::string(sda ? "STOP" : "START") + " inside a byte (bit " +
                      std::to_string(Bit) + ")");
        if (InTransaction && Bytes == 0 && Bit <= 1)
            Violation(std::string(sda ? "STOP" : "repeated START") +
                      " straight after a START: a message without a byte");
        if (InTransaction && ReadDirection() && LastAcked)
            Violation("a read ended without a NACKed last byte");
        if (sda)
            Stop();
        else
            Start();
        SdaChange = Now;
    }

    void Start() {
        EndRead();
        AtLeast(SclRise, Limits.SetupStart, "START setup");
        if (!InTransaction)
            AtLeast(StopAt, Limits.BusFree, "bus free");
        if (InTransaction && ReadDirection() && MustEnd)
            Violation("a read ended without a STOP");
        Poll = WriteCycleUntil > Now;
        InTransaction = true;
        TransactionStart = StartAt = Now;
        Bit = 0;
        Bytes = 0;
        Shift = 0;
        MustEnd = false;
        Control = 0;
        Address = 0;
        Data = 0;
        ReadCount = 0;
        LastAcked = false;
    }

    // A sequential read from a known address: on the parts whose reads wrap within their
    // 64 KiB block, it must end in the block it began in.
    void EndRead() {
        if (!InTransaction || !ReadDirection() || ReadCount == 0 || !PointerKnown)
            return;
        if (Shape.ReadStaysInBlock && Pointer % 65536 + ReadCount > 65536)
            Violation("a sequential read of " + std::to_string(ReadCount) + " bytes from " +
                      std::to_string(Pointer) + " crosses its 64 KiB block");
        Pointer += ReadCount;
        PointerKnown = false;
    }

    void Stop() {
        EndRead();
        AtLeast(SclRise, Limits.SetupStop, "STOP setup");
        if (InTransaction && !ReadDirection() && Data > 0) {
            // The chip writes what it took in: one page at most, never across its end.
            ++PageWrites;
            if (Address % Shape.PageSize + Data > Shape.PageSize)
                Violation("a page write of " + std::to_string(Data) + " bytes from " +
                          std::to_string(Address) + " crosses its page's end");
            WriteCycleUntil = Now + Limits.WriteCycle;
        }
        InTransaction = false;
        MustEnd = false;
        Bit = 0;
        StopAt = Now;
    }

    bool ReadDirection() const { return Bytes >= 1 && (Control & 1) != 0; }

    void Byte(std::uint8_t value, bool acked) {
        ++Bytes;
        LastAcked = acked;
        if (Bytes == 1) {
            Control = value;
            if ((value & 0xF0) != 0xA0)
                Violation("control byte " + std::to_string(value) + " is for no 24xx EEPROM");
            if (Poll) {
                ++Polls;
                if (acked)
                    WriteCycleUntil = Never; // the chip says that the write cycle is over
            }
            if (!acked) {
                MustEnd = true;
                MustEndWhy = Poll ? "the bus was used on during a write cycle, after a refused poll"
                                  : "the bus was used on after a refused control byte";
            }
            if (acked && (value & 1))
                ++Reads;
            if (acked && !(value & 1)) {
                Block = 0;
                for (unsigned place = 0, bit = 0; place < 3; ++place)
                    if (Shape.BlockPlaces & (1u << place))
                        Block |= ((value >> (place + 1)) & 1u) << bit++;
                Address = Block << (8 * Shape.AddressBytes);
                PointerKnown = false;
            }
            return;
        }
        if (ReadDirection()) {
            ++ReadCount;
            if (!acked) {
                MustEnd = true;
                MustEndWhy = "a read went on after its NACKed last byte";
            }
            return;
        }
        const int addressBytes = Shape.AddressBytes;
        if (Bytes <= 1 + addressBytes) {
            Address = (Shape.AddressBytes == 2 && Bytes == 2)
                          ? (Block << 16) | (std::uint32_t{value} << 8)
                          : Address | value;
            if (Bytes == 1 + addressBytes && Address >= Shape.Capacity)
                Violation("address " + std::to_string(Address) + " is past the chip's end");
            if (Bytes == 1 + addressBytes) {
                Pointer = Address; // a dummy write, if no data follows
                PointerKnown = acked;
            }
            return;
        }
        PointerKnown = false;
        if (acked)
            ++Data;
    }

    void Released() {
        ++Releases;
        Now = Clock->NowNs();
        if (InTransaction)
            Violation("the port was released inside a transaction");
        const auto& f = Sim->Fault; // a shorted line stays low whatever the master does
        if ((!Sda || !Scl) && !f.SdaStuckLow && !f.SclStuckLow && !f.SlaveHoldsSda)
            Violation("the port was released with a line low");
        if (WriteCycleUntil > Now)
            Violation("the port was released while a write cycle could still run");
    }

    ChipShape Shape;
    BusLimits Limits;
    ManualCounter Counter;

    std::int64_t Now = 0;
    bool Sda = true, Scl = true;             // the bus
    bool MasterSda = true, MasterScl = true; // what the master drives (true: released)
    std::int64_t SclRise = Never, SclFall = Never, SdaChange = Never;
    std::int64_t StartAt = Never, StopAt = Never, TransactionStart = Never;
    std::int64_t WriteCycleUntil = Never;
    bool SampledWhileHigh = false;

    bool InTransaction = false, Poll = false, MustEnd = false, Acked = false, LastAcked = false;
    std::string MustEndWhy;
    int Bit = 0, Bytes = 0;
    std::uint32_t Data = 0, ReadCount = 0;
    std::uint8_t Shift = 0, Control = 0;
    std::uint32_t Address = 0, Block = 0, Pointer = 0;
    bool PointerKnown = false;
};

} // namespace testing_support
