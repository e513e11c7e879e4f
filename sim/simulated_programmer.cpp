#include "sim/simulated_programmer.h"

#include "platform/convert.h"
#include "sim/cable.h"
#include "sim/chip_file.h"
#include "sim/port_name.h"

#include <map>

namespace sim {

namespace {

class SimDevice final : public platform::SerialDevice {
public:
    explicit SimDevice(std::shared_ptr<SimProgrammer> programmer)
        : Programmer(std::move(programmer)) {}
    ~SimDevice() override { Programmer->Release(); }

    platform::SerialError SetOutput(platform::ModemOutput line, bool asserted) override {
        Programmer->SetOutput(line, asserted);
        return {};
    }
    platform::SerialError ReadStatus(platform::ModemStatus& status) override {
        status = Programmer->ReadStatus();
        return {};
    }
    platform::SerialError Purge() override {
        Programmer->Purge();
        return {};
    }
    platform::SerialError TakeLine() override {
        Programmer->TakeLine();
        return {};
    }
    platform::SerialError RestoreLine() override {
        Programmer->RestoreLine();
        return {};
    }

private:
    std::shared_ptr<SimProgrammer> Programmer;
};

} // namespace

SimProgrammer::SimProgrammer(const ChipType& chip, std::shared_ptr<Clock> clock)
    : Eeprom(chip), TimeSource(std::move(clock)) {}

std::unique_ptr<platform::SerialDevice> SimProgrammer::Open(platform::SerialError& error) {
    if (PortHeld) {
        error = {platform::ErrPortInUse, "the simulated port is in use by another port object"};
        return nullptr;
    }
    PortHeld = true;
    ++Opens;
    if (HardwareFlowControl) {
        Rts = true;
        Settle();
    }
    Note(TraceEvent::Kind::Open, "", true);
    return std::make_unique<SimDevice>(shared_from_this());
}

void SimProgrammer::Release() {
    // With the port gone the adapter's outputs fall back to released.
    Dtr = Rts = false;
    PortHeld = false;
    FlowControlFound.reset();
    Settle();
    if (Store && Eeprom.Memory() != Stored)
        SaveContents();
    Note(TraceEvent::Kind::Close, "", false);
}

// The present contents count as already stored, so nothing is saved until they change. Clearing
// the failure puts the chip back on the bus.
void SimProgrammer::KeepContentsIn(std::unique_ptr<ChipStore> store) {
    Store = std::move(store);
    Stored = Eeprom.Memory();
    StoredCycles = Eeprom.WriteCycles;
    StoreFailure.clear();
}

void SimProgrammer::SaveContents() {
    if (!Store || !StoreFailure.empty())
        return;
    std::string error;
    if (Store->Save(Eeprom.Memory(), error)) {
        Stored = Eeprom.Memory();
        StoredCycles = Eeprom.WriteCycles;
    } else {
        // ChipOnBus takes an empty text for "no failure", so a store that gives no reason still
        // needs one here.
        StoreFailure = error.empty() ? "the chip's contents could not be saved" : error;
    }
}

bool SimProgrammer::Sda() const {
    return !Dtr && !Fault.SdaStuckLow && !Fault.SlaveHoldsSda &&
           Fault.SlaveHoldsSdaForClocks == 0 && !(Eeprom.PullsSdaLow() && ChipOnBus());
}

bool SimProgrammer::Scl() const {
    return !Rts && !Fault.SclStuckLow;
}

void SimProgrammer::Settle() {
    if (!ChipOnBus())
        return;
    // The chip may answer a change by driving SDA (only while SCL is low), which it then sees
    // as a change of its own that it never answers, SCL being low: the second round finds
    // nothing new and ends the loop. The third round only bounds a model that would not settle.
    for (int round = 0; round < 3; ++round) {
        const bool before = Eeprom.PullsSdaLow();
        Eeprom.Update(Sda(), Scl(), TimeSource->NowNs());
        if (Eeprom.PullsSdaLow() == before)
            break;
    }
    // A STOP has just begun a write cycle: the new contents go to the store at once.
    if (Store && Eeprom.WriteCycles != StoredCycles)
        SaveContents();
}

void SimProgrammer::SetOutput(platform::ModemOutput line, bool asserted) {
    const bool sclHigh = Scl();
    const bool releasingSda = line == platform::ModemOutput::Dtr && Dtr && !asserted;
    if (line == platform::ModemOutput::Dtr)
        Dtr = asserted;
    else if (!HardwareFlowControl)
        Rts = asserted;
    // A stranded slave changes its output only as a clock ends, while SCL is low.
    if (sclHigh && !Scl() && Fault.SlaveHoldsSdaForClocks > 0)
        --Fault.SlaveHoldsSdaForClocks;
    Settle();
    if (releasingSda && sclHigh && !Sda())
        ++StopBlocked;
    Note(TraceEvent::Kind::Output, line == platform::ModemOutput::Dtr ? "DTR" : "RTS", asserted);
}

platform::ModemStatus SimProgrammer::ReadStatus() {
    platform::ModemStatus status;
    status.Cts = !Sda();
    status.Dsr = !Scl();
    Note(TraceEvent::Kind::Sample, "status", status.Cts);
    return status;
}

void SimProgrammer::Purge() {
    Note(TraceEvent::Kind::Purge, "", false);
}

// Turning flow control off leaves RTS where the UART had it; turning it back on hands RTS to
// the UART again, which asserts it.
void SimProgrammer::TakeLine() {
    if (!FlowControlFound)
        FlowControlFound = HardwareFlowControl;
    HardwareFlowControl = false;
}

void SimProgrammer::RestoreLine() {
    if (!FlowControlFound)
        return;
    HardwareFlowControl = *FlowControlFound;
    FlowControlFound.reset();
    if (HardwareFlowControl && PortHeld) {
        Rts = true;
        Settle();
    }
}

void SimProgrammer::NoteDelay() {
    Note(TraceEvent::Kind::Delay, "", false);
}

// Reads the bus as it is at the call, which is why SetOutput notes its event only after Settle.
void SimProgrammer::Note(TraceEvent::Kind kind, const char* line, bool value) {
    if (Tracing)
        Trace.push_back({kind, line, value, Sda(), Scl()});
}

namespace {
std::map<std::string, std::shared_ptr<SimProgrammer>>& StandardPorts() {
    static std::map<std::string, std::shared_ptr<SimProgrammer>> ports;
    return ports;
}

// "sim:24AA256:chip.bin" as "sim:24LC256:chip.bin": the chip's name as the simulator knows it.
std::string CanonicalPortName(const std::string& name, const PortName& parts,
                              const ChipNames& names) {
    if (FindChipType(parts.Type) || !names)
        return name;
    const std::string canonical = names(parts.Type);
    if (!FindChipType(canonical))
        return name;
    return name.substr(0, 4) + canonical + name.substr(4 + parts.Type.size());
}
} // namespace

namespace {
// "sim:..." and "sim,..." names resolved with the program's chip names.
void RegisterResolvers(ChipNames names) {
    const auto shared = std::make_shared<const ChipNames>(std::move(names));
    const auto resolve = [shared](const std::string& name, platform::SerialError& error) {
        return ResolveSimPort(name, error, *shared);
    };
    platform::RegisterVirtualPortResolver("sim:", resolve);
    platform::RegisterVirtualPortResolver("sim,", resolve);
}
} // namespace

std::shared_ptr<platform::VirtualPort>
ResolveSimPort(const std::string& typed, platform::SerialError& error, const ChipNames& names) {
    const auto parts = ParsePortName(typed);
    if (!parts)
        return nullptr;
    const bool file = typed.size() > 3 && typed[3] == ':';
    const std::string name = file ? CanonicalPortName(typed, *parts, names) : typed;
    if (parts->Base.size() == typed.size()) { // no cable options
        if (auto port = platform::FindVirtualPort(name))
            return port; // "sim:24AA256": the standard port of its canonical name
        return file ? ResolveFilePort(name, error) : nullptr;
    }
    std::string base, why;
    CableModel model;
    if (!ParseCableOptions(name, base, model, why)) {
        error = {platform::ErrBadPortOption, why};
        return nullptr;
    }
    std::shared_ptr<platform::VirtualPort> inner = platform::FindVirtualPort(base);
    if (!inner && file)
        inner = ResolveFilePort(base, error);
    if (!inner) {
        if (!error)
            error = {platform::ErrNoSuchPort, "no simulated port is called '" + base + "'"};
        return nullptr;
    }
    static const auto clock = std::make_shared<MonotonicClock>();
    return std::make_shared<CablePort>(inner, model, clock);
}

void RegisterStandardPorts(ChipNames names) {
    auto& ports = StandardPorts();
    if (!ports.empty()) {
        if (names)
            RegisterResolvers(std::move(names));
        return;
    }
    auto clock = std::make_shared<MonotonicClock>();
    ports["sim"] = std::make_shared<SimProgrammer>(*FindChipType("24LC256"), clock);
    for (const auto& type : ChipTypes())
        ports["sim:" + type.Name] = std::make_shared<SimProgrammer>(type, clock);
    for (const auto& [name, port] : ports)
        platform::RegisterVirtualPort(name, port);
    RegisterResolvers(std::move(names));
}

// Looks up the exact key: an alias such as "sim:24AA256" gives null here, since only
// ResolveSimPort maps names.
std::shared_ptr<SimProgrammer> StandardPort(const std::string& name) {
    auto it = StandardPorts().find(name);
    return it == StandardPorts().end() ? nullptr : it->second;
}

} // namespace sim
