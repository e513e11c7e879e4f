/*
 * Turns i2c-dev port names into bus numbers and looks up adapters in sysfs by plain file and
 * folder reads, so no bus is opened here. One strict decimal parser serves both the names a caller
 * gives and the folder names found in sysfs. The SMBus test relies on the functionality bits a
 * derived adapter reports.
 */
#include "i2cdev.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace bus {

namespace {

std::optional<int> Decimal(std::string_view digits) {
    // Six digits at most keep `n` below 1000000, so it cannot overflow; "0042" gives 42, while "",
    // "-1" and "1a" give nothing.
    if (digits.empty() || digits.size() > 6)
        return std::nullopt;
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

std::optional<int> I2cDevBus(std::string_view port) {
    for (const std::string_view prefix : {std::string_view("i2c:"), std::string_view("/dev/i2c-")})
        if (port.starts_with(prefix))
            return Decimal(port.substr(prefix.size()));
    return std::nullopt;
}

std::string I2cDevName(int bus, const I2cDevPlaces& places) {
    std::ifstream in(places.SysRoot + "/class/i2c-dev/i2c-" + std::to_string(bus) + "/name");
    std::string name;
    if (!std::getline(in, name))
        return "";
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r'))
        name.pop_back();
    return name;
}

std::vector<int> I2cDevBuses(const I2cDevPlaces& places) {
    std::vector<int> buses;
    std::error_code ec;
    // With `ec` given, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry :
         std::filesystem::directory_iterator(places.SysRoot + "/class/i2c-dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("i2c-", 0) == 0)
            if (const auto bus = Decimal(std::string_view(name).substr(4)))
                buses.push_back(*bus);
    }
    // Directory order is unspecified.
    std::sort(buses.begin(), buses.end());
    return buses;
}

std::string I2cDevClockReason(int bus) {
    return "i2c-" + std::to_string(bus) +
           " runs at the clock its kernel driver sets (a device-tree or module parameter, on a "
           "Raspberry Pi dtparam=i2c_arm_baudrate=N in config.txt); the program cannot choose it";
}

bool I2cDevAdapter::SmbusOnly() const {
    constexpr unsigned long i2c = 0x00000001; // I2C_FUNC_I2C
    return (Functions() & i2c) == 0;
}

} // namespace bus
