#pragma once

#include "sim/ch341a_device.h"

#include <memory>
#include <string>

namespace testing_support {

// Makes sure this process runs with umockdev's preload library (which gives it a testbed's
// /sys and /dev instead of the machine's): re-executes the program under it when it is not
// loaded yet. Call first in main().
void RunUnderUmockdev(char** argv);

// A umockdev testbed with emulated USB devices: libusb finds them in the testbed's sysfs, opens
// their device nodes and its usbfs ioctls (URBs submitted, reaped, discarded) reach the device
// models here. The machine's own USB devices are not visible in it: the constructor fails the
// test when it sees any.
class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    // A CH341A at USB bus `bus`, root port `port`, device address `address`, with `chip` (may
    // be null) on its pins. The device lives as long as this testbed.
    sim::Ch341aDevice& AddCh341a(int bus, int port, int address, sim::Eeprom24LC* chip);

    struct Impl;

private:
    std::unique_ptr<Impl> P;
};

} // namespace testing_support
