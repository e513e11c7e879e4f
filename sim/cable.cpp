#include "sim/cable.h"
#include "sim/port_name.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <tuple>

namespace sim {

namespace {

constexpr std::int64_t Us = 1000;

const std::vector<CableModel>& Models() {
    // Times as measured on such cables, or as the drivers' request paths make them.
    static const std::vector<CableModel> models = {
        {"ideal", "", 0, 0, 0, 0, false},
        {"uart", "serial8250", 2 * Us, 2 * Us, 0, 0, false},
        {"ftdi", "ftdi_sio", 250 * Us, 250 * Us, 0, 0, false},
        {"cp210x", "cp210x", 250 * Us, 250 * Us, 0, 0, false},
        {"ch341", "ch341", 350 * Us, 5 * Us, 1000 * Us, 100 * Us, false},
        {"pl2303", "pl2303", 350 * Us, 5 * Us, 1000 * Us, 100 * Us, false},
        {"cdc_acm", "cdc_acm", 250 * Us, 5 * Us, 1000 * Us, 100 * Us, true},
    };
    return models;
}

class CableDevice final : public platform::SerialDevice {
public:
    CableDevice(std::unique_ptr<platform::SerialDevice> inner, const CableModel& model,
                std::shared_ptr<Clock> clock, std::shared_ptr<CablePort::Calls> calls)
        : Inner(std::move(inner)), Model(model), Time(std::move(clock)), Counted(std::move(calls)) {
        // The slave held SCL before the port was opened.
        if (Model.SclHeld)
            Inner->SetOutput(platform::ModemOutput::Rts, true);
        platform::ModemStatus lines;
        Inner->ReadStatus(lines);
        History.push_back({std::numeric_limits<std::int64_t>::min() / 2, lines});
    }

    platform::SerialError SetOutput(platform::ModemOutput line, bool asserted) override {
        ++Counted->Sets;
        if (auto e = Unplugged())
            return e;
        Time->Pass(Model.SetNs / 2);
        // The programmer behind the cable inverts: without inverters, an output's level is
        // the other one.
        if (Model.Direct)
            asserted = !asserted;
        if (Model.SclHeld && line == platform::ModemOutput::Rts)
            asserted = true; // the slave's pull-down wins whatever RTS does
        auto error = Inner->SetOutput(line, asserted);
        if (Model.ReportPeriodNs > 0) {
            platform::ModemStatus lines;
            Inner->ReadStatus(lines);
            History.push_back({Time->NowNs(), lines});
        }
        Time->Pass(Model.SetNs - Model.SetNs / 2);
        return error;
    }

    platform::SerialError ReadStatus(platform::ModemStatus& status) override {
        ++Counted->Reads;
        if (auto e = Unplugged())
            return e;
        Time->Pass(Model.ReadNs);
        platform::SerialError error;
        if (Model.ReportPeriodNs == 0)
            error = Inner->ReadStatus(status);
        else
            status = LastReport();
        if (Model.Direct) {
            status.Cts = !status.Cts;
            status.Dsr = !status.Dsr;
        }
        if (Model.CtsFrozen)
            status.Cts = true;
        return error;
    }

    platform::SerialError Purge() override {
        if (auto e = Unplugged())
            return e;
        return Inner->Purge();
    }

    // The line settings are no line call: they fail once the cable is out, without counting
    // toward UnplugAfter.
    platform::SerialError TakeLine() override {
        if (auto e = PulledOut())
            return e;
        return Inner->TakeLine();
    }

    platform::SerialError RestoreLine() override {
        if (auto e = PulledOut())
            return e;
        return Inner->RestoreLine();
    }

    std::string Driver() const override { return Model.Driver; }

private:
    struct Lines {
        std::int64_t Ns;
        platform::ModemStatus Status;
    };

    platform::SerialError Unplugged() {
        if (Model.UnplugAfter < 0 || Counted->All++ < Model.UnplugAfter)
            return {};
        return {EIO, std::strerror(EIO)};
    }

