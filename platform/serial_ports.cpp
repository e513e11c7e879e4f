/*
 * Turns what the system reports about a serial port into a chip name, by looking it up in two
 * fixed tables. USB IDs must match a whole entry, while Windows device names need only begin with
 * one. Both lookups lower-case their input first, so table entries must be written in lower case.
 */
#include "platform/serial_ports.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string UsbSerialChip(const std::string& vendor, const std::string& product) {
    struct Known {
        const char* Id;
        const char* Chip;
    };
    // The IDs the makers' own drivers bind to.
    static const Known known[] = {
        {"1a86:7523", "CH340"},    {"1a86:5523", "CH341"},    {"1a86:7522", "CH340K"},
        {"1a86:55d4", "CH9102"},   {"1a86:55d3", "CH343"},    {"0403:6001", "FT232R"},
        {"0403:6010", "FT2232"},   {"0403:6011", "FT4232"},   {"0403:6014", "FT232H"},
        {"0403:6015", "FT231X"},   {"10c4:ea60", "CP210x"},   {"10c4:ea70", "CP2105"},
        {"10c4:ea71", "CP2108"},   {"067b:2303", "PL2303"},   {"067b:23a3", "PL2303GS"},
        {"067b:23c3", "PL2303GT"}, {"067b:23d3", "PL2303GL"},
    };
    // IDs need their leading zeros: "0403" and "6001" find FT232R, "403" finds nothing.
    const std::string id = Lower(vendor) + ":" + Lower(product);
    for (const Known& k : known)
        if (id == k.Id)
            return k.Chip;
    return "";
}

std::string WindowsSerialChip(const std::string& kernelName) {
    struct Known {
        const char* Prefix;
        const char* Chip;
    };
    // The device names the drivers give their ports in HARDWARE\DEVICEMAP\SERIALCOMM.
    static const Known known[] = {
        {"\\device\\vcp", "FTDI"},
        {"\\device\\silabser", "CP210x"},
        {"\\device\\ch341ser", "CH340"},
        {"\\device\\wch", "CH340"},
        {"\\device\\prolificserial", "PL2303"},
        {"\\device\\usbser", "USB CDC"},
    };
    const std::string name = Lower(kernelName);
    for (const Known& k : known)
        if (name.rfind(k.Prefix, 0) == 0)
            return k.Chip;
    return "";
}

} // namespace platform
