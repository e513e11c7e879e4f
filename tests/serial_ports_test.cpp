// The system's serial ports as the studio lists them, found without opening anything: on Linux
// from a fake sysfs tree laid out as the kernel lays out the real one.
#include "platform/serial_ports.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

TEST(SerialPortChips, AreKnownByTheirUsbIdsAndWindowsDeviceNames) {
    const struct {
        const char* Vendor;
        const char* Product;
        const char* Chip;
    } usb[] = {
        {"1a86", "7523", "CH340"},  {"1A86", "5523", "CH341"},  {"0403", "6001", "FT232R"},
        {"10c4", "ea60", "CP210x"}, {"067b", "2303", "PL2303"}, {"1d6b", "0002", ""},
    };
    for (const auto& c : usb)
        EXPECT_EQ(platform::UsbSerialChip(c.Vendor, c.Product), c.Chip)
            << c.Vendor << ":" << c.Product;
    const struct {
        const char* Name;
        const char* Chip;
    } windows[] = {
        {"\\Device\\Silabser0", "CP210x"},
        {"\\Device\\VCP0", "FTDI"},
        {"\\Device\\USBSER000", "USB CDC"},
        {"\\Device\\Serial0", ""},
    };
    for (const auto& c : windows)
        EXPECT_EQ(platform::WindowsSerialChip(c.Name), c.Chip) << c.Name;
}

#ifndef _WIN32
// A sysfs tree with the parts the enumeration reads: /class/tty/NAME links into /devices, each
// terminal's "device" link, the drivers' links, the USB devices' IDs and product text.
class FakeSysfs {
public:
    FakeSysfs()
        : Root("fake-sysfs"), Sys(fs::path(Root.Name()) / "sys"),
          Dev(fs::path(Root.Name()) / "dev") {
        fs::create_directories(Sys / "class" / "tty");
        fs::create_directories(Dev / "serial" / "by-id");
    }

    // A terminal whose device is `device` (relative to /sys/devices), bound to `driver`.
    fs::path Terminal(const std::string& name, const std::string& device, const std::string& driver,
                      const std::string& subsystem) {
        const fs::path at = Sys / "devices" / device;
        fs::create_directories(at / "tty" / name);
        fs::create_directories(Sys / "bus" / subsystem / "drivers" / driver);
        Link(at / "driver", Sys / "bus" / subsystem / "drivers" / driver);
        Link(at / "subsystem", Sys / "bus" / subsystem);
        Link(at / "tty" / name / "device", at);
        Link(Sys / "class" / "tty" / name, at / "tty" / name);
        return at;
    }
    void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    void Link(const fs::path& link, const fs::path& target) {
        fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
    }
    // A USB device folder (IDs, product text) with an interface bound to `driver`.
    fs::path UsbInterface(const std::string& device, const std::string& vendor,
                          const std::string& product, const std::string& text,
                          const std::string& driver) {
        const fs::path usb = Sys / "devices" / device;
        Write(usb / "idVendor", vendor);
        Write(usb / "idProduct", product);
        if (!text.empty())
            Write(usb / "product", text);
        const fs::path interface = usb / (usb.filename().string() + ":1.0");
        Write(interface / "bInterfaceNumber", "00");
        fs::create_directories(Sys / "bus" / "usb" / "drivers" / driver);
        Link(interface / "driver", Sys / "bus" / "usb" / "drivers" / driver);
        return interface;
    }

    TempFolder Root;
    fs::path Sys, Dev;
};

