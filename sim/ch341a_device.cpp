/*
 * Plays bulk OUT transfers onto a simulated I2C bus. BulkOut cuts a transfer into 32-byte packets,
 * and Packet turns their sub-commands into SDA and SCL levels that Lines hands to the chip
 * together with the device time. What a packet reads is queued as one answer, which BulkIn gives
 * out later. Half moves the device clock on; BulkOut first pulls it up to real time, and BulkIn
 * sleeps until real time has reached it.
 */
#include "ch341a_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sim {

namespace {

std::int64_t RealNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Ch341aDevice::Ch341aDevice(Eeprom24LC* chip) : Chip(chip) {}

std::int64_t Ch341aDevice::ClockHz() const {
    static constexpr std::int64_t rates[] = {20'000, 100'000, 400'000, 750'000};
    return rates[SpeedBits & 3];
}

// SDA is a wired AND: the chip sees it high only if neither the board nor the chip itself pulls it
// low.
void Ch341aDevice::Lines(bool sda, bool scl) {
    Sda = sda;
    Scl = scl;
    if (Chip)
        Chip->Update(Sda && !Chip->PullsSdaLow(), Scl, Now);
    // The chip's answer to the new levels (its acknowledge or data bit) is on SDA at once.
    if (Chip)
        Chip->Update(Sda && !Chip->PullsSdaLow(), Scl, Now);
}

void Ch341aDevice::Start() {
    ++Starts;
    // SDA must go up while SCL is still low; rising under a high SCL, it would be a STOP to the
    // chip and could start a write cycle.
    if (!Scl) { // a repeated START: SDA released, then SCL
        Lines(true, false);
        Half();
        Lines(true, true);
    }
    Half();
    Lines(false, true);
    Half();
    Lines(false, false);
}

void Ch341aDevice::Stop() {
    ++Stops;
    Lines(false, false);
    Half();
    Lines(false, true);
    Half();
    Lines(true, true);
    Half();
}

// Expects SCL low and leaves it low. SDA changes only while SCL is low, so no bit looks like a
// START or STOP. Nine clocks are 18 halves: 90 us at 100 kHz.
bool Ch341aDevice::WriteByte(std::uint8_t b) {
    for (int bit = 7; bit >= 0; --bit) {
        Lines(((b >> bit) & 1) != 0, false);
        Half();
        Lines(Sda, true);
        Half();
        Lines(Sda, false);
    }
    // The eighth falling edge made the chip decide its acknowledge; SDA is released so that its
    // answer can be read under the ninth clock.
    Lines(true, false);
    Half();
    Lines(true, true);
    const bool ack = Chip && Chip->PullsSdaLow();
    Half();
    Lines(true, false);
    return ack;
}

// The chip puts out each bit on the falling edge before it, so sampling follows the rise. Without
// a chip the byte reads 0xFF.
std::uint8_t Ch341aDevice::ReadByte(bool ack) {
    std::uint8_t b = 0;
    Lines(true, false);
    for (int bit = 0; bit < 8; ++bit) {
        Half();
        Lines(true, true);
        b = static_cast<std::uint8_t>(b << 1 | ((Chip && Chip->PullsSdaLow()) ? 0 : 1));
        Half();
        Lines(true, false);
    }
    Lines(!ack, false);
    Half();
    Lines(!ack, true);
    Half();
    Lines(!ack, false);
    // SDA is let go only once SCL is low, or an acknowledge would end as a STOP.
    Lines(true, false);
    return b;
}

void Ch341aDevice::Packet(std::span<const std::uint8_t> p) {
    if (p.empty() || p[0] != 0xAA) {
        ++ProtocolErrors;
        return;
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 1; i < p.size();) {
        const std::uint8_t c = p[i++];
        if (c == 0x00) // END: the rest of the packet is not looked at
            break;
        if (c == 0x74) {
            Start();
        } else if (c == 0x75) {
            Stop();
        } else if ((c & 0xF0) == 0x60) {
            SpeedBits = c & 3;
        } else if ((c & 0xF0) == 0x40) {
            Now += std::int64_t{c & 0x0F} * 1000;
        } else if ((c & 0xC0) == 0x80) {
            const std::size_t n = c & 0x3F;
            // OUT without a count still takes one byte, hence the max. With i at 28 in a 32-byte
            // packet, a count of 5 gives 33 and is refused.
            if (i + std::max<std::size_t>(n, 1) > p.size()) {
                ++ProtocolErrors;
                return;
            }
            if (n == 0) {
                out.push_back(WriteByte(p[i++]) ? 0x00 : 0x80);
            } else {
                for (std::size_t k = 0; k < n; ++k)
                    WriteByte(p[i++]);
            }
        } else if ((c & 0xC0) == 0xC0) {
            const std::size_t n = c & 0x3F;
            if (n == 0)
                out.push_back(ReadByte(false));
            for (std::size_t k = 0; k < n; ++k)
                out.push_back(ReadByte(true));
        } else {
            ++ProtocolErrors;
            return;
        }
    }
    if (out.size() > PacketBytes)
        ++ProtocolErrors; // more than one IN packet's worth: the board would lose some
    if (!out.empty())
        In.push_back(std::move(out));
}

bool Ch341aDevice::BulkOut(std::span<const std::uint8_t> data) {
    if (Gone)
        return false;
    ++BulkOuts;
    Now = std::max(Now, RealNs());
    for (std::size_t at = 0; at < data.size(); at += PacketBytes) {
        // Checked before each packet: with a limit of 2, a first transfer of 70 bytes (32, 32, 6)
        // has two packets carried out, then fails.
        if (UnplugAfterPackets >= 0 && OutPackets >= UnplugAfterPackets) {
            Gone = true;
            return false;
        }
        ++OutPackets;
        Packet(data.subspan(at, std::min(PacketBytes, data.size() - at)));
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> Ch341aDevice::BulkIn(std::size_t most) {
    if (Gone)
        return std::nullopt;
    std::vector<std::uint8_t> got;
    // A packet that would overrun `most` stays queued whole for the next call.
    while (!In.empty() && got.size() + std::min(In.front().size(), PacketBytes) <= most) {
        const std::vector<std::uint8_t> p = std::move(In.front());
        In.pop_front();
        got.insert(got.end(), p.begin(),
                   p.begin() + static_cast<long>(std::min(p.size(), PacketBytes)));
        if (p.size() < PacketBytes)
            break; // a short packet ends the transfer
    }
    if (!got.empty()) {
        ++BulkIns;
        // The answer is there once the bus has done its work.
        while (RealNs() < Now)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return got;
}

} // namespace sim
