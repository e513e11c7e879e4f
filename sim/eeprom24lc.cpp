#include "eeprom24lc.h"

#include "platform/convert.h"

#include <algorithm>

namespace sim {

// This table is written apart from the programmer's chip table on purpose: the simulator is the
// model the programmer is checked against, so it follows the datasheets on its own, and a test
// holds the two tables to agree, rather than one being derived from the other.
const std::vector<ChipType>& ChipTypes() {
    constexpr std::uint8_t none = 0, all = 7;
    static const std::vector<ChipType> types = {
        {"24LC00", 16, 1, 1, none, none},
        {"24LC01", 128, 8, 1, none, none},
        {"24LC02", 256, 8, 1, none, none},
        {"24LC04", 512, 16, 1, 0b001, none},
        {"24LC08", 1024, 16, 1, 0b011, none},
        {"24LC16", 2048, 16, 1, 0b111, none},
        {"24LC32", 4 * 1024, 32, 2, none, all},
        {"24LC64", 8 * 1024, 32, 2, none, all},
        {"24LC128", 16 * 1024, 64, 2, none, all},
        {"24LC256", 32 * 1024, 64, 2, none, all},
        {"24LC512", 64 * 1024, 128, 2, none, all},
        {"24LC1025", 128 * 1024, 128, 2, 0b100, 0b011, true, 5'000'000, true},
        {"24LC1026", 128 * 1024, 128, 2, 0b001, 0b110, true, 5'000'000, true},
        {"AT24CM01", 128 * 1024, 256, 2, 0b001, 0b110},
        {"AT24CM02", 256 * 1024, 256, 2, 0b011, 0b100, false, 10'000'000},
    };
    return types;
}

std::optional<ChipType> FindChipType(const std::string& name) {
    const std::string upper = platform::UpperCase(name);
    for (const auto& t : ChipTypes())
        if (t.Name == upper)
            return t;
    return std::nullopt;
}

Eeprom24LC::Eeprom24LC(const ChipType& type, std::uint8_t chipSelect)
    : ChipSelect(chipSelect), WriteCycleNs(type.WriteCycleNs), Kind(type),
      Mem(type.Capacity, 0xFF) {}

void Eeprom24LC::Update(bool sda, bool scl, std::int64_t nowNs) {
    const bool sdaWas = Sda, sclWas = Scl;
    Sda = sda;
    Scl = scl;
    if (scl && sclWas && sda != sdaWas) {
        // SDA moved while SCL was high: a bus condition, never data.
        if (!sda)
            OnStart(nowNs);
        else
            OnStop(nowNs);
        return;
    }
    if (scl && !sclWas)
        OnRise(sda);
    else if (!scl && sclWas)
        OnFall();
}

void Eeprom24LC::OnStart(std::int64_t nowNs) {
    // A START anywhere resets the state machine; page data not yet ended by a STOP is lost.
    // During the write cycle the inputs are off: the START is not seen, nor anything after it
    // until the next START, even if the cycle ends before the control byte does. A two-segment
    // chip sees the START, and its control byte decides.
    ++Starts;
    const bool busy = Busy(nowNs);
    if (busy && !Kind.TwoSegments)
        ++StartsInWriteCycle;
    St = busy && !Kind.TwoSegments ? State::Ignored : State::Control;
    StartedBusy = busy;
    InCycle = false;
    Bits = 0;
    InAck = false;
    ReadStarting = false;
    Shift = 0;
    DriveLow = false;
    Page.clear();
}

void Eeprom24LC::OnStop(std::int64_t nowNs) {
    ++Stops;
    if (St == State::WriteData && !Page.empty() && InCycle) {
        ++PagesLostInWriteCycle;
    } else if (St == State::WriteData && !Page.empty() && !Fault.WriteProtected) {
        for (auto [address, value] : Page)
            Mem[address] = value;
        BusyUntil = nowNs + WriteCycleNs;
        CycleBlock = Block;
        ++WriteCycles;
    }
    Page.clear();
    St = State::Idle;
    Bits = 0;
    InAck = false;
    DriveLow = false;
}

void Eeprom24LC::OnRise(bool sda) {
    if (St == State::Idle)
        return;
    if (InAck) {
        if (St == State::ReadData && !ReadStarting)
            MasterAck = !sda; // the master's answer to the byte we sent
        return;
    }
    if (Bits < 8) {
        if (St != State::ReadData)
            Shift = static_cast<std::uint8_t>((Shift << 1) | (sda ? 1 : 0));
        ++Bits;
    }
}

void Eeprom24LC::OnFall() {
    if (St == State::Idle)
        return;
    if (!InAck) {
        if (Bits < 8) {
            if (St == State::ReadData)
                DriveBit();
            return;
        }
        // Eight bits are in (or out): the ninth clock begins.
        InAck = true;
        if (St == State::ReadData) {
            DriveLow = false; // release SDA for the master's acknowledge
            return;
        }
        DriveLow = Accept(Shift);
        if (!DriveLow)
            St = State::Idle; // not for us, or not now: wait for the next START
        return;
    }
    // The ninth clock ends.
    InAck = false;
    Bits = 0;
    Shift = 0;
    DriveLow = false;
    if (St != State::ReadData)
        return;
    if (ReadStarting) {
        ReadStarting = false; // our acknowledge of 1010xxx1: the first byte goes out now
        DriveBit();
        return;
    }
    // A byte went out: the address counter moves on, through the whole array and round, or
    // round within the 64 KiB block.
    if (Kind.ReadWrapsInBlock)
        Pointer = (Pointer & ~0xFFFFu) | ((Pointer + 1) & 0xFFFFu);
    else
        Pointer = (Pointer + 1) % Kind.Capacity;
    if (MasterAck)
        DriveBit();
    else
        St = State::Idle; // a NACK ends the read; the chip waits for STOP or START
}

// Decides the acknowledge of a received byte and moves the state machine on.
bool Eeprom24LC::Accept(std::uint8_t byte) {
    switch (St) {
    case State::Ignored:
        ++RefusedControlBytes; // to the master, a poll like any other that got no answer
        return false;
    case State::Control: {
        const bool small = Kind.AddressBytes == 1;
        const std::uint8_t places = (byte >> 1) & 0x07;
        const bool forUs = (byte & 0xF0) == 0xA0 &&
                           (places & Kind.SelectPlaces) == (ChipSelect & Kind.SelectPlaces);
        std::uint32_t block = 0;
        for (int place = 0, bit = 0; place < 3; ++place)
            if (Kind.BlockPlaces & (1 << place))
                block |= ((places >> place) & 1u) << bit++;
        // Begun during the write cycle: only the other segment of a two-segment chip answers.
        if (!forUs || (StartedBusy && block == CycleBlock)) {
            ++RefusedControlBytes;
            return false;
        }
        if (StartedBusy) {
            ++AnsweredInWriteCycle;
            InCycle = true;
        }
        if (byte & 1) {
            St = State::ReadData;
            MasterAck = false;
            ReadStarting = true; // the first bit goes out as this acknowledge clock ends
        } else {
            Block = block;
            AddrHigh = 0;
            St = small ? State::AddressLow : State::AddressHigh;
        }
        return true;
    }
    case State::AddressHigh:
        AddrHigh = byte;
        St = State::AddressLow;
        return true;
    case State::AddressLow:
        Pointer = ((Block << (8 * Kind.AddressBytes)) |
                   (static_cast<std::uint32_t>(AddrHigh) << 8) | byte) &
                  (Kind.Capacity - 1);
        PageCursor = Pointer;
        Page.clear();
        St = State::WriteData;
        return true;
    case State::WriteData: {
        if (Fault.RefuseData)
            return false;
        // The page buffer rolls over within its page.
        const std::uint32_t base = PageCursor & ~(Kind.PageSize - 1);
        auto it = std::find_if(Page.begin(), Page.end(),
                               [&](const auto& e) { return e.first == PageCursor; });
        if (it != Page.end())
            it->second = byte;
        else
            Page.emplace_back(PageCursor, byte);
        PageCursor = base | ((PageCursor + 1) & (Kind.PageSize - 1));
        Pointer = PageCursor;
        return true;
    }
    case State::Idle:
    case State::ReadData:
        break;
    }
    return false;
}

void Eeprom24LC::DriveBit() {
    const std::uint8_t byte = InCycle ? 0xFF : Mem[Pointer];
    DriveLow = ((byte >> (7 - Bits)) & 1) == 0;
}

} // namespace sim
