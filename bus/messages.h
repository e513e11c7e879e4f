#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace bus {

// One message of a transfer, as the Linux I2C core's struct i2c_msg: a 7-bit address (0x50 for a
// 24xx at pins 0, block 0), read or write, and its bytes. A write sends Out after the address
// byte (none: the address alone, which a 24xx takes as nothing written); a read fills In,
// acknowledging every byte but the last.
struct Message {
    std::uint8_t Address = 0;
    bool Read = false;
    std::span<const std::uint8_t> Out;
    std::span<std::uint8_t> In;

    std::size_t Size() const { return Read ? In.size() : Out.size(); }
    // The address byte on the bus: the address, then R/W (1: read).
    std::uint8_t AddressByte() const {
        return static_cast<std::uint8_t>(Address << 1 | (Read ? 1 : 0));
    }
};

// How a transfer ended. Each kind has one meaning.
enum class Result {
    Done,
    AddressNack,  // the address byte of message `Message` was not acknowledged (polled: throughout)
    DataNack,     // byte `Byte` of message `Message`, a write, was not acknowledged
    Stopped,      // the read of message `Message` ended at the caller's request after `Byte` bytes
    SclLow,       // SCL reads low while the adapter releases it: a stuck bus
    SdaLow,       // SDA stays low after nine clocks and a STOP (bus recovery only)
    SdaStuckHigh, // SDA did not follow the adapter's own acknowledge of a read byte
    PortLost,     // the adapter itself stopped answering (a cable pulled out)
};

// Message and Byte say where a transfer that is not Done ended.
struct TransferResult {
    Result What = Result::Done;
    std::size_t Message = 0; // the message concerned
    // DataNack: the byte refused (where the adapter cannot tell it, Abilities::NackOfEachByte
    // false: the message's last); PortLost or SclLow in a write: the byte being sent when it was
    // found (its last once all went out); Stopped and a read's faults: the bytes read.
    std::size_t Byte = 0;
    bool Ok() const { return What == Result::Done; }
};

// What a transfer asks beyond its messages.
struct TransferOptions {
    // More than 0: the first message's address is tried again while it is refused, as a 24xx
    // refuses it during its write cycle, until it is acknowledged or an attempt begun this long
    // after the first refusal is refused too (acknowledge polling).
    std::int64_t PollNs = 0;
    // The STOP at the end starts a write cycle: the next polling may wait most of it out asleep.
    bool StartsWriteCycle = false;
    // Asked before each read byte: true makes that byte the read's last.
    std::function<bool()> Stop;
    // Called after every 256 bytes of a read but its last, with 256.
    std::function<void(std::uint64_t)> Progress;
};

// What an adapter can do, as the I2C core's functionality bits say it for a Linux adapter.
struct Abilities {
    std::size_t MaxMessageBytes = 0;   // the most bytes one message may carry
    std::int32_t MinHz = 0, MaxHz = 0; // the SCL clock rates it can run
    // It tells which written byte was refused (DataNack with its index), not only that the
    // transfer failed.
    bool NackOfEachByte = false;
    // The bus's clock is set outside the program (a Linux adapter's driver): MinHz and MaxHz
    // are 0 and no rate can be chosen.
    bool ClockOfTheBus = false;
    // A refused byte ends its message: the bytes after it never go out on the bus. False where
    // the adapter clocks out the rest of the message whatever the chip answered.
    bool StopsAtRefusal = true;
};

// An I2C adapter seen as the I2C core sees one: master_xfer over messages joined by repeated
// STARTs, a STOP at the end, whatever the result. A transfer begins and ends with the bus idle.
class MessageAdapter {
public:
    virtual ~MessageAdapter() = default;

    virtual Abilities Can() const = 0;
    virtual TransferResult Transfer(std::span<const Message> messages,
                                    const TransferOptions& options) = 0;
    // Frees a stuck bus where the adapter can (a slave stranded inside a byte): Done, SclLow,
    // SdaLow or PortLost.
    virtual Result Recover() = 0;
    // The levels of SDA and SCL with the adapter releasing both; both high where it cannot see
    // them.
    struct Levels {
        bool Sda = true, Scl = true;
    };
    virtual Levels Lines() = 0;
};

} // namespace bus
