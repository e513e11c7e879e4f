// Where there is no i2c-dev (Windows): no bus opens.
#include "i2cdev.h"

namespace bus {

std::unique_ptr<I2cDevAdapter> I2cDevAdapter::Open(int bus, std::string& error,
                                                   const I2cDevPlaces&) {
    error = "i2c-" + std::to_string(bus) + ": i2c-dev buses exist only on Linux";
    return nullptr;
}

} // namespace bus
