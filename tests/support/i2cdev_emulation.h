#pragma once

// Emulated Linux i2c-dev buses, for tests and benchmarks: a shared library loaded with
// LD_PRELOAD (support/i2cdev_shim.cpp) takes open() of FOLDER/i2c-N for the buses made here and
// answers ioctl(I2C_FUNCS, I2C_SLAVE, I2C_RDWR, I2C_SMBUS) on them as the kernel's i2c-dev and
// an adapter driver do: each transfer is clocked bit by bit into the simulator's 24xx model at
// the bus's clock, and the ioctl returns when the transfer would have ended on a real bus. Every
// other open() and ioctl() goes to the C library, except a real /dev/i2c-*, which the shim
// refuses (EACCES) so that no test reaches a real bus.

#include "sim/eeprom24lc.h"

#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace emulation {

// How the adapter's driver reports a byte not acknowledged.
enum class NackStyle {
    AlgoBit, // i2c-algo-bit (i2c-gpio, DDC): ENXIO for the address, EIO for a data byte
    Remote,  // bcm2835, designware and most hardware adapters: EREMOTEIO for either
};

struct I2cBus {
    // As an i2c-algo-bit bus reports it; an SMBus-only adapter clears I2C_FUNC_I2C.
    unsigned long Funcs = I2C_FUNC_I2C | I2C_FUNC_NOSTART | I2C_FUNC_SMBUS_EMUL;
    NackStyle Nacks = NackStyle::AlgoBit;
    std::int64_t Hz = 400'000;
    std::unique_ptr<sim::Eeprom24LC> Chip; // none: nothing on the bus
    std::set<std::uint8_t> Held;           // addresses a kernel driver holds (I2C_SLAVE: EBUSY)
    // More than -1: after this many data bytes of writes have gone out, the adapter vanishes
    // in the middle of its transfer (a USB bridge unplugged): that ioctl fails with EIO, every
    // later one with ENODEV, and the node is gone.
    long UnplugAfterBytes = -1;
    bool Unplugged = false;

    // What reached the bus.
    int Transfers = 0;     // I2C_RDWR and I2C_SMBUS calls that went out on the bus
    int ZeroLength = 0;    // messages that wrote nothing (quick writes included)
    long BitPeriods = 0;   // SCL periods clocked, STARTs and STOPs counted as one
    long DataBytesOut = 0; // bytes of writes after the address
};

// The control functions the shim exports (found with dlsym: the shim is not linked in).
// Makes bus `number` under `folder` (or finds it), with no chip; forgets every bus made before
// it under another folder.
using BusFunction = I2cBus* (*)(const char* folder, int number);
inline constexpr const char* BusFunctionName = "programator_emulated_i2c_bus";

// The shim's path, given by the build, and the call above from the preloaded shim, or null
// where the process was started without it.
BusFunction Shim();
// Starts the program again, with its arguments, with the shim preloaded, unless it is already:
// from a static initializer, before any thread starts. Where that fails, Shim() stays null.
void PreloadShim();

} // namespace emulation
