#pragma once

#include "platform/serial_device.h"
#include "sim/clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// How a USB-serial cable's driver moves and reads the modem lines, as the simulated
// programmer's port shows it. Every call takes its time on the simulator's clock.
struct CableModel {
    std::string Name;        // as a port name gives it: "ch341"
    std::string Driver;      // the system driver it stands for: "ch341"
    std::int64_t SetNs = 0;  // a line change call
    std::int64_t ReadNs = 0; // a status read call
    // 0: the status is read live from the lines. Otherwise the driver keeps a copy that a
    // report from the device updates every ReportPeriodNs, with the lines as they were
    // TransitNs before it arrived; a read returns that copy.
    std::int64_t ReportPeriodNs = 0;
    std::int64_t TransitNs = 0;
    bool CtsFrozen = false; // CTS is always reported asserted (cdc_acm)
    // Set by options of the port name.
    bool SclHeld = false; // a slave holds SCL low
    // An adapter without inverters: every line active high (an asserted DTR drives SDA high,
    // CTS reads asserted while SDA is high), where the programmer's own adapter inverts each.
    bool Direct = false;
    // Calls after which every call fails, as on a pulled cable, and the port no longer opens
    // (-1: never).
    std::int64_t UnplugAfter = -1;
};

// The models by name: ideal (instant and live, the default), uart, ftdi, cp210x (live, a USB
// request each call), ch341 (also ch340) and pl2303 (lagging), cdc_acm (CTS frozen).
std::optional<CableModel> FindCable(const std::string& name);
std::string CableNames(); // "ideal, uart, ..."

// A port seen through a cable: opening it opens `inner` and wraps its device.
class CablePort final : public platform::VirtualPort {
public:
    CablePort(std::shared_ptr<platform::VirtualPort> inner, CableModel model,
              std::shared_ptr<Clock> clock);
    std::unique_ptr<platform::SerialDevice> Open(platform::SerialError& error) override;

    // Calls made on the devices opened so far, for tests and benchmarks.
    struct Calls {
        std::int64_t Sets = 0, Reads = 0;
        std::int64_t All = 0; // every call, toward UnplugAfter
    };
    const Calls& Made() const { return *Counted; }

private:
    std::shared_ptr<Calls> Counted = std::make_shared<Calls>();
    std::shared_ptr<platform::VirtualPort> Inner;
    CableModel Model;
    std::shared_ptr<Clock> Time;
};

// Splits "sim:24LC256:chip.bin,adapter=ch341,unplug=500,wiring=direct" into the port name before
// the options and the model they ask for; false and the reason for an option it does not know. A
// name without options gives the ideal model.
bool ParseCableOptions(const std::string& name, std::string& base, CableModel& model,
                       std::string& error);

} // namespace sim
