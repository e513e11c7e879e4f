// The emulated i2c-dev buses of support/i2cdev_emulation.h: a library preloaded into a test or
// benchmark that takes open(), close() and ioctl() of the emulated nodes and passes every other
// call on to the C library. It behaves as the kernel does: i2c-dev's checks (at most
// I2C_RDWR_IOCTL_MAX_MSGS messages of at most 8192 bytes, EOPNOTSUPP for I2C_RDWR on an SMBus
// adapter and for a message of no bytes where the adapter cannot send one, EBUSY from I2C_SLAVE
// on an address a driver holds), and an adapter driver that clocks each message out bit by bit
// as i2c-algo-bit does: START (repeated between messages), the address byte, the data with
// their acknowledges, a read's last byte NACKed, a STOP at the end or right after a byte that
// was not acknowledged.
#include "support/i2cdev_emulation.h"

#include <linux/i2c-dev.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

namespace {

using emulation::I2cBus;

template <typename F> F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

struct State {
    std::mutex Lock;
    std::string Folder;
    std::map<int, std::unique_ptr<I2cBus>> Buses;
    struct Open {
        I2cBus* Bus;
        int Slave = 0;
    };
    std::map<int, Open> Fds;
    std::map<I2cBus*, std::int64_t> FreeAt; // when each bus's last transfer ends
};

State& Shared() {
    static State* state = new State; // never destroyed: calls may come during exit
    return *state;
}

// The bus behind `path`, or null; `ours` is true when the path lies in the emulated folder.
I2cBus* BusOf(State& s, std::string_view path, bool& ours) {
    ours = !s.Folder.empty() && path.starts_with(s.Folder + "/");
    if (!ours)
        return nullptr;
    const std::string_view name = path.substr(s.Folder.size() + 1);
    if (!name.starts_with("i2c-"))
        return nullptr;
    for (auto& [number, bus] : s.Buses)
        if (name.substr(4) == std::to_string(number))
            return bus.get();
    return nullptr;
}

// One transfer on the wire, with the bus's clock as time.
class Wire {
public:
    Wire(I2cBus& bus, std::int64_t start) : Now(start), Bus(bus), HalfNs(500'000'000 / bus.Hz) {}
    std::int64_t Now;

    // A clock period is SCL low for half of it, then high: SDA changes at the start of the low
    // half (no time of its own), and START and STOP are one period each.
    void Start() {
        // From idle, or after a byte (SCL low): SDA high, SCL high, then SDA falls.
        Set(true, Scl, false);
        Set(true, true);
        Set(false, true);
        Set(false, false, false);
        ++Bus.BitPeriods;
    }
    void Stop() {
        Set(false, false, false);
        Set(false, true);
        Set(true, true);
        ++Bus.BitPeriods;
    }
    // The bits, then the acknowledge clock: true when the slave pulled SDA low.
    bool Out(std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit)
            Clock((byte >> bit & 1) != 0);
        return !Clock(true);
    }
    std::uint8_t In(bool ack) {
        std::uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte = static_cast<std::uint8_t>(byte << 1 | (Clock(true) ? 1 : 0));
        Clock(!ack);
        return byte;
    }
    // The adapter vanishes: its outputs let go of both lines, which the pull-ups raise.
    void Vanish() {
        Set(Sda, true);
        Set(true, true);
    }

private:
    // One bit: SDA set while SCL is low, sampled while SCL is high.
    bool Clock(bool sda) {
        Set(sda, false, false);
        Set(sda, true);
        const bool level = Level();
        Set(sda, false);
        ++Bus.BitPeriods;
        return level;
    }
    bool Level() const { return Sda && !(Bus.Chip && Bus.Chip->PullsSdaLow()); }
    void Set(bool sda, bool scl, bool takesTime = true) {
        Sda = sda;
        Scl = scl;
        if (takesTime)
            Now += HalfNs;
        if (!Bus.Chip)
            return;
        // The chip may answer by pulling SDA, which it then sees as a change of its own.
        for (int round = 0; round < 3; ++round) {
            const bool before = Bus.Chip->PullsSdaLow();
            Bus.Chip->Update(Level(), Scl, Now);
            if (Bus.Chip->PullsSdaLow() == before)
                break;
        }
    }

    I2cBus& Bus;
    std::int64_t HalfNs;
    bool Sda = true, Scl = true;
};

