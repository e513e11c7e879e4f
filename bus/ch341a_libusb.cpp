// The CH341A on Linux: found and opened through libusb-1.0 (usbfs). Nothing here knows the
// board's protocol; bus/ch341a.cpp does.
#include "ch341a.h"

#include <libusb.h>

#include <algorithm>
#include <cctype>

namespace bus {

namespace {

constexpr std::uint16_t Vendor = 0x1a86, Product = 0x5512;
// The bulk endpoints of its interface 0 (its descriptors; the drivers above use the same).
constexpr unsigned char EndpointOut = 0x02, EndpointIn = 0x82;
// Limit for one bulk transfer, in milliseconds. libusb would take 0 as no limit, and a silent
// board would then block the caller for good.
constexpr unsigned TimeoutMs = 2000;

// Goes through unsigned char because std::tolower is undefined for a negative char, which a byte
// above 127 in a typed name can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Joins the port numbers from the root hub down to the device: 1 then 4 gives "1.4". A negative n
// (an error code) or 0 skips the loop and gives an empty string.
std::string PortsOf(libusb_device* d) {
    std::uint8_t numbers[8];
    const int n = libusb_get_port_numbers(d, numbers, sizeof numbers);
    std::string ports;
    for (int i = 0; i < n; ++i)
        ports += (i ? "." : "") + std::to_string(numbers[i]);
    return ports;
}

// Owns the context and the open handle, whose interface 0 must already be claimed when it is
// constructed.
class LibusbTransport final : public UsbTransport {
public:
    LibusbTransport(libusb_context* context, libusb_device_handle* handle)
        : Context(context), Handle(handle) {}
    ~LibusbTransport() override {
        // The order matters: the interface is released through the open handle, and the handle
        // must be closed before its context ends.
        libusb_release_interface(Handle, 0);
        libusb_close(Handle);
        libusb_exit(Context);
    }

    UsbStatus Write(std::span<const std::uint8_t> data) override {
        int done = 0;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
        auto* bytes = const_cast<unsigned char*>(data.data());
        const int r = libusb_bulk_transfer(Handle, EndpointOut, bytes,
                                           static_cast<int>(data.size()), &done, TimeoutMs);
        // A transfer can succeed and still be short, so the count is checked too: 20 of 32 bytes
        // taken is a failure, not Ok.
        if (r == 0 && static_cast<std::size_t>(done) != data.size())
            return Fail("the board took " + std::to_string(done) + " of " +
                        std::to_string(data.size()) + " bytes");
        return Status(r, "bulk write");
    }
    UsbStatus Read(std::span<std::uint8_t> in, std::size_t& got) override {
        int done = 0;
        const int r = libusb_bulk_transfer(Handle, EndpointIn, in.data(),
                                           static_cast<int>(in.size()), &done, TimeoutMs);
        // Set before the result is judged, so bytes that arrived ahead of a timeout are still
        // counted. A short read is Ok here; the caller must look at `got`.
        got = static_cast<std::size_t>(std::max(done, 0));
        return Status(r, "bulk read");
    }
    std::string Error() const override { return Last; }

private:
    UsbStatus Fail(std::string what) {
        Last = std::move(what);
        return UsbStatus::Failed;
    }
    // Only a vanished device becomes Gone; a timeout or a stalled endpoint is Failed. Success
    // leaves the text of the last failure in place.
    UsbStatus Status(int r, const char* what) {
        if (r == 0)
            return UsbStatus::Ok;
        Last = std::string(what) + ": " + libusb_strerror(r);
        return r == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::Gone : UsbStatus::Failed;
    }

