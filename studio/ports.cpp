/*
 * Builds lists of port names paired with readable descriptions, and the list of names one chip
 * goes by. The port functions don't depend on each other: each asks its own source (the system,
 * the simulator, the I2C buses) afresh on every call and keeps nothing. An entry's name is an
 * identifier and stays untranslated, while fixed wording in the descriptions is translated as the
 * entry is built, so a change of language needs the lists built again.
 */
#include "studio/ports.h"

#include "chip/chips.h"
#include "platform/serial_ports.h"
#include "sim/cable.h"
#include "sim/eeprom24lc.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace studio {

namespace {

// Takes the first text that isn't empty, from the most telling to the least: chip, product, USB
// id, kernel name, then a generic phrase, so the result is never empty. The driver is added to
// whichever won.
QString Describe(const platform::SerialPortInfo& port) {
    QString what = QString::fromStdString(port.Chip);
    if (what.isEmpty())
        what = QString::fromStdString(port.Product);
    if (what.isEmpty() && !port.UsbId.empty())
        what = QCoreApplication::translate("studio::Ports", "USB device %1")
                   .arg(QString::fromStdString(port.UsbId));
    if (what.isEmpty() && !port.KernelName.empty())
        what = QString::fromStdString(port.KernelName);
    if (what.isEmpty())
        what = QCoreApplication::translate("studio::Ports", "serial port");
    if (!port.Driver.empty())
        what += QStringLiteral(" (%1)").arg(QString::fromStdString(port.Driver));
    return what;
}

} // namespace

QList<PortEntry> SystemPortEntries() {
    QList<PortEntry> entries;
    for (const platform::SerialPortInfo& port : platform::SystemSerialPorts()) {
        const QString what = Describe(port);
        entries.push_back({QString::fromStdString(port.Device), what});
        // A link's entry follows its device's and is described by the device name, which shows
        // that both lead to one port.
        for (const std::string& link : port.Links)
            entries.push_back({QString::fromStdString(link),
                               QCoreApplication::translate("studio::Ports", "%1, the same port")
                                   .arg(QString::fromStdString(port.Device))});
    }
    return entries;
}

QList<PortEntry> SimulatedPortEntries() {
    QList<PortEntry> entries;
    entries.push_back(
        {QStringLiteral("sim"), QCoreApplication::translate("studio::Ports", "simulated 24LC256")});
    for (const sim::ChipType& type : sim::ChipTypes()) {
        const QString name = QString::fromStdString(type.Name);
        entries.push_back({QStringLiteral("sim:") + name,
                           QCoreApplication::translate("studio::Ports", "simulated %1").arg(name)});
    }
    const QString cables = QString::fromStdString(sim::CableNames());
    // The cable names arrive as one string and are split at comma and space: "ideal, uart" gives
    // the single entry "sim,adapter=uart", as the ideal cable is left out.
    for (const QString& cable : cables.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        if (cable == QLatin1String("ideal"))
            continue;
        entries.push_back(
            {QStringLiteral("sim,adapter=") + cable,
             QCoreApplication::translate("studio::Ports", "simulated 24LC256 behind a %1 cable")
                 .arg(cable)});
    }
    return entries;
}

QList<PortEntry> AdapterPortEntries(const bus::I2cDevPlaces& places) {
    QList<PortEntry> entries;
    for (const int bus : bus::I2cDevBuses(places)) {
        const QString name = QString::fromStdString(bus::I2cDevName(bus, places));
        // The bus number is filled in before the name, so a percent sign in the driver's name is
        // not taken for a placeholder.
        entries.push_back(
            {QStringLiteral("i2c:%1").arg(bus),
             name.isEmpty()
                 ? QCoreApplication::translate("studio::Ports", "I2C bus %1 (i2c-dev)").arg(bus)
                 : QCoreApplication::translate("studio::Ports", "I2C bus %1: %2 (i2c-dev)")
                       .arg(bus)
                       .arg(name)});
    }
    // Added without looking for the device, so the list always has at least this entry.
    entries.push_back({QStringLiteral("ch341a"),
                       QCoreApplication::translate("studio::Ports", "CH341A USB programmer")});
    return entries;
}

QStringList MakerNames(const QString& canonical) {
    const auto chip = chip::FindChip(canonical.toStdString());
    if (!chip)
        return {};
    QStringList names{QString::fromStdString(chip->Name)};
    static const char* const prefixes[] = {"24LC", "24AA", "24FC",   "24C",   "AT24C",
                                           "M24C", "M24",  "CAT24C", "CAT24", "24"};
    QString size = QString::fromStdString(chip->Name);
    // Leaves the size: "24LC256" becomes "256". A name with neither prefix stays whole.
    size.remove(QRegularExpression(QStringLiteral("^(24LC|AT24C)")));
    for (const char* prefix : prefixes)
        for (const QString& digits :
             {size, QStringLiteral("M01"), QStringLiteral("M02"), QStringLiteral("1024")}) {
            const QString name = QLatin1String(prefix) + digits;
            const auto found = chip::FindChip(name.toStdString());
            // Candidates are guesses, and FindChip decides: "24AA256" stays only if it resolves to
            // the same chip. The contains check drops repeats, such as "24LC" + "256", already
            // first in the list.
            if (found && found->Name == chip->Name && !names.contains(name))
                names.push_back(name);
        }
    return names;
}

} // namespace studio
