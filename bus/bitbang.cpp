#include "bitbang.h"

#include <limits>

namespace bus {

BitBangAdapter::BitBangAdapter(TI2CMaster& master, std::int32_t minHz, std::int32_t maxHz)
    : Master(master), MinHz(minHz), MaxHz(maxHz) {}

Abilities BitBangAdapter::Can() const {
    return {std::numeric_limits<std::size_t>::max(), MinHz, MaxHz, true};
}

Result RecoverBus(TI2CMaster& master) {
    // Whatever state a slave was left in, the master lets go of both lines first.
    master.SdaHigh();
    master.SclHigh();
    if (!master.GetScl())
        return Result::SclLow;
    int pulses = 0;
    while (!master.GetSda()) {
        // A slave in the middle of sending a byte holds SDA low for a 0 bit until it is clocked
        // out; at most eight data bits and its acknowledge clock stand in the way.
        if (pulses == 9)
            return Result::SdaLow;
        ++pulses;
        master.SclLow();
        master.SclHigh();
        if (!master.GetScl())
            return Result::SclLow;
        if (master.GetSda())
            master.Stop(); // checked again above: the slave may take SDA back for its next bit
    }
    return Result::Done;
}

Result BitBangAdapter::Recover() {
    if (const Result r = RecoverBus(Master); r != Result::Done)
        return r;
    // The port failed, or SCL was found stuck, meanwhile.
    return Lost() ? Result::PortLost : Result::Done;
}

MessageAdapter::Levels BitBangAdapter::Lines() {
    Master.SdaHigh();
    Master.SclHigh();
    Levels levels;
    levels.Scl = Master.GetScl();
    levels.Sda = Master.GetSda();
    return levels;
}

TransferResult BitBangAdapter::Read(const Message& m, std::size_t index, bool last,
                                    const TransferOptions& options) {
    // SCL low and SDA released after the acknowledged address byte.
    bool followed = true;
    std::size_t count = 0;
    const std::size_t n = m.In.size();
    for (;;) {
        // The last byte is answered with a NACK, so that the chip lets go of SDA and sees the
        // STOP; so is the byte at which the caller asks us to stop.
        const bool final = count + 1 == n || (options.Stop && options.Stop());
        followed = Master.ReadByte(m.In[count], final) && followed;
        ++count;
        if (final)
            break;
        if (count % 256 == 0 && options.Progress)
            options.Progress(256);
    }
    if (last)
        Master.Stop();
    if (Lost())
        return {LostKind(), index, count};
    if (!followed)
        return {Result::SdaStuckHigh, index, count};
    if (count < n)
        return {Result::Stopped, index, count};
    return {Result::Done, index, count};
}

TransferResult BitBangAdapter::Transfer(std::span<const Message> messages,
                                        const TransferOptions& options) {
    TransferResult result;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        const bool last = i + 1 == messages.size();
        // START (after the first message a repeated one: SCL is low and SDA released) and the
        // address byte; the first again and again while a write cycle makes the chip refuse it.
        bool acknowledged = false;
        if (i == 0 && options.PollNs > 0) {
            Polling.LimitNs = options.PollNs;
            acknowledged = Polling.Poll(Master, m.AddressByte());
            if (Lost()) {
                Master.Stop();
                return {LostKind(), i, 0};
            }
        } else {
            Master.Start();
            acknowledged = Master.WriteByte(m.AddressByte());
        }
        if (!acknowledged) {
            Master.Stop();
            return {Lost() ? LostKind() : Result::AddressNack, i, 0};
        }
        if (m.Read) {
            if (m.In.empty())
                continue;
            result = Read(m, i, last, options);
            if (!result.Ok() && !last)
                Master.Stop();
            if (!result.Ok())
                return result;
            continue;
        }
        std::size_t sent = 0;
        bool accepted = true;
        for (; accepted && sent < m.Out.size(); ++sent)
            accepted = Master.WriteByte(m.Out[sent]);
        if (!accepted && last) {
            if (Lost())
                return {LostKind(), i, sent - 1};
            // A START discards the page buffer. The STOP that ends the bus's use needs a byte
            // between them (a START straight followed by a STOP is no valid message): the
            // address byte alone, which writes nothing.
            Master.Start();
            Master.WriteByte(m.AddressByte());
            Master.Stop();
            return {Result::DataNack, i, sent - 1};
        }
        if (!accepted) {
            Master.Stop();
            return {Lost() ? LostKind() : Result::DataNack, i, sent - 1};
        }
    }
    if (messages.empty() || !messages.back().Read || messages.back().In.empty()) {
        Master.Stop(); // after a write's data: its write cycle begins
        if (options.StartsWriteCycle)
            Polling.CycleBegan(Master);
        // Whether the bytes of a write reached the chip is not known once the port failed or
        // SCL stuck meanwhile; an address alone is answered by its acknowledge.
        if (Lost() && !messages.empty() && messages.back().Size() > 0)
            return {LostKind(), messages.size() - 1, messages.back().Size() - 1};
    }
    return result;
}

} // namespace bus
