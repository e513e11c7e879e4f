#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bus {

// How a USB call ended.
enum class UsbStatus {
    Ok,
    Gone,   // the device is no longer there (unplugged)
    Failed, // any other failure (a timeout, a stalled endpoint): Error() says which
};

// The two bulk endpoints of a USB device, as a USB adapter's protocol sees them. One
// implementation per platform (libusb-1.0 on Linux, the maker's driver library on Windows) and
// the tests' emulated devices.
class UsbTransport {
public:
    virtual ~UsbTransport() = default;
    // One bulk OUT transfer; the device takes it in packets of its own size.
    virtual UsbStatus Write(std::span<const std::uint8_t> data) = 0;
    // One bulk IN transfer of at most in.size() bytes; it ends early at a short packet. `got`
    // says how many came.
    virtual UsbStatus Read(std::span<std::uint8_t> in, std::size_t& got) = 0;
    // What the last call that failed said, for messages.
    virtual std::string Error() const = 0;
};

} // namespace bus