TEST(SysfsSerialPorts, NameEachPortWithItsChipDriverAndStableNames) {
    FakeSysfs sys;
    const std::string hub = "pci0000:00/0000:00:14.0/usb1/";
    // A CH340 cable: ttyUSB0 sits under the interface, whose driver is ch341.
    const fs::path ch340 = sys.UsbInterface(hub + "1-2", "1a86", "7523", "USB Serial", "ch341");
    const std::string ch340Tty = fs::relative(ch340, sys.Sys / "devices").string() + "/ttyUSB0";
    sys.Terminal("ttyUSB0", ch340Tty, "ch341-uart", "usb-serial");
    // An unknown chip on ttyUSB10 and ttyUSB2: its product text, the natural order.
    for (const char* n : {"10", "2"}) {
        const fs::path other =
            sys.UsbInterface(hub + "1-" + n + "1", "abcd", "0001", "Bench cable", "ftdi_sio");
        sys.Terminal(std::string("ttyUSB") + n,
                     fs::relative(other, sys.Sys / "devices").string() + "/ttyUSB" + n, "ftdi_sio",
                     "usb-serial");
    }
    // A CDC modem: the terminal's device is the interface itself.
    const fs::path acm = sys.UsbInterface(hub + "1-3", "2e8a", "000a", "Pico", "cdc_acm");
    const std::string acmRelative = fs::relative(acm, sys.Sys / "devices").string();
    {
        const fs::path at = sys.Sys / "devices" / acmRelative;
        fs::create_directories(at / "tty" / "ttyACM0");
        sys.Link(at / "tty" / "ttyACM0" / "device", at);
        sys.Link(sys.Sys / "class" / "tty" / "ttyACM0", at / "tty" / "ttyACM0");
    }
    // The board's own UART (pnp) with a type, and the kernel's empty places for more.
    sys.Terminal("ttyS0", "pnp0/00:04", "serial", "pnp");
    sys.Write(sys.Sys / "devices" / "pnp0/00:04/tty/ttyS0/type", "4");
    sys.Terminal("ttyS1", "platform/serial8250", "serial8250", "platform");
    sys.Write(sys.Sys / "devices" / "platform/serial8250/tty/ttyS1/type", "0");
    // A virtual terminal: no device.
    fs::create_directories(sys.Sys / "devices" / "virtual" / "tty" / "tty0");
    sys.Link(sys.Sys / "class" / "tty" / "tty0", sys.Sys / "devices" / "virtual" / "tty" / "tty0");
    // The stable name udev makes.
    fs::create_directory_symlink("../../ttyUSB0",
                                 sys.Dev / "serial" / "by-id" / "usb-1a86_USB_Serial-if00-port0");

    const auto ports = platform::SysfsSerialPorts(sys.Sys.string(), sys.Dev.string());
    ASSERT_EQ(ports.size(), 5u);
    const std::string dev = sys.Dev.string() + "/";
    EXPECT_EQ(ports[0].Device, dev + "ttyACM0");
    EXPECT_EQ(ports[0].Driver, "cdc_acm");
    EXPECT_EQ(ports[0].Product, "Pico");
    EXPECT_EQ(ports[0].UsbId, "2e8a:000a");
    EXPECT_EQ(ports[1].Device, dev + "ttyS0");
    EXPECT_EQ(ports[1].Driver, "serial");
    EXPECT_EQ(ports[1].UsbId, "");
    EXPECT_EQ(ports[2].Device, dev + "ttyUSB0");
    EXPECT_EQ(ports[2].Chip, "CH340");
    EXPECT_EQ(ports[2].Driver, "ch341");
    EXPECT_EQ(ports[2].Product, "USB Serial");
    ASSERT_EQ(ports[2].Links.size(), 1u);
    EXPECT_EQ(ports[2].Links[0], dev + "serial/by-id/usb-1a86_USB_Serial-if00-port0");
    EXPECT_EQ(ports[3].Device, dev + "ttyUSB2");
    EXPECT_EQ(ports[3].Chip, "");
    EXPECT_EQ(ports[3].Product, "Bench cable");
    EXPECT_EQ(ports[4].Device, dev + "ttyUSB10");
}

TEST(SysfsSerialPorts, NoTreeNoPorts) {
    TempFolder empty("no-sysfs");
    EXPECT_TRUE(platform::SysfsSerialPorts(empty.Name() + "/sys", empty.Name() + "/dev").empty());
}
#endif

} // namespace