// Waits until the transfer's end on the bus's clock, as the ioctl of a real adapter returns.
void Finish(State& s, I2cBus& bus, const Wire& wire) {
    s.FreeAt[&bus] = wire.Now;
    for (;;) {
        const std::int64_t left = wire.Now - NowNs();
        if (left <= 0)
            return;
        if (left > 200'000) {
            timespec t{0, left - 100'000};
            nanosleep(&t, nullptr);
        }
    }
}

int Errno(int e) {
    errno = e;
    return -1;
}

// Sends one byte of a write's data; false when the adapter vanished with it.
bool DataOut(I2cBus& bus, Wire& wire, std::uint8_t byte, bool& ack) {
    ack = wire.Out(byte);
    ++bus.DataBytesOut;
    if (bus.UnplugAfterBytes >= 0 && bus.DataBytesOut >= bus.UnplugAfterBytes) {
        wire.Vanish();
        bus.Unplugged = true;
        return false;
    }
    return true;
}

int NackErrno(const I2cBus& bus, bool address) {
    if (bus.Nacks == emulation::NackStyle::Remote)
        return EREMOTEIO;
    return address ? ENXIO : EIO;
}

int Rdwr(State& s, I2cBus& bus, i2c_rdwr_ioctl_data* d) {
    if (d == nullptr || d->nmsgs == 0 || d->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
        return Errno(EINVAL);
    for (std::uint32_t i = 0; i < d->nmsgs; ++i)
        if (d->msgs[i].len > 8192)
            return Errno(EINVAL);
    if ((bus.Funcs & I2C_FUNC_I2C) == 0)
        return Errno(EOPNOTSUPP);
    // An adapter that cannot send a message of no bytes says so by lacking SMBus quick.
    for (std::uint32_t i = 0; i < d->nmsgs; ++i)
        if (d->msgs[i].len == 0 && (bus.Funcs & I2C_FUNC_SMBUS_QUICK) == 0)
            return Errno(EOPNOTSUPP);
    ++bus.Transfers;
    Wire wire(bus, std::max(NowNs(), s.FreeAt[&bus]));
    int result = static_cast<int>(d->nmsgs);
    for (std::uint32_t i = 0; i < d->nmsgs && result > 0; ++i) {
        const i2c_msg& m = d->msgs[i];
        const bool read = (m.flags & I2C_M_RD) != 0;
        if ((m.flags & I2C_M_NOSTART) == 0 || i == 0) {
            wire.Start();
            if (!wire.Out(static_cast<std::uint8_t>(m.addr << 1 | (read ? 1 : 0)))) {
                result = -NackErrno(bus, true);
                break;
            }
        }
        if (m.len == 0)
            ++bus.ZeroLength;
        for (std::uint16_t k = 0; k < m.len; ++k) {
            if (read) {
                m.buf[k] = wire.In(k + 1 < m.len);
                continue;
            }
            bool ack = false;
            if (!DataOut(bus, wire, m.buf[k], ack)) {
                Finish(s, bus, wire);
                return Errno(EIO);
            }
            if (!ack) {
                result = -NackErrno(bus, false);
                break;
            }
        }
    }
    wire.Stop();
    Finish(s, bus, wire);
    return result < 0 ? Errno(-result) : result;
}

int Smbus(State& s, I2cBus& bus, int slave, i2c_smbus_ioctl_data* d) {
    if (d == nullptr)
        return Errno(EINVAL);
    const bool read = d->read_write == I2C_SMBUS_READ;
    unsigned long needed = 0;
    switch (d->size) {
    case I2C_SMBUS_QUICK:
        needed = I2C_FUNC_SMBUS_QUICK;
        break;
    case I2C_SMBUS_BYTE:
        needed = read ? I2C_FUNC_SMBUS_READ_BYTE : I2C_FUNC_SMBUS_WRITE_BYTE;
        break;
    case I2C_SMBUS_BYTE_DATA:
        needed = read ? I2C_FUNC_SMBUS_READ_BYTE_DATA : I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
        break;
    case I2C_SMBUS_WORD_DATA:
        needed = read ? I2C_FUNC_SMBUS_READ_WORD_DATA : I2C_FUNC_SMBUS_WRITE_WORD_DATA;
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        needed = read ? I2C_FUNC_SMBUS_READ_I2C_BLOCK : I2C_FUNC_SMBUS_WRITE_I2C_BLOCK;
        if (d->data == nullptr || d->data->block[0] == 0 || d->data->block[0] > I2C_SMBUS_BLOCK_MAX)
            return Errno(EINVAL);
        break;
    default:
        return Errno(EOPNOTSUPP);
    }
    if ((bus.Funcs & needed) != needed)
        return Errno(EOPNOTSUPP);
    if (d->size != I2C_SMBUS_QUICK && !(d->size == I2C_SMBUS_BYTE && !read) && d->data == nullptr)
        return Errno(EINVAL);
    ++bus.Transfers;
    Wire wire(bus, std::max(NowNs(), s.FreeAt[&bus]));
    const auto address = static_cast<std::uint8_t>(slave << 1);
    // An SMBus controller reports every refused byte as a device error: ENXIO.
    int result = 0;
    auto out = [&](std::uint8_t byte, bool data) {
        bool ack = false;
        if (!data) {
            ack = wire.Out(byte);
        } else if (!DataOut(bus, wire, byte, ack)) {
            result = EIO;
            return false;
        }
        if (!ack)
            result = ENXIO;
        return ack;
    };
    wire.Start();
    if (d->size == I2C_SMBUS_QUICK) {
        ++bus.ZeroLength;
        out(static_cast<std::uint8_t>(address | (read ? 1 : 0)), false);
    } else if (d->size == I2C_SMBUS_BYTE && read) {
        if (out(address | 1, false))
            d->data->byte = wire.In(false);
    } else if (out(address, false) && out(d->command, true)) {
        if (d->size == I2C_SMBUS_BYTE) {
            // The command byte was all.
        } else if (!read) {
            std::uint8_t bytes[I2C_SMBUS_BLOCK_MAX];
            std::size_t n = 0;
            if (d->size == I2C_SMBUS_BYTE_DATA) {
                bytes[n++] = d->data->byte;
            } else if (d->size == I2C_SMBUS_WORD_DATA) {
                bytes[n++] = static_cast<std::uint8_t>(d->data->word);
                bytes[n++] = static_cast<std::uint8_t>(d->data->word >> 8);
            } else {
                n = d->data->block[0];
                std::memcpy(bytes, d->data->block + 1, n);
            }
            for (std::size_t k = 0; k < n && out(bytes[k], true); ++k) {
            }
        } else {
            wire.Start();
            if (out(address | 1, false)) {
                if (d->size == I2C_SMBUS_BYTE_DATA) {
                    d->data->byte = wire.In(false);
                } else if (d->size == I2C_SMBUS_WORD_DATA) {
                    const std::uint8_t low = wire.In(true);
                    d->data->word = static_cast<std::uint16_t>(low | wire.In(false) << 8);
                } else {
                    const std::size_t n = d->data->block[0];
                    for (std::size_t k = 0; k < n; ++k)
                        d->data->block[1 + k] = wire.In(k + 1 < n);
                }
            }
        }
    }
    if (!bus.Unplugged)
        wire.Stop();
    Finish(s, bus, wire);
    return result != 0 ? Errno(result) : 0;
}

int Control(int fd, unsigned long request, void* arg) {
    State& s = Shared();
    std::lock_guard lock(s.Lock);
    auto& open = s.Fds.at(fd);
    I2cBus& bus = *open.Bus;
    if (bus.Unplugged)
        return Errno(ENODEV);
    switch (request) {
    case I2C_FUNCS:
        *static_cast<unsigned long*>(arg) = bus.Funcs;
        return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        const auto address = reinterpret_cast<unsigned long>(arg);
        if (address > 0x7F)
            return Errno(EINVAL);
        if (request == I2C_SLAVE && bus.Held.contains(static_cast<std::uint8_t>(address)))
            return Errno(EBUSY);
        open.Slave = static_cast<int>(address);
        return 0;
    }
    case I2C_TENBIT:
        return arg == nullptr ? 0 : Errno(EOPNOTSUPP);
    case I2C_RETRIES:
    case I2C_TIMEOUT:
    case I2C_PEC:
        return 0;
    case I2C_RDWR:
        return Rdwr(s, bus, static_cast<i2c_rdwr_ioctl_data*>(arg));
    case I2C_SMBUS:
        return Smbus(s, bus, open.Slave, static_cast<i2c_smbus_ioctl_data*>(arg));
    default:
        return Errno(ENOTTY);
    }
}

// The emulated node behind `path`: a descriptor of its own, or -1 with errno set; `ours` false
// leaves the path to the C library.
int OpenEmulated(const char* path, bool& ours) {
    ours = false;
    if (path == nullptr)
        return -1;
    const std::string_view p(path);
    if (p.starts_with("/dev/i2c")) {
        // Never a real bus, whatever a test names.
        ours = true;
        return Errno(EACCES);
    }
    State& s = Shared();
    std::lock_guard lock(s.Lock);
    I2cBus* bus = BusOf(s, p, ours);
    if (!ours)
        return -1;
    if (bus == nullptr || bus->Unplugged)
        return Errno(ENOENT);
    const int fd = memfd_create("emulated-i2c", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    s.Fds[fd] = {bus, 0};
    return fd;
}

bool Emulated(int fd) {
    State& s = Shared();
    std::lock_guard lock(s.Lock);
    return s.Fds.contains(fd);
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) I2cBus* programator_emulated_i2c_bus(const char* folder,
                                                                            int number) {
    State& s = Shared();
    std::lock_guard lock(s.Lock);
    if (s.Folder != folder) {
        s.Folder = folder;
        s.Buses.clear();
        s.FreeAt.clear();
        s.Fds.clear(); // descriptors of forgotten buses read as the C library's
    }
    auto& bus = s.Buses[number];
    if (!bus)
        bus = std::make_unique<I2cBus>();
    return bus.get();
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    bool ours = false;
    const int fd = OpenEmulated(path, ours);
    if (ours)
        return fd;
    static const auto real = Next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    bool ours = false;
    const int fd = OpenEmulated(path, ours);
    if (ours)
        return fd;
    static const auto real = Next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    bool ours = false;
    const int fd = OpenEmulated(path, ours);
    if (ours)
        return fd;
    static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    bool ours = false;
    const int fd = OpenEmulated(path, ours);
    if (ours)
        return fd;
    static const auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    return open(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}

__attribute__((visibility("default"))) int close(int fd) {
    {
        State& s = Shared();
        std::lock_guard lock(s.Lock);
        s.Fds.erase(fd);
    }
    static const auto real = Next<int (*)(int)>("close");
    return real(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (Emulated(fd))
        return Control(fd, request, arg);
    static const auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, arg);
}

} // extern "C"
