#include "platform/serial_ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs attribute, "" when there is none.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string LinkName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The folder a sysfs link leads to, resolved by hand inside the tree (the links are relative,
// so a test's tree resolves inside itself).
fs::path Resolve(const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return ec ? fs::path() : resolved;
}

// Digits in a natural order: ttyUSB2 before ttyUSB10.
bool NameBefore(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])))
            --i;
        const std::string digits = s.substr(i);
        return std::make_pair(s.substr(0, i), digits.empty() ? -1L : std::stol(digits));
    };
    return split(a) < split(b);
}

} // namespace

std::vector<SerialPortInfo> SysfsSerialPorts(const std::string& sysfsRoot,
                                             const std::string& devRoot) {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    const fs::path classTty = fs::path(sysfsRoot) / "class" / "tty";
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(classTty, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), NameBefore);

    // The stable names, by the terminal they lead to.
    std::vector<std::pair<std::string, std::string>> links; // terminal, link
    const fs::path byId = fs::path(devRoot) / "serial" / "by-id";
    for (const fs::directory_entry& entry : fs::directory_iterator(byId, ec))
        if (const std::string target = LinkName(entry.path()); !target.empty())
            links.emplace_back(target, entry.path().string());
    std::sort(links.begin(), links.end());

    const fs::path root = Resolve(sysfsRoot);
    for (const std::string& name : names) {
        const fs::path tty = classTty / name;
        const fs::path device = Resolve(tty / "device");
        if (device.empty())
            continue; // a virtual terminal: no hardware under it
        const std::string subsystem = LinkName(device / "subsystem");
        if (subsystem == "platform" && Attribute(tty / "type") == "0")
            continue; // a UART place without a UART
        SerialPortInfo port;
        port.Device = (fs::path(devRoot) / name).string();
        port.Driver = LinkName(device / "driver");
        // Up to the USB interface (its driver is the adapter's: ch341, not ch341-uart) and the
        // USB device (its IDs and product text).
        for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path()) {
            if (fs::exists(at / "bInterfaceNumber", ec)) {
                if (const std::string driver = LinkName(at / "driver"); !driver.empty())
                    port.Driver = driver;
            } else if (fs::exists(at / "idVendor", ec)) {
                const std::string vendor = Attribute(at / "idVendor");
                const std::string product = Attribute(at / "idProduct");
                port.UsbId = vendor + ":" + product;
                port.Chip = UsbSerialChip(vendor, product);
                port.Product = Attribute(at / "product");
                break;
            }
            if (at == root)
                break;
        }
        for (const auto& [target, link] : links)
            if (target == name)
                port.Links.push_back(link);
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<SerialPortInfo> SystemSerialPorts() {
    return SysfsSerialPorts();
}

} // namespace platform
