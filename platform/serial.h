#pragma once

#include "serial_device.h"

#include <memory>
#include <string>

namespace platform {

// The serial-port object a bus master owns. Of the port it uses only the modem lines. It never
// throws: every failure leaves its code in LastError and the system's words in LastErrorDesc.
//
// Open (Connect) holds the port exclusively, turns its flow control off (SerialDevice::TakeLine)
// and then asserts RTS, then DTR, then discards both data queues. Close (CloseSocket) discards
// the queues, de-asserts RTS, then DTR, gives the port the line settings it had, and releases
// it. Without a port, setting a line does nothing and reading one gives false, because a
// modem status that cannot be read counts as all lines off.
class TBlockSerial {
public:
    TBlockSerial() = default;
    ~TBlockSerial();
    TBlockSerial(const TBlockSerial&) = delete;
    TBlockSerial& operator=(const TBlockSerial&) = delete;

    int LastError = 0;
    std::string LastErrorDesc;

    // Opens `comPort` by name: a registered virtual port, a numbered serial port ("com1",
    // "/dev/ttyS0"), or a device path. While a port is held, fails with ErrPortAlreadyOpen and
    // keeps the held port. It does not wait for DSR or CTS.
    void Connect(const std::string& comPort);
    void CloseSocket();
    bool InstanceActive() const { return Device != nullptr; }

    void SetDTR(bool asserted);
    void SetRTS(bool asserted);
    bool CTS();
    bool DSR();
    // Both status lines from one read of the modem status; false (and LastError set) when the
    // status could not be read, and then both read as not asserted.
    bool ReadLines(ModemStatus& status);
    // The driver behind the held port (SerialDevice::Driver), "" without one.
    std::string Driver() const { return Device ? Device->Driver() : std::string(); }
    // Line changes and status reads that failed on the held port since it was opened: a cable
    // pulled out fails every call from then on.
    int FailedCalls = 0;

private:
    void Record(const SerialError& error);
    ModemStatus ReadStatus();

    std::unique_ptr<SerialDevice> Device;
};

} // namespace platform