    libusb_context* Context;
    libusb_device_handle* Handle;
    std::string Last;
};

// The boards, each with a reference the caller gives back by libusb_unref_device.
std::vector<std::pair<Ch341aPort, libusb_device*>> List(libusb_context* context,
                                                        std::string& error) {
    std::vector<std::pair<Ch341aPort, libusb_device*>> found;
    libusb_device** devices = nullptr;
    const ssize_t n = libusb_get_device_list(context, &devices);
    if (n < 0) {
        error = std::string("cannot list USB devices: ") + libusb_strerror(static_cast<int>(n));
        return found;
    }
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        // A device whose descriptor cannot be read is skipped without touching `error`.
        if (libusb_get_device_descriptor(devices[i], &d) != 0 || d.idVendor != Vendor ||
            d.idProduct != Product)
            continue;
        Ch341aPort port;
        port.Bus = libusb_get_bus_number(devices[i]);
        port.Address = libusb_get_device_address(devices[i]);
        port.Name = "ch341a:" + std::to_string(port.Bus) + "-" + PortsOf(devices[i]);
        // The extra reference keeps the device alive when the list is freed below, which drops the
        // list's own reference to each one.
        found.emplace_back(port, libusb_ref_device(devices[i]));
    }
    libusb_free_device_list(devices, 1);
    return found;
}

} // namespace

std::vector<Ch341aPort> FindCh341a(std::string& error) {
    std::vector<Ch341aPort> ports;
    libusb_context* context = nullptr;
    if (const int r = libusb_init(&context); r != 0) {
        error = std::string("cannot start libusb: ") + libusb_strerror(r);
        return ports;
    }
    for (auto& [port, device] : List(context, error)) {
        ports.push_back(port);
        // Each reference goes back before the context is closed; the ports are plain copies and
        // outlive both.
        libusb_unref_device(device);
    }
    libusb_exit(context);
    return ports;
}

std::unique_ptr<UsbTransport> OpenCh341a(const std::string& name, std::string& error) {
    const std::string wanted = Lower(name);
    libusb_context* context = nullptr;
    if (const int r = libusb_init(&context); r != 0) {
        error = std::string("cannot start libusb: ") + libusb_strerror(r);
        return nullptr;
    }
    // If listing fails, its message stays, as the ones below are written only into an empty
    // `error`.
    auto found = List(context, error);
    libusb_device* chosen = nullptr;
    std::string names;
    for (auto& [port, device] : found) {
        names += (names.empty() ? "" : ", ") + port.Name;
        if (!chosen && (wanted == "ch341a" || wanted == Lower(port.Name)))
            chosen = device;
    }
    // Only the bare name can be ambiguous. With two boards, "ch341a" first picks one and is then
    // refused, while "ch341a:1-2" picks its board and goes on.
    const bool several = wanted == "ch341a" && found.size() > 1;
    if (!chosen || several) {
        if (error.empty() && found.empty())
            error = "no CH341A (USB 1a86:5512) is attached";
        else if (error.empty() && several)
            error = "several CH341A boards are attached (" + names + "): name one";
        else if (error.empty())
            error = "no CH341A at " + name + " (attached: " + names + ")";
        chosen = nullptr;
    }
    libusb_device_handle* handle = nullptr;
    if (chosen) {
        if (const int r = libusb_open(chosen, &handle); r != 0) {
            error = std::string("cannot open the CH341A: ") + libusb_strerror(r);
            if (r == LIBUSB_ERROR_ACCESS)
                error += " (install the udev rule that comes with the package, then plug it in "
                         "again)";
            handle = nullptr;
        }
    }
    // Done only after the open: the handle holds its own reference to the device, so all of these
    // can go, on success and failure alike.
    for (auto& entry : found)
        libusb_unref_device(entry.second);
    if (handle) {
        if (const int r = libusb_claim_interface(handle, 0); r != 0) {
            error = std::string("cannot claim the CH341A: ") + libusb_strerror(r);
            if (r == LIBUSB_ERROR_BUSY)
                error += " (another program or a kernel driver holds it)";
            // Without the interface the handle is useless; clearing it leads into the common
            // failure exit below, which ends the context.
            libusb_close(handle);
            handle = nullptr;
        }
    }
    if (!handle) {
        libusb_exit(context);
        return nullptr;
    }
    // From here the transport owns both context and handle, and its destructor ends them.
    return std::make_unique<LibusbTransport>(context, handle);
}

} // namespace bus
