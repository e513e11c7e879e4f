#pragma once

#include "bus/adapter.h"
#include "platform/serial.h"

#include <cstdint>
#include <memory>
#include <string>

// The timing quantum of the bus: busy-waits until at least 0.6 us have passed on the
// high-resolution counter, measured from its own start. Sleeping is no use here: the system's
// sleep granularity is a millisecond or worse, while a bit at 10 kHz lasts 100 us. When the
// counter frequency cannot be queried, there is no wait at all.
void BusyWait();

// The number n for which Delay(frequency) runs n + 1 quanta: (1 / f) * 1,000,000 with a 64-bit
// significand, rounded after each operation, truncated toward zero. For f = 250, 500, 1000,
// 2000, 4000 and 8000 the reciprocal lands just below the exact value, so n is one less than
// 1,000,000 / f.
std::int64_t DelayCount(std::int32_t frequency);

// A software I2C master on the modem lines of a serial port, behind the inverting adapter:
//
//   SDA  driven through DTR (asserted pulls SDA low), read through CTS (asserted: SDA low)
//   SCL  driven through RTS (asserted pulls SCL low), read through DSR (asserted: SCL low)
//
// Every bus sequence reaches the lines and the timing only through the virtual primitives and
// Delay, so a derived class can rewire or retime all of them. Failures show only in Status,
// Connected and the Boolean results; nothing throws.
class TI2CMaster {
public:
    static constexpr std::int32_t StatusOk = 0;
    static constexpr std::int32_t StatusPortFailed = 1; // Open: the serial layer failed
    static constexpr std::int32_t StatusNoAck = 2;      // WriteByte: SDA high at the ack clock
    static constexpr std::int32_t StatusAckFailed = 3;  // ReadByte: SDA did not follow our ack

    TI2CMaster();
    // Runs Close on a connected master, then destroys Serial. Note that C++ dispatches virtual
    // calls made here to this class's primitives: a derived class whose own primitives must see
    // the final Close calls Close() in its destructor.
    virtual ~TI2CMaster();
    TI2CMaster(const TI2CMaster&) = delete;
    TI2CMaster& operator=(const TI2CMaster&) = delete;

    // What a derived class may replace: the sequences below reach the lines and the timing
    // only through these.
    virtual void SetFrequency(std::int32_t value);
    virtual void Delay(std::int32_t frequency);
    // Construction is overridable through this virtual constructor: it makes a new master of
    // the same dynamic type, in its initial state, so code holding any master (or a prototype)
    // can create fresh ones without knowing the derived class.
    virtual std::unique_ptr<TI2CMaster> Create() const;
    virtual void SclHigh();
    virtual void SclLow();
    virtual void SdaHigh();
    virtual void SdaLow();
    virtual bool GetScl();
    virtual bool GetSda();
    // Besides these: the clock that bounded waits on the bus (acknowledge polling's limit)
    // measure, as a count and its rate; false without a working clock. By default the
    // high-resolution counter, on which Delay's quanta run too. A class that re-times Delay
    // answers from its own clock, so that a wait and the steps inside it pass in one time.
    virtual bool ReadClock(std::int64_t& count, std::int64_t& countsPerSecond);
    // Waits `ns` on that clock: a long wait mostly asleep, its last part and a short one busy.
    // No bus sequence pauses; the adapter layer does, for a lagging status, and so does
    // acknowledge polling while a write cycle runs.
    virtual void Pause(std::int64_t ns);
    // ReadClock in nanoseconds.
    bool ClockNs(std::int64_t& ns);

    // The line self-test (bus::LineAdapter::SelfTest) on the open port; its result stays in
    // Adapter.Report() until the port is closed.
    // The lines move through the virtual primitives, each followed by a Delay when `paced`, so
    // that a derived master's timing holds for them too. Virtual, so that a master that fakes
    // the bus altogether can fake its cable too.
    virtual bus::AdapterReport SelfTest(bool paced = true);

    void Open();
    void Close();
    void Start();
    void Stop();
    bool WriteByte(std::uint8_t value);
    // Reads one byte and acknowledges it. With `nack`, the ninth clock leaves SDA released
    // instead, which tells the slave that this was the last byte of the read, so that it lets
    // go of SDA and the STOP that follows can be seen; that read always succeeds.
    bool ReadByte(std::uint8_t& value, bool nack = false);

    const std::unique_ptr<platform::TBlockSerial> Serial;
    // The primitives move and read the lines through it.
    bus::LineAdapter Adapter;
    std::string PortName = "com1";
    std::int32_t Frequency = 2000; // 1..10000, changed only by SetFrequency
    std::int32_t Status = StatusOk;
    bool Connected = false;
    bool Started = false;
};
