#pragma once

#include <string>
#include <vector>

namespace platform {

// A serial port the system has, as it describes it, found without opening anything.
struct SerialPortInfo {
    std::string Device;     // what to open: "/dev/ttyUSB0", "COM3"
    std::string Driver;     // the system's driver: "ch341", "ftdi_sio", "cdc_acm"; "" if unknown
    std::string Chip;       // the USB-serial chip by its USB IDs: "CH340", "FT232R"; "" if unknown
    std::string Product;    // the device's own product text, "" if none
    std::string UsbId;      // "1a86:7523", "" for a port that is not on USB
    std::string KernelName; // Windows: the registry's device name, "\Device\Silabser0"
    std::vector<std::string> Links; // stable names leading to it: /dev/serial/by-id/...
};

// The ports of this system, in order of their names: on Linux from sysfs, on Windows from the
// registry's SERIALCOMM map.
std::vector<SerialPortInfo> SystemSerialPorts();

#ifndef _WIN32
// Linux: the terminals under <sysfsRoot>/class/tty that sit on a device, with their links
// among <devRoot>/serial/by-id. A platform UART whose "type" is 0 is a place the kernel keeps
// for a port that is not there, and is left out. Only links and small text files are read.
std::vector<SerialPortInfo> SysfsSerialPorts(const std::string& sysfsRoot = "/sys",
                                             const std::string& devRoot = "/dev");
#endif

// The chip of a USB-serial adapter by its vendor and product IDs ("1a86", "7523" -> "CH340"),
// and on Windows by the driver's device name ("\Device\Silabser0" -> "CP210x"); "" when unknown.
std::string UsbSerialChip(const std::string& vendor, const std::string& product);
std::string WindowsSerialChip(const std::string& kernelName);

} // namespace platform
