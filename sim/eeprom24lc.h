#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One part as its datasheet describes it. The control byte is 1010 b3 b2 b1 R/W; each of b3 b2
// b1 (the places of A2 A1 A0, bit 2 = A2 in the masks below) is compared with an address pin,
// carries an address bit above the address bytes, or is don't-care.
struct ChipType {
    std::string Name;
    std::uint32_t Capacity;       // bytes
    std::uint32_t PageSize;       // bytes (1: byte writes only, a second byte overwrites the first)
    int AddressBytes;             // word-address bytes after the control byte: 1 or 2
    std::uint8_t BlockPlaces = 0; // places that carry address bits, the lowest bit first
    std::uint8_t SelectPlaces = 7;         // places compared with the A2 A1 A0 pins
    bool ReadWrapsInBlock = false;         // a sequential read wraps at the end of its 64 KiB block
    std::int64_t WriteCycleNs = 5'000'000; // tWC
    // The array is two 512-Kbit segments, each answering its own block bit: during a write
    // cycle only the control byte that started it is refused (the 24xx1025 and 24xx1026).
    bool TwoSegments = false;
};

// 24LC00 .. 24LC16 (one address byte), 24LC32 .. 24LC512, 24LC1025, 24LC1026, AT24CM01 and
// AT24CM02 (two); nullopt for any other name (compared without regard to case).
std::optional<ChipType> FindChipType(const std::string& name);
const std::vector<ChipType>& ChipTypes();

// A 24LCxxx serial EEPROM as its datasheet describes it, seen from its two bus pins.
//
// START and STOP are SDA edges while SCL is high; bits are sampled on the rising edge of SCL;
// the chip changes its own SDA output only on the falling edge, while SCL is low; the ninth
// clock of every byte is the acknowledge. A control byte 1010 A2 A1 A0 R/W addresses it; two
// address bytes follow a write (the unused high bits ignored), then data into a page buffer that
// rolls over within its page. A STOP after data starts the write cycle, during which the chip
// sees no START, so it ignores every transaction begun inside the cycle, whenever that ends.
// Reads are current-address or, after a dummy write, random; they go on sequentially while the
// master acknowledges, through the whole array and round to 0.
//
// The small chips (24LC00 .. 24LC16) have no chip-select pins and one address byte. Their
// control byte is 1010 B2 B1 B0 R/W: as many of the B bits as the chip needs above 256 bytes are
// the address's high bits (B0 on the 24LC04, B1 B0 on the 24LC08, all three on the 24LC16), the
// rest are don't-care; the 24LC01 ignores the address byte's top bit too, the 24LC00 its top
// four. The megabit parts take two address bytes and the bits above them in the control byte:
// A16 in b3 on the 24LC1025 (which selects with A1 A0; its A2 pin is wired high), A16 in b1 on
// the 24LC1026 and AT24CM01 (A2 A1 select), A17 A16 in b2 b1 on the AT24CM02 (A2 selects). The
// 24LC1025's and 24LC1026's sequential reads stay in their 64 KiB block. A read's control byte
// leaves the address pointer alone: a current-address read goes on from where the last access
// ended, whatever block bits it carries.
class Eeprom24LC {
public:
    struct Faults {
        bool RefuseData = false;     // acknowledges control and address bytes, never data
        bool WriteProtected = false; // WP high: data acknowledged, nothing written
    };

    explicit Eeprom24LC(const ChipType& type, std::uint8_t chipSelect = 0);

    // The bus levels after a change; `nowNs` dates the change for the write cycle.
    void Update(bool sda, bool scl, std::int64_t nowNs);
    // True while the chip pulls SDA low.
    bool PullsSdaLow() const { return DriveLow; }

    const ChipType& Type() const { return Kind; }
    std::vector<std::uint8_t>& Memory() { return Mem; }
    const std::vector<std::uint8_t>& Memory() const { return Mem; }
    std::uint32_t AddressPointer() const { return Pointer; }
    bool Busy(std::int64_t nowNs) const { return nowNs < BusyUntil; }

    Faults Fault;
    std::uint8_t ChipSelect; // the levels of A2 A1 A0 (not connected on the small chips)
    std::int64_t WriteCycleNs = 5'000'000;

    // Counters.
    int Starts = 0;
    int Stops = 0;
    int WriteCycles = 0;
    int RefusedControlBytes = 0; // not acknowledged: for another chip, or begun while busy
    int StartsInWriteCycle = 0;  // STARTs the chip did not see
    // The two-segment chips: control bytes the other segment acknowledged during a write cycle,
    // and the page writes in those transactions, which wrote nothing.
    int AnsweredInWriteCycle = 0;
    int PagesLostInWriteCycle = 0;

private:
    // Ignored: the control byte of a transaction whose START fell inside the write cycle.
    enum class State { Idle, Ignored, Control, AddressHigh, AddressLow, WriteData, ReadData };

    void OnStart(std::int64_t nowNs);
    void OnStop(std::int64_t nowNs);
    void OnRise(bool sda);
    void OnFall();
    bool Accept(std::uint8_t byte);
    void DriveBit();

    ChipType Kind;
    std::vector<std::uint8_t> Mem;

    bool Sda = true, Scl = true;
    bool DriveLow = false;
    State St = State::Idle;
    int Bits = 0;       // data bits of the current byte clocked so far
    bool InAck = false; // in the ninth clock of a byte
    bool MasterAck = false;
    bool ReadStarting = false; // acknowledging a read's control byte
    std::uint8_t Shift = 0;
    std::uint8_t AddrHigh = 0;    // the high address byte
    std::uint32_t Block = 0;      // the address bits the write control byte carried
    std::uint32_t CycleBlock = 0; // the block bits of the write that started the write cycle
    bool StartedBusy = false;     // this transaction's START came during the write cycle
    bool InCycle = false;         // the other segment acknowledged it during the write cycle
    std::uint32_t Pointer = 0;
    std::int64_t BusyUntil = 0;

    std::vector<std::pair<std::uint32_t, std::uint8_t>> Page; // pending writes
    std::uint32_t PageCursor = 0;
};

} // namespace sim
