#include "serial.h"

#include "convert.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace platform {

namespace {

// Like everything else in the program, the registry is used from one thread only.
std::map<std::string, std::shared_ptr<VirtualPort>>& Registry() {
    static std::map<std::string, std::shared_ptr<VirtualPort>> ports;
    return ports;
}

std::map<std::string, VirtualPortResolver>& Resolvers() {
    static std::map<std::string, VirtualPortResolver> resolvers;
    return resolvers;
}

std::optional<int> NumberAfter(const std::string& upper, const std::string& prefix) {
    if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    long long n = 0;
    for (std::size_t i = prefix.size(); i < upper.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(upper[i])))
            return std::nullopt;
        n = n * 10 + (upper[i] - '0');
        if (n > 1'000'000)
            return std::nullopt;
    }
    return static_cast<int>(n);
}

} // namespace

void RegisterVirtualPort(const std::string& name, std::shared_ptr<VirtualPort> port) {
    Registry()[UpperCase(name)] = std::move(port);
}

void UnregisterVirtualPort(const std::string& name) {
    Registry().erase(UpperCase(name));
}

std::shared_ptr<VirtualPort> FindVirtualPort(const std::string& name) {
    auto it = Registry().find(UpperCase(name));
    return it == Registry().end() ? nullptr : it->second;
}

void RegisterVirtualPortResolver(const std::string& prefix, VirtualPortResolver resolver) {
    Resolvers()[UpperCase(prefix)] = std::move(resolver);
}

void UnregisterVirtualPortResolver(const std::string& prefix) {
    Resolvers().erase(UpperCase(prefix));
}

std::shared_ptr<VirtualPort> ResolveVirtualPort(const std::string& name, SerialError& error) {
    if (auto port = FindVirtualPort(name))
        return port;
    // The longest prefix that fits decides.
    const std::string upper = UpperCase(name);
    const VirtualPortResolver* chosen = nullptr;
    std::size_t chosenLength = 0;
    for (const auto& [prefix, resolver] : Resolvers())
        if (upper.compare(0, prefix.size(), prefix) == 0 &&
            (!chosen || prefix.size() > chosenLength)) {
            chosen = &resolver;
            chosenLength = prefix.size();
        }
    return chosen ? (*chosen)(name, error) : nullptr;
}

std::string TtyDriverName(const std::string& device, const std::string& sysfsRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::path(device), ec);
    if (ec)
        path = device;
    const fs::path link =
        fs::path(sysfsRoot) / "class" / "tty" / path.filename() / "device" / "driver";
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

ScopedVirtualPort::ScopedVirtualPort(std::string name, std::shared_ptr<VirtualPort> port)
    : Name(std::move(name)) {
    RegisterVirtualPort(Name, std::move(port));
}

ScopedVirtualPort::~ScopedVirtualPort() {
    UnregisterVirtualPort(Name);
}

std::optional<int> SerialPortNumber(const std::string& name) {
    const std::string upper = UpperCase(name);
    if (auto n = NumberAfter(upper, "COM"); n && *n >= 1)
        return n;
    if (auto k = NumberAfter(upper, "/DEV/TTYS"))
        return *k + 1;
    return std::nullopt;
}

std::string SystemDeviceName(const std::string& name) {
    auto n = SerialPortNumber(name);
    if (!n)
        return name;
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(*n);
#else
    return "/dev/ttyS" + std::to_string(*n - 1);
#endif
}

TBlockSerial::~TBlockSerial() {
    CloseSocket();
}

void TBlockSerial::Record(const SerialError& error) {
    LastError = error.Code;
    LastErrorDesc = error.Text;
}

void TBlockSerial::Connect(const std::string& comPort) {
    if (Device) {
        Record({ErrPortAlreadyOpen, "this serial-port object already holds a port"});
        return;
    }
    SerialError error;
    std::unique_ptr<SerialDevice> device;
    if (auto port = ResolveVirtualPort(comPort, error))
        device = port->Open(error);
    else if (!error) // a name a resolver refused never reaches the system
        device = OpenSystemDevice(SystemDeviceName(comPort), error);
    if (!device) {
        if (!error)
            error = {ErrNoSuchPort, "cannot open " + comPort};
        Record(error);
        return;
    }
    // A port whose lines are not ours (flow control that the driver keeps) is let go before
    // a line moves: whatever we set, the bus would not follow.
    if (auto failed = device->TakeLine()) {
        device->RestoreLine();
        Record(failed);
        return;
    }
    // The back ends refuse a port without modem lines; a line call that fails on an opened
    // port is ignored here, as every later one is.
    device->SetOutput(ModemOutput::Rts, true);
    device->SetOutput(ModemOutput::Dtr, true);
    device->Purge();
    Device = std::move(device);
    FailedCalls = 0;
    Record({});
}

void TBlockSerial::CloseSocket() {
    if (Device) {
        Device->Purge();
        Device->SetOutput(ModemOutput::Rts, false);
        Device->SetOutput(ModemOutput::Dtr, false);
        Device->RestoreLine();
        Device.reset();
    }
    Record({});
}

// A line change that fails is counted, not reported: the bus sees it as a line that did not
// move, and whoever watches FailedCalls decides what that means.
void TBlockSerial::SetDTR(bool asserted) {
    if (Device && Device->SetOutput(ModemOutput::Dtr, asserted))
        ++FailedCalls;
}

void TBlockSerial::SetRTS(bool asserted) {
    if (Device && Device->SetOutput(ModemOutput::Rts, asserted))
        ++FailedCalls;
}

ModemStatus TBlockSerial::ReadStatus() {
    ModemStatus status;
    SerialError error;
    if (!Device)
        error = {ErrPortNotOpen, "no port is open"};
    else
        error = Device->ReadStatus(status);
    if (error) {
        if (Device)
            ++FailedCalls;
        Record(error);
        return {}; // an unreadable status word counts as 0: no line asserted
    }
    return status;
}

bool TBlockSerial::ReadLines(ModemStatus& status) {
    const int failed = FailedCalls;
    status = ReadStatus();
    return Device && FailedCalls == failed;
}

bool TBlockSerial::CTS() {
    return ReadStatus().Cts;
}
bool TBlockSerial::DSR() {
    return ReadStatus().Dsr;
}

} // namespace platform
