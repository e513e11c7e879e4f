/*
 * Answers libusb's usbfs ioctls from simulated CH341A devices inside a umockdev testbed.
 * RunUnderUmockdev has to run first, because a preload library takes effect only when a program
 * starts. AddCh341a writes a device's sysfs record and then ties its device node to a Node. From
 * there an ioctl goes through OnIoctl to Node::Ioctl, which hands OUT data to the device model,
 * parks IN requests until the model has an answer, and queues finished ones until the client reaps
 * them. The two queues of a Node are shared by all its ioctls, so its lock is held for the whole
 * of each.
 */
#include "usb_emulation.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Returns only when LD_PRELOAD already names the library. Otherwise the program starts again from
// main(), and the variable set here makes that second run take the early return instead of
// looping.
void RunUnderUmockdev(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string current = preload ? preload : "";
    if (current.find("libumockdev-preload") != std::string::npos)
        return;
    // Whatever was preloaded before stays, behind the library: "libfoo.so" becomes
    // "libumockdev-preload.so.0:libfoo.so".
    const std::string wanted = "libumockdev-preload.so.0" + (current.empty() ? "" : ":" + current);
    setenv("LD_PRELOAD", wanted.c_str(), 1);
    // Comes back only on failure, so the lines after it are the error path.
    execv("/proc/self/exe", argv);
    std::perror("cannot run under umockdev's preload library");
    std::exit(1);
}

namespace {

// An owned reference to a GObject.
template <typename T> struct Ref {
    T* P = nullptr;
    Ref() = default;
    // Takes over the caller's reference without adding one; copying a Ref is what adds one.
    explicit Ref(T* p) : P(p) {}
    Ref(const Ref& o) : P(o.P ? static_cast<T*>(g_object_ref(o.P)) : nullptr) {}
    // `o` holds a reference of its own. After the swap its destructor drops the old object, which
    // also makes self-assignment work.
    Ref& operator=(Ref o) {
        std::swap(P, o.P);
        return *this;
    }
    ~Ref() {
        if (P)
            g_object_unref(P);
    }
};

// One emulated device node: the usbfs ioctls libusb makes on it.
struct Node {
    // Not owned: it points into Impl::Devices.
    sim::Ch341aDevice* Device = nullptr;
    std::mutex Lock;
    struct Urb {
        Ref<UMockdevIoctlData> Data, Buffer;
    };
    std::deque<Urb> Done;      // completed, to be reaped
    std::deque<Urb> WaitingIn; // IN URBs that wait for the device to answer

    static usbdevfs_urb* Of(const Urb& u) {
        return reinterpret_cast<usbdevfs_urb*>(u.Data.P->data);
    }

    // Fills IN URBs from what the device has to send.
    void Serve() {
        // A device that is gone also lets the loop run, so parked requests are finished instead of
        // waiting for ever. The caller holds Lock.
        while (!WaitingIn.empty() && (Device->Gone || Device->HasInput())) {
            Urb u = WaitingIn.front();
            WaitingIn.pop_front();
            usbdevfs_urb* urb = Of(u);
            const auto got = Device->BulkIn(static_cast<std::size_t>(urb->buffer_length));
            if (!got) {
                urb->status = -ESHUTDOWN;
                urb->actual_length = 0;
            } else {
                // The copy relies on BulkIn keeping to the length it was given. A shorter answer
                // is a normal end: 5 bytes for a 32-byte request give an actual_length of 5.
                std::memcpy(u.Buffer.P->data, got->data(), got->size());
                urb->status = 0;
                urb->actual_length = static_cast<int>(got->size());
            }
            Done.push_back(u);
        }
    }

