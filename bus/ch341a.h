#pragma once

#include "bus/messages.h"
#include "bus/usb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bus {

// The CH341A USB board (1a86:5512) in its I2C mode: transfers of messages as its I2C stream
// commands, over a UsbTransport. Where each protocol fact comes from:
// - The I2C stream command 0xAA and its sub-commands START 0x74, STOP 0x75, OUT 0x80 | n,
//   IN 0xC0 | n, SET 0x60 | speed, US 0x40 | microseconds, END 0x00, and the speed bits
//   (0: 20 kHz, 1: 100 kHz, 2: 400 kHz, 3: 750 kHz): the Linux driver of Tse Lun Bien and Hans
//   de Goede (i2c-ch341-usb.c) and Frank Zago's i2c-ch341.c, both of which set the clock with
//   SET at probe time.
// - Packets of 32 bytes (the bulk endpoints' wMaxPacketSize), each beginning with 0xAA and
//   ended by END; several packets go in one bulk transfer: Zago's driver (its segments).
// - OUT without a count sends one byte and reports one status byte whose bit 7 is set when the
//   byte was not acknowledged ("OUT with len 0 means send 1 byte and receive 1 status byte with
//   ack info", i2c-ch341-usb.c, which returns -EREMOTEIO on it; Zago's no-data transfer reads
//   the same bit). OUT with a count sends that many bytes and reports nothing.
// - IN with a count reads that many bytes, acknowledging each; IN without one reads one byte
//   answered with a NACK, and a read must end with it or "the adapter gets confused" (both
//   drivers).
// - The board runs the stream on its own: it cannot stop at a refused byte. So every byte goes
//   out with OUT without a count, and the status bytes say afterwards which one was refused
//   (NackOfEachByte): the bytes after it and the STOP went out all the same. A 24xx that
//   refuses a data byte (write protection on some parts) writes nothing at that STOP; a chip
//   that acknowledges data and writes nothing (WP on the 24LC256) is found by the verify.
// - It cannot read SDA and SCL back in its I2C mode (Lines() answers both high) and has no
//   clock stretching timeout to report: a stuck SCL is not seen.
// What a packet reads is answered in one IN packet of its own, so no packet asks for more than
// 32 bytes back.
class Ch341aAdapter : public MessageAdapter {
public:
    static constexpr std::size_t PacketBytes = 32;
    static constexpr std::uint8_t Stream = 0xAA, Start = 0x74, Stop = 0x75, Out = 0x80, In = 0xC0,
                                  Set = 0x60, End = 0x00;
    // The clock rates, by the SET speed bits.
    static constexpr std::int32_t Rates[] = {20'000, 100'000, 400'000, 750'000};

    explicit Ch341aAdapter(std::unique_ptr<UsbTransport> usb);

    // Sets the clock to the fastest rate not above `hz` (20 kHz at least). False: refused
    // (below 20 kHz) or the board failed.
    bool SetClock(std::int32_t hz);
    std::int32_t ClockHz() const { return Rates[SpeedBits]; }

    Abilities Can() const override;
    TransferResult Transfer(std::span<const Message> messages,
                            const TransferOptions& options) override;
    // Nine clocks (a read of one byte answered with a NACK) and a STOP: frees a slave stranded
    // inside a byte it was sending. Done or PortLost.
    Result Recover() override;
    Levels Lines() override { return {}; }

    // What the last failed USB call said.
    std::string UsbError() const { return Usb->Error(); }
    // Counters, for benchmarks.
    long BulkWrites = 0, BulkReads = 0;

private:
    // The stream of one exchange: packets, and where each answer byte goes.
    struct Exchange;
    // Sends the exchange and collects its answers. False: the board is gone or failed.
    bool Run(Exchange& x);
    // One attempt at the whole transfer.
    TransferResult Attempt(std::span<const Message> messages, const TransferOptions& options);

    std::unique_ptr<UsbTransport> Usb;
    int SpeedBits = 1;
    // The write cycle begun by the last transfer's STOP, waited out mostly asleep: when it
    // began, and how long the last ones lasted until the chip answered (0: not known yet).
    std::int64_t CycleBegan = -1;
    std::int64_t CycleNs = 0;
};

// The boards attached. On Linux (libusb-1.0) by bus and port numbers: "ch341a:BUS-PORTS", the
// port numbers from the root hub joined with '.' ("ch341a:1-2", "ch341a:3-1.4"). On Windows (the
// maker's driver library, CH341DLLA64.DLL) by the library's device index: "ch341a:0".."ch341a:15".
struct Ch341aPort {
    std::string Name;
    int Bus = 0, Address = 0; // Linux: the USB bus and device address
};
// True for "ch341a" and "ch341a:…" (any case).
bool IsCh341aPortName(const std::string& name);
// The boards attached; on failure an empty list and `error`.
std::vector<Ch341aPort> FindCh341a(std::string& error);
// Opens "ch341a" (the only board) or a board as FindCh341a names it, for this process alone.
// Null and `error` when it cannot.
std::unique_ptr<UsbTransport> OpenCh341a(const std::string& name, std::string& error);

} // namespace bus
