#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The outcome of one call into a serial back end: 0 and an empty text on success, otherwise
// the system's error code and its text (or one of the codes below).
struct SerialError {
    int Code = 0;
    std::string Text;

    explicit operator bool() const { return Code != 0; }
};

// Error codes of our own, one meaning each and the same on every system. They stand for the
// failures a caller may want to tell apart; any other failure keeps the system's own code.
inline constexpr int ErrPortAlreadyOpen = 9001; // this object already holds a port
inline constexpr int ErrPortInUse = 9002;       // another object or program holds the port
inline constexpr int ErrNoSuchPort = 9003;      // the name names no port or device
inline constexpr int ErrPortUnusable = 9004;    // a virtual port's name or backing is unusable
inline constexpr int ErrNoModemLines = 9005;    // a terminal without modem lines (a pty)
inline constexpr int ErrPortNotOpen = 9006;     // a line was read with no port open
inline constexpr int ErrNotASerialPort = 9007;  // the device exists but is no serial port
inline constexpr int ErrNoSuchModel = 9008;     // a virtual port's name asks for no known model
inline constexpr int ErrBadPortOption = 9009;   // an option in a virtual port's name is wrong
inline constexpr int ErrFlowControlKept = 9010; // the driver keeps flow control on the lines

// The two modem-control outputs.
enum class ModemOutput { Dtr, Rts };

struct ModemStatus {
    bool Cts = false;
    bool Dsr = false;
};

// One opened port. Destroying it releases the port. Each call is one operation of the device:
// one ioctl on POSIX, one Win32 call on Windows.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual SerialError SetOutput(ModemOutput line, bool asserted) = 0;
    virtual SerialError ReadStatus(ModemStatus& status) = 0;
    virtual SerialError Purge() = 0; // discards both data queues
    // The port's line settings, as the program that held it before left them. TakeLine makes
    // the modem outputs ours alone: no hardware flow control (which hands RTS to the UART or
    // the USB chip, so that our changes of it are lost), no software flow control, the
    // carrier ignored, the line raw; it keeps the settings it found. RestoreLine gives them
    // back; without a TakeLine before it, it does nothing.
    virtual SerialError TakeLine() = 0;
    virtual SerialError RestoreLine() = 0;
    // The name of the system's driver behind the port ("ftdi_sio", "ch341", "cdc_acm"), for
    // messages about what the adapter can do; "" when it is not known.
    virtual std::string Driver() const { return ""; }
};

// The driver of a terminal device on Linux: the last part of the link
// <sysfsRoot>/class/tty/NAME/device/driver, NAME being the device's name with any links
// resolved (a /dev/serial/by-id link names its ttyUSB). "" when there is none.
std::string TtyDriverName(const std::string& device, const std::string& sysfsRoot = "/sys");

// A device that exists only inside this process (the simulated programmer). Opening it must be
// exclusive exactly like a real port: while a device from Open() is alive, Open() fails.
class VirtualPort {
public:
    virtual ~VirtualPort() = default;
    virtual std::unique_ptr<SerialDevice> Open(SerialError& error) = 0;
};

// Names are compared without regard to case. Registering a name again replaces the port.
void RegisterVirtualPort(const std::string& name, std::shared_ptr<VirtualPort> port);
void UnregisterVirtualPort(const std::string& name);
std::shared_ptr<VirtualPort> FindVirtualPort(const std::string& name);

// Names that carry their own parameters (a simulated chip kept in a file, say) cannot be
// registered one by one. A resolver registered for a prefix is asked, with the name as it was
// written, for every name that starts with the prefix (in any case) and that no registered port
// has. It returns the port; or nullptr with `error` set when the name is its own but unusable,
// and then the name goes nowhere else. Registering a prefix again replaces its resolver.
using VirtualPortResolver =
    std::function<std::shared_ptr<VirtualPort>(const std::string& name, SerialError& error)>;
void RegisterVirtualPortResolver(const std::string& prefix, VirtualPortResolver resolver);
void UnregisterVirtualPortResolver(const std::string& prefix);

// The registered port of that name, else what a resolver makes of it. nullptr when neither has
// it, with `error` set if a resolver refused the name.
std::shared_ptr<VirtualPort> ResolveVirtualPort(const std::string& name, SerialError& error);

// Keeps a virtual port registered for the life of the object.
class ScopedVirtualPort {
public:
    ScopedVirtualPort(std::string name, std::shared_ptr<VirtualPort> port);
    ~ScopedVirtualPort();
    ScopedVirtualPort(const ScopedVirtualPort&) = delete;
    ScopedVirtualPort& operator=(const ScopedVirtualPort&) = delete;

private:
    std::string Name;
};

// "COMn" (n >= 1) is serial port n; "/dev/ttySk" is serial port k + 1; both in any case.
// Any other name is no numbered serial port.
std::optional<int> SerialPortNumber(const std::string& name);

// What the system back end is asked to open for `name`: for a numbered serial port the
// platform's device for it (/dev/ttyS(n-1) on POSIX, \\.\COMn on Windows), otherwise the name
// itself as a device path.
std::string SystemDeviceName(const std::string& name);

// The system back end: serial_posix.cpp or serial_win32.cpp. Returns nullptr and sets `error`
// when the device cannot be opened for exclusive use.
std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& device, SerialError& error);

} // namespace platform
