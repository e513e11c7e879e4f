#pragma once

#include "bus/i2c.h"
#include "bus/messages.h"
#include "bus/polling.h"

#include <cstdint>

namespace bus {

// The bit-banging adapter: transfers of messages over a TI2CMaster's sequences (START, STOP,
// WriteByte, ReadByte through its line primitives and the cable layer), as i2c-algo-bit is the
// I2C core's master_xfer over four line callbacks. The master's port must be open.
//
// A refused byte of the transfer's last message, a write, is abandoned with a repeated START and
// that message's address byte before the STOP: the START discards a 24xx's page buffer, so the
// STOP commits nothing of it. A refused byte of an earlier message ends the transfer with a STOP.
class BitBangAdapter : public MessageAdapter {
public:
    // `minHz`..`maxHz`: the clock rates the master runs.
    BitBangAdapter(TI2CMaster& master, std::int32_t minHz, std::int32_t maxHz);

    Abilities Can() const override;
    TransferResult Transfer(std::span<const Message> messages,
                            const TransferOptions& options) override;
    Result Recover() override;
    Levels Lines() override;

    // Off: every write cycle is polled all along (to measure what the pause saves).
    void SleepThroughWriteCycles(bool on) { Polling.Sleep = on; }

private:
    bool Lost() const { return Master.Adapter.PortFailed() || Master.Adapter.SclStuck(); }
    Result LostKind() const {
        return Master.Adapter.PortFailed() ? Result::PortLost : Result::SclLow;
    }
    TransferResult Read(const Message& m, std::size_t index, bool last,
                        const TransferOptions& options);

    TI2CMaster& Master;
    std::int32_t MinHz, MaxHz;
    AcknowledgePolling Polling{0};
};

// Frees a stuck bus over the master's lines: when SDA reads low while SCL is high, clocks SCL up
// to nine times until the slave that holds SDA lets go, then ends with a STOP. Done, SclLow or
// SdaLow.
Result RecoverBus(TI2CMaster& master);

} // namespace bus
