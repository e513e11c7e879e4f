#pragma once

#include "sim/eeprom24lc.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace sim {

// A CH341A USB board in its I2C mode (1a86:5512), seen from its two bulk endpoints, with a 24xx
// on its I2C pins at the bit level (Eeprom24LC). What the board does is what the public drivers
// of it rely on (the notes in bus/ch341a.h name them): each 32-byte OUT packet begins with the
// I2C stream command 0xAA and holds sub-commands up to an END (0x00) or the packet's end; START,
// STOP, the clock (SET), delays (US), bytes out (OUT: with a count, that many bytes and nothing
// reported; without one, one byte and a status byte whose bit 7 says the byte was refused) and
// bytes in (IN: with a count, that many acknowledged; without one, one answered with a NACK).
// What a packet reads comes back as one IN packet of its own.
//
// Time: every SCL period at the chosen clock is spent on the device's own clock, which never
// runs behind the real one; an IN transfer is handed over only once the device's clock has
// caught up, so a write cycle and the bus time take as long as on the board.
class Ch341aDevice {
public:
    static constexpr std::size_t PacketBytes = 32;

    // `chip` may be null: no chip on the pins.
    explicit Ch341aDevice(Eeprom24LC* chip);

    // One bulk OUT transfer, parsed packet by packet. False: the board is gone (unplugged
    // before or during it; the packets before that were carried out).
    bool BulkOut(std::span<const std::uint8_t> data);
    // One bulk IN transfer of at most `most` bytes: the IN packets waiting, up to and including
    // a short one. Empty: nothing waits (the host would wait for it). nullopt: gone.
    std::optional<std::vector<std::uint8_t>> BulkIn(std::size_t most);
    bool HasInput() const { return !In.empty(); }

    bool Gone = false;
    // Unplugged after this many OUT packets in all (-1: never).
    long UnplugAfterPackets = -1;

    // Counters, for tests and benchmarks.
    long BulkOuts = 0, BulkIns = 0, OutPackets = 0;
    long ProtocolErrors = 0; // packets that break the rules above
    long Starts = 0, Stops = 0;
    int SpeedBits = 1; // SET's bits 1..0: 20, 100, 400, 750 kHz; 100 kHz at power-up
    std::int64_t ClockHz() const;
    // The device's clock, ns.
    std::int64_t NowNs() const { return Now; }

private:
    void Packet(std::span<const std::uint8_t> p);
    void Lines(bool sda, bool scl);
    void Half() { Now += 500'000'000 / ClockHz(); }
    void Start();
    void Stop();
    bool WriteByte(std::uint8_t b); // true: acknowledged
    std::uint8_t ReadByte(bool ack);

    Eeprom24LC* Chip;
    bool Sda = true, Scl = true; // what the board drives (released: high)
    std::int64_t Now = 0;
    std::deque<std::vector<std::uint8_t>> In;
};

} // namespace sim