    gboolean Ioctl(UMockdevIoctlClient* client) {
        std::lock_guard<std::mutex> hold(Lock);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const auto complete = [&](long result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        };
        // After an unplug only the reaps go on, so that the client can still collect the URBs it
        // has outstanding.
        if (Device->Gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB)
            return complete(-1, ENODEV);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // The ioctl's argument is a pointer; resolving it at offset 0 follows it to the
            // client's four-byte word.
            Ref<UMockdevIoctlData> caps(umockdev_ioctl_data_resolve(arg, 0, 4, nullptr));
            const std::uint32_t value =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(caps.P->data, &value, sizeof value);
            return complete(0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
            return complete(0, 0);
        case USBDEVFS_GETDRIVER:
            return complete(-1, ENODATA); // no kernel driver holds it
        case USBDEVFS_SUBMITURB: {
            Urb u;
            u.Data = Ref<UMockdevIoctlData>(
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
            usbdevfs_urb* urb = Of(u);
            // The mask drops the direction bit, so 0x02 and 0x82 both pass, while the interrupt
            // endpoint 0x81 is refused.
            if (urb->type != USBDEVFS_URB_TYPE_BULK || (urb->endpoint & 0x7F) != 2)
                return complete(-1, EINVAL);
            u.Buffer = Ref<UMockdevIoctlData>(
                umockdev_ioctl_data_resolve(u.Data.P, offsetof(usbdevfs_urb, buffer),
                                            static_cast<gsize>(urb->buffer_length), nullptr));
            urb->actual_length = 0;
            urb->status = 0;
            if (urb->endpoint & 0x80) {
                // Parked even if the device has bytes ready; Serve then finishes it at once.
                // Submitting succeeds either way, and the client learns the outcome from the
                // status when it reaps.
                WaitingIn.push_back(u);
                Serve();
                return complete(0, 0);
            }
            const std::span<const std::uint8_t> bytes(u.Buffer.P->data,
                                                      static_cast<std::size_t>(urb->buffer_length));
            if (Device->BulkOut(bytes)) {
                urb->actual_length = urb->buffer_length;
            } else {
                urb->status = -ESHUTDOWN; // unplugged while it was being sent
            }
            Done.push_back(u);
            // The bytes just sent may have produced an answer for a parked IN URB. The OUT URB is
            // already in Done, so it is reaped before that answer.
            Serve();
            return complete(0, 0);
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's address in the client.
            const gulong address = *reinterpret_cast<const gulong*>(arg->data);
            // Only a parked URB can be discarded. One already in Done gets EINVAL and keeps its
            // result; a discarded one moves to Done, since the client must still reap it.
            for (auto it = WaitingIn.begin(); it != WaitingIn.end(); ++it) {
                if (it->Data.P->client_addr != address)
                    continue;
                Of(*it)->status = -ENOENT;
                Done.push_back(*it);
                WaitingIn.erase(it);
                return complete(0, 0);
            }
            return complete(-1, EINVAL);
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            Serve();
            // ENODEV is given only once Done is empty, so no finished URB is lost after an unplug.
            if (Done.empty())
                return complete(-1, Device->Gone ? ENODEV : EAGAIN);
            Urb u = Done.front();
            Done.pop_front();
            Ref<UMockdevIoctlData> slot(
                umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
            // Gives the client the address of the URB it submitted, by which it recognises the
            // transfer.
            umockdev_ioctl_data_set_ptr(slot.P, 0, u.Data.P);
            return complete(0, 0);
        }
        default:
            return complete(-1, ENOTTY);
        }
    }
};

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
    return static_cast<Node*>(node)->Ioctl(client);
}

// The descriptors a CH341A in its I2C mode reports (as lsusb -v shows them): USB 1.10,
// vendor-specific class, one interface with bulk IN 0x82 and OUT 0x02 of 32 bytes and an
// interrupt IN 0x81.
constexpr const char* Descriptors =
    "12011001FF000008861A12550403000200010902270001010080320904000003"
    "FF0102000705820220000007050202200000070581030800 01";

} // namespace

// Devices and nodes are held by pointer because their addresses are handed out, to tests and as
// signal data, and must survive the vectors growing. Handlers[i] belongs to Nodes[i].
struct EmulatedUsb::Impl {
    UMockdevTestbed* Testbed = nullptr;
    std::vector<std::unique_ptr<sim::Ch341aDevice>> Devices;
    std::vector<std::unique_ptr<Node>> Nodes;
    std::vector<Ref<UMockdevIoctlBase>> Handlers;
};

EmulatedUsb::EmulatedUsb() : P(std::make_unique<Impl>()) {
    P->Testbed = umockdev_testbed_new();
    // In the testbed, /sys/bus/usb/devices holds only what this testbed adds: nothing yet.
    bool clean = true;
    // Any name without a leading dot, such as "usb1", counts as a visible device; a folder that
    // cannot be opened counts as empty.
    if (DIR* d = opendir("/sys/bus/usb/devices")) {
        while (dirent* e = readdir(d))
            clean = clean && (e->d_name[0] == '.');
        closedir(d);
    }
    if (!clean || !umockdev_in_mock_environment()) {
        std::fprintf(stderr, "the machine's USB devices are visible: not running under umockdev\n");
        // Ends the whole program: a recorded failure would let the test carry on and reach real
        // hardware.
        std::abort();
    }
}

EmulatedUsb::~EmulatedUsb() {
    // Each handler is found by its Node's address, so this runs while the nodes still exist; Impl
    // frees them after this body.
    for (std::size_t i = 0; i < P->Handlers.size(); ++i)
        g_signal_handlers_disconnect_by_data(P->Handlers[i].P, P->Nodes[i].get());
    g_object_unref(P->Testbed);
}

sim::Ch341aDevice& EmulatedUsb::AddCh341a(int bus, int port, int address, sim::Eeprom24LC* chip) {
    char node[64], path[96];
    // Bus 1, port 4, address 7 give "bus/usb/001/007" here and a sysfs path ending in "usb1/1-4".
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus, address);
    std::snprintf(path, sizeof path, "/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", bus, bus,
                  port);
    std::string hex = Descriptors;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    // BUSNUM, DEVNUM and the matching attributes must agree with the node's name, since libusb
    // builds the path it opens from the bus and device numbers.
    const std::string record =
        std::string("P: ") + path + "\nN: " + node + "\nE: DEVNAME=/dev/" + node +
        "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: BUSNUM=" + std::to_string(bus) +
        "\nE: DEVNUM=" + std::to_string(address) +
        "\nE: PRODUCT=1a86/5512/304\nA: busnum=" + std::to_string(bus) +
        "\nA: devnum=" + std::to_string(address) + "\nA: devpath=" + std::to_string(port) +
        "\nA: idVendor=1a86\nA: idProduct=5512\nA: speed=12\n"
        "A: bConfigurationValue=1\nA: bNumInterfaces= 1\nH: descriptors=" +
        hex + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(P->Testbed, record.c_str(), &error)) {
        ADD_FAILURE() << "umockdev: " << error->message;
        g_error_free(error);
    }
    // The device and its Node are complete before the handler is attached, so the first ioctl
    // finds both.
    P->Devices.push_back(std::make_unique<sim::Ch341aDevice>(chip));
    P->Nodes.push_back(std::make_unique<Node>());
    P->Nodes.back()->Device = P->Devices.back().get();
    Ref<UMockdevIoctlBase> handler(umockdev_ioctl_base_new());
    g_signal_connect(handler.P, "handle-ioctl", G_CALLBACK(OnIoctl), P->Nodes.back().get());
    if (!umockdev_testbed_attach_ioctl(P->Testbed, (std::string("/dev/") + node).c_str(), handler.P,
                                       &error)) {
        ADD_FAILURE() << "umockdev: " << error->message;
        g_error_free(error);
    }
    P->Handlers.push_back(handler);
    return *P->Devices.back();
}

} // namespace testing_support
