#pragma once

#include "bus/messages.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bus {

// The bus number of a Linux i2c-dev port name: "i2c:N" or "/dev/i2c-N" (N decimal); nothing for
// any other name.
std::optional<int> I2cDevBus(std::string_view port);

// Where an i2c-dev bus is found: its device node DevFolder/i2c-N and its sysfs entries under
// SysRoot (class/i2c-dev/i2c-N/name, bus/i2c/devices/N-00AA/driver). Tests give folders of
// their own.
struct I2cDevPlaces {
    std::string DevFolder = "/dev";
    std::string SysRoot = "/sys";
};

// The adapter's name as its driver gives it ("bcm2835 (i2c@7e804000)", "MCP2221 usb-i2c
// bridge", "i915 gmbus dpb"), or "" where sysfs does not say.
std::string I2cDevName(int bus, const I2cDevPlaces& places = {});

// The buses i2c-dev offers, by number, from SysRoot/class/i2c-dev (nothing is opened); empty
// where there is no such folder (Windows, or the module not loaded).
std::vector<int> I2cDevBuses(const I2cDevPlaces& places = {});

// Why the clock of an i2c-dev bus cannot be chosen: its kernel driver sets it.
std::string I2cDevClockReason(int bus);

// An I2C adapter of the Linux kernel, through its i2c-dev node.
//
// Transfers go out whole through ioctl(I2C_RDWR): the messages joined by repeated STARTs, the
// STOP at the end (at most I2C_RDWR_IOCTL_MAX_MSGS messages and 8192 bytes a message, the
// i2c-dev limits). A long read that reports its progress or can be stopped goes out in parts of
// 256 bytes: the first with the messages before it, the rest as reads of the current address,
// which a 24xx continues where the previous part ended. A message that writes nothing goes out
// as such where the adapter can send it (I2C_FUNC_SMBUS_QUICK), otherwise as the address and a
// byte read and NACKed, which writes nothing either.
//
// An adapter that offers only SMBus (no I2C_FUNC_I2C) gets the SMBus transfers that carry the
// same bytes: quick or receive byte for the address alone, write byte, write byte data, write
// word data and I2C block write (the first byte as the command, at most 32 more) for writes,
// I2C block read (one byte written first, at most 32 read) or receive byte for reads. Longer
// messages are refused: Can().MaxMessageBytes says how long they may be (32, or 3 or 2 bytes
// without I2C block writes). An adapter with neither I2C nor the SMBus receive byte and write
// byte data is refused at open.
//
// The kernel's drivers report a refused byte by errno, and not all the same way (the I2C
// core's fault codes): ENXIO an address not acknowledged (i2c-algo-bit, i801), EREMOTEIO any
// byte not acknowledged (bcm2835, designware, most hardware adapters), EIO a data byte not
// acknowledged (i2c-algo-bit), or a USB bridge's failed transfer. All three are taken for a
// NACK, and the address alone is then tried to tell which: refused, it is an AddressNack;
// acknowledged, a DataNack, whose byte is not known (Can().NackOfEachByte is false: the byte is
// the message's last, the most that may have reached the chip). ENODEV, ESHUTDOWN, ENOENT,
// EPROTO, EPIPE and EBADF mean the adapter is gone (an unplugged USB bridge): PortLost.
// ETIMEDOUT means the driver gave up waiting on the bus (SCL held low, a clock stretched too
// long): SclLow. EAGAIN and EBUSY (arbitration lost to another master, a bus busy) are tried
// twice more, then PortLost. Anything else (EOPNOTSUPP: the driver refuses that shape or length
// of transfer) is PortLost. LastError() says which errno, and what it means, for each.
//
// Acknowledge polling tries the address alone until it is acknowledged, then the transfer; an
// attempt begun PollNs after the first refusal that is refused too ends it (AddressNack).
//
// A kernel driver bound to an address (at24 on 0x50, say) makes I2C_SLAVE fail with EBUSY;
// I2C_RDWR does not check, and would race that driver. So every address a transfer names is
// first checked with I2C_SLAVE; a held one ends the transfer before anything reaches the bus
// (PortLost, with LastError() from Held()). I2C_SLAVE_FORCE is never used.
//
// The bus runs at the clock its driver was given: Can().ClockOfTheBus is true and MinHz and
// MaxHz are 0. Recover() cannot clock a stuck bus free from user space (the kernel's drivers
// do it themselves where they can); it only finds a vanished adapter. Lines() cannot see the
// lines.
class I2cDevAdapter : public MessageAdapter {
public:
    // Opens bus `bus`; nothing, with `error` saying why (no such bus, no permission, a bus
    // that offers neither I2C nor SMBus transfers), where it cannot. On Windows: always
    // nothing, as there is no i2c-dev.
    static std::unique_ptr<I2cDevAdapter> Open(int bus, std::string& error,
                                               const I2cDevPlaces& places = {});

    virtual int Bus() const = 0;
    // As I2cDevName.
    virtual const std::string& Name() const = 0;
    // I2C_FUNCS: the adapter's functionality bits.
    virtual unsigned long Functions() const = 0;
    bool SmbusOnly() const;
    // "" where `address` is free, else why it cannot be used: "the at24 driver holds 0x50: …"
    // with what to do.
    virtual std::string Held(std::uint8_t address) = 0;
    // What made the last transfer that failed fail, errno and its meaning.
    virtual const std::string& LastError() const = 0;
};

} // namespace bus