    platform::SerialError PulledOut() const {
        if (Model.UnplugAfter < 0 || Counted->All < Model.UnplugAfter)
            return {};
        return {EIO, std::strerror(EIO)};
    }

    // The copy the driver holds: the lines as the latest report that has arrived saw them.
    platform::ModemStatus LastReport() {
        const std::int64_t p = Model.ReportPeriodNs, seen = Time->NowNs() - Model.TransitNs;
        const std::int64_t reportAt = (seen >= 0 ? seen / p : (seen - p + 1) / p) * p;
        // Entries no later report can return are dropped.
        while (History.size() > 1 && History[1].Ns <= reportAt)
            History.pop_front();
        return History.front().Status;
    }

    std::unique_ptr<platform::SerialDevice> Inner;
    CableModel Model;
    std::shared_ptr<Clock> Time;
    std::shared_ptr<CablePort::Calls> Counted;
    std::deque<Lines> History;
};

} // namespace

std::optional<CableModel> FindCable(const std::string& name) {
    const std::string wanted = name == "ch340" ? "ch341" : name;
    for (const auto& m : Models())
        if (m.Name == wanted)
            return m;
    return std::nullopt;
}

std::string CableNames() {
    std::string names;
    for (const auto& m : Models())
        names += (names.empty() ? "" : ", ") + m.Name;
    return names;
}

CablePort::CablePort(std::shared_ptr<platform::VirtualPort> inner, CableModel model,
                     std::shared_ptr<Clock> clock)
    : Inner(std::move(inner)), Model(std::move(model)), Time(std::move(clock)) {}

std::unique_ptr<platform::SerialDevice> CablePort::Open(platform::SerialError& error) {
    if (Model.UnplugAfter >= 0 && Counted->All >= Model.UnplugAfter) {
        error = {ENODEV, std::strerror(ENODEV)};
        return nullptr;
    }
    auto device = Inner->Open(error);
    if (!device)
        return nullptr;
    return std::make_unique<CableDevice>(std::move(device), Model, Time, Counted);
}

bool ParseCableOptions(const std::string& name, std::string& base, CableModel& model,
                       std::string& error) {
    model = *FindCable("ideal");
    std::string rest;
    std::tie(base, rest) = SplitCableOptions(name);
    if (base.size() == name.size())
        return true;
    const std::string known =
        "adapter=NAME (" + CableNames() + "), unplug=CALLS, hold=scl, wiring=direct";
    std::vector<std::string> seen;
    while (!rest.empty()) {
        const std::size_t next = rest.find(',');
        const std::string option = rest.substr(0, next);
        rest = next == std::string::npos ? "" : rest.substr(next + 1);
        const std::size_t eq = option.find('=');
        const std::string key = option.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        // Of two values, neither is surely the one meant.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            error = "'" + key + "=' is given twice";
            return false;
        }
        seen.push_back(key);
        if (key == "adapter" && FindCable(value)) {
            const CableModel chosen = *FindCable(value);
            model.Name = chosen.Name;
            model.Driver = chosen.Driver;
            model.SetNs = chosen.SetNs;
            model.ReadNs = chosen.ReadNs;
            model.ReportPeriodNs = chosen.ReportPeriodNs;
            model.TransitNs = chosen.TransitNs;
            model.CtsFrozen = chosen.CtsFrozen;
        } else if (key == "unplug" && !value.empty() &&
                   value.find_first_not_of("0123456789") == std::string::npos &&
                   value.size() < 12) {
            model.UnplugAfter = std::stoll(value);
        } else if (key == "hold" && value == "scl") {
            model.SclHeld = true;
        } else if (key == "wiring" && (value == "direct" || value == "inverting")) {
            model.Direct = value == "direct";
        } else if (key == "wiring") {
            error = "'" + value + "' is no wiring: inverting or direct";
            return false;
        } else if (key == "adapter") {
            error = "'" + value + "' is not a cable model: " + CableNames();
            return false;
        } else {
            error = "'" + option + "' is no option of a simulated port (" + known + ")";
            return false;
        }
    }
    return true;
}

} // namespace sim
