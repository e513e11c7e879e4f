#pragma once

#include "bus/i2cdev.h"

#include <QList>
#include <QString>

namespace studio {

// One name the port box offers: what is opened, and what it is.
struct PortEntry {
    QString Name;        // "/dev/ttyUSB0", "COM3", "sim:24LC02"
    QString Description; // "CH340 (ch341)", "simulated 24LC02"
};

// The system's ports with what each is (a stable /dev/serial/by-id name beside it, as an entry
// of its own), then the simulated ones: "sim" and "sim:TYPE" for each simulated chip, and "sim"
// behind each modelled USB-serial cable.
QList<PortEntry> SystemPortEntries();
QList<PortEntry> SimulatedPortEntries();
// The I2C adapters of their own: each i2c-dev bus ("i2c:1 — I2C bus 1: its driver's name"), and
// the CH341A USB programmer by the name that opens the only board attached. Nothing is opened
// to list them.
QList<PortEntry> AdapterPortEntries(const bus::I2cDevPlaces& places = {});

// The chip's names as the makers write them, the canonical one first ("24LC256", "24AA256",
// "AT24C256", ...): every name FindChip knows for it, without revision letters.
QStringList MakerNames(const QString& canonical);

} // namespace studio
