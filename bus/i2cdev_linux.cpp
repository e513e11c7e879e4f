// The i2c-dev adapter: only the calls the Linux kernel's i2c-dev offers (open, I2C_FUNCS,
// I2C_SLAVE, I2C_RDWR, I2C_SMBUS), and what their results mean.
#include "i2cdev.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace bus {

namespace {

constexpr std::size_t MaxMessage = 8192;              // i2c-dev refuses longer messages
constexpr std::size_t SmbusMax = I2C_SMBUS_BLOCK_MAX; // 32 bytes of an I2C block transfer
constexpr std::size_t ReadPart = 256;                 // a read that reports progress, in parts

// Taken from the steady clock, so that setting the system time cannot shorten or stretch a polling
// limit. Only differences between two values mean anything.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What an errno of a transfer means; see the class's comment.
enum class Kind { Done, Nack, Lost, Stuck, Busy, Other };

// Decides how `Transfer` goes on: Nack leads to probing the addresses, Busy to another try, and
// the others end the transfer. An errno not listed falls to Other, which also ends it.
Kind KindOf(int e) {
    switch (e) {
    case ENXIO:
    case EREMOTEIO:
    case EIO:
        return Kind::Nack;
    case ENODEV:
    case ESHUTDOWN:
    case ENOENT:
    case EPROTO:
    case EPIPE:
    case EBADF:
        return Kind::Lost;
    case ETIMEDOUT:
        return Kind::Stuck;
    case EAGAIN:
    case EBUSY:
        return Kind::Busy;
    default:
        return Kind::Other;
    }
}

std::string ErrnoName(int e) {
    switch (e) {
    case ENXIO:
        return "ENXIO";
    case EREMOTEIO:
        return "EREMOTEIO";
    case EIO:
        return "EIO";
    case ENODEV:
        return "ENODEV";
    case ESHUTDOWN:
        return "ESHUTDOWN";
    case ENOENT:
        return "ENOENT";
    case EPROTO:
        return "EPROTO";
    case EPIPE:
        return "EPIPE";
    case EBADF:
        return "EBADF";
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EAGAIN:
        return "EAGAIN";
    case EBUSY:
        return "EBUSY";
    case EOPNOTSUPP:
        return "EOPNOTSUPP";
    case EINVAL:
        return "EINVAL";
    default:
        return "errno " + std::to_string(e);
    }
}

std::string Meaning(int e) {
    switch (KindOf(e)) {
    case Kind::Nack:
        return "a byte was not acknowledged";
    case Kind::Lost:
        return "the adapter is gone (unplugged?)";
    case Kind::Stuck:
        return "the driver gave up waiting on the bus (SCL held low, or a clock stretched too "
               "long)";
    case Kind::Busy:
        return "the bus stayed busy (another master on it?)";
    case Kind::Done:
    case Kind::Other:
        break;
    }
    // Tested apart because EOPNOTSUPP shares Kind::Other with errnos that have no wording of their
    // own here and take the system's text.
    if (e == EOPNOTSUPP)
        return "the adapter's driver cannot make this transfer";
    return std::strerror(e);
}

std::string Hex2(unsigned value) {
    // The mask keeps the value to two hex digits, so 0x50 gives "0x50" and the buffer is never
    // short.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// One try of a whole transfer.
struct Attempt {
    // A default Attempt is a success, which is why the functions below return {} when everything
    // went out. A stopped read is also Done, with `Stopped` telling it apart.
    Kind What = Kind::Done;
    int Errno = 0;
    bool Known = false;      // Message says which message failed (else: not known)
    std::size_t Message = 0; // the message concerned
    std::size_t Read = 0;    // bytes of that message read (a read in parts)
    bool Stopped = false;    // a read in parts stopped at the caller's request
    bool LaterPart = false;  // a read's later part failed: what came before it is done
    std::string Text;        // Other: what was refused, where errno does not say it
};

// Builds a failure from an errno, which the caller must read before any other call can change it.
// Without `known`, the message index is ignored later and a likely place is chosen instead.
Attempt Failed(int e, std::size_t message = 0, bool known = false) {
    Attempt a;
    a.What = KindOf(e);
    a.Errno = e;
    a.Message = message;
    a.Known = known;
    return a;
}

class LinuxI2cDev final : public I2cDevAdapter {
public:
    // Takes over `fd`, which the destructor closes. The places are copied, so the caller's may go
    // away, and the name is read from sysfs once, here.
    LinuxI2cDev(int fd, int bus, unsigned long functions, const I2cDevPlaces& places)
        : Fd(fd), Number(bus), Funcs(functions), Places(places), BusName(I2cDevName(bus, places)) {}
    ~LinuxI2cDev() override { ::close(Fd); }

    Abilities Can() const override {
        Abilities a;
        // SMBus: the I2C block write's command and 32 bytes carry 32 of ours; without it, a
        // write word data carries 3, a write byte data 2.
        a.MaxMessageBytes = !SmbusOnly()                          ? MaxMessage
                            : Has(I2C_FUNC_SMBUS_WRITE_I2C_BLOCK) ? SmbusMax
                            : Has(I2C_FUNC_SMBUS_WRITE_WORD_DATA) ? 3
                                                                  : 2;
        a.NackOfEachByte = false;
        a.ClockOfTheBus = true;
        return a;
    }

    int Bus() const override { return Number; }
    const std::string& Name() const override { return BusName; }
    unsigned long Functions() const override { return Funcs; }
    const std::string& LastError() const override { return Error; }

    std::string Held(std::uint8_t address) override {
        // The kernel refuses I2C_SLAVE with EBUSY while a driver is bound to the address. On
        // success the file descriptor now points at `address`, so `Slave` has to follow, or
        // `SmbusCall` would skip a switch it needs.
        if (Ioctl(I2C_SLAVE, static_cast<unsigned long>(address)) == 0) {
            Slave = address;
            return "";
        }
        const int e = errno;
        // Any other errno says nothing about a driver, so it is reported as it is. One that means
        // a lost adapter also sets `Gone`, and later transfers then fail without touching the
        // descriptor.
        if (e != EBUSY) {
            if (KindOf(e) == Kind::Lost)
                Gone = true;
            return Port() + ": address " + Hex2(address) + ": " + ErrnoName(e) + " (" + Meaning(e) +
                   ")";
        }
        return Holder(address);
    }

    TransferResult Transfer(std::span<const Message> messages,
                            const TransferOptions& options) override;

    Result Recover() override {
        // Nothing to clock from user space; a vanished adapter is found.
        unsigned long f = 0;
        // `Gone` is never cleared, so an adapter once lost stays lost for this object and a new
        // one must be opened. Asking for the functionality bits puts nothing on the bus, which
        // makes it a harmless test of whether the adapter is still there.
        if (Gone || (Ioctl(I2C_FUNCS, &f) != 0 && KindOf(errno) == Kind::Lost)) {
            Gone = true;
            Error = Port() + ": " + Meaning(ENODEV);
            return Result::PortLost;
        }
        return Result::Done;
    }

    Levels Lines() override { return {}; }

private:
    std::string Port() const { return "i2c-" + std::to_string(Number); }
    // True only when every bit of `f` is set, so a mask of several functions asks for all of them
    // together.
    bool Has(unsigned long f) const { return (Funcs & f) == f; }

    // A template because the requests take either an integer or a pointer. A call that a signal
    // interrupts is made again, so EINTR never reaches `KindOf`, where it would count as Other and
    // end the transfer.
    template <typename Arg> int Ioctl(unsigned long request, Arg arg) {
        int r;
        do
            r = ::ioctl(Fd, request, arg);
        while (r < 0 && errno == EINTR);
        return r;
    }

    // The driver that holds `address`, from sysfs, and what to do.
    std::string Holder(std::uint8_t address) const {
        char device[32];
        // sysfs names a device by decimal bus and four hex digits of address: bus 1 and address
        // 0x50 give "1-0050".
        std::snprintf(device, sizeof device, "%d-%04x", Number, address);
        const std::string sys = Places.SysRoot + "/bus/i2c/devices/" + device;
        std::error_code ec;
        // "driver" is a symbolic link to the driver's folder, so the last part of its target is
        // the driver's name. If it cannot be read, the text speaks of "a kernel driver" and points
        // to the link instead.
        const auto target = std::filesystem::read_symlink(sys + "/driver", ec);
        const std::string driver = ec ? std::string() : target.filename().string();
        std::string chipName;
        std::ifstream in(sys + "/name");
        std::getline(in, chipName);
        std::string text =
            (driver.empty() ? std::string("a kernel driver") : "the " + driver + " driver") +
            " holds " + Hex2(address) + " on " + Port() +
            (chipName.empty() ? "" : " (as " + chipName + ")") +
            ": it may read or write the chip meanwhile, so the program leaves it "
            "alone. ";
        if (driver.empty())
            return text + "Unbind the driver named in " + sys + "/driver first.";
        return text + "Unbind it first: echo " + device + " | sudo tee " + Places.SysRoot +
               "/bus/i2c/drivers/" + driver +
               "/unbind (and afterwards bind it again the same "
               "way with .../bind)";
    }

    // The address may be used: no kernel driver holds it (checked once an address).
    bool Claim(std::uint8_t address) {
        // A free address is remembered for the life of the object, which spares an ioctl on each
        // later transfer. A held one is not remembered, so after the driver is unbound the next
        // transfer can succeed.
        if (Free.contains(address))
            return true;
        const std::string held = Held(address);
        if (!held.empty()) {
            Error = held;
            return false;
        }
        Free.insert(address);
        return true;
    }

    int SmbusCall(std::uint8_t address, char readWrite, std::uint8_t command, int size,
                  i2c_smbus_data* data) {
        // I2C_SMBUS carries no address of its own but uses the one set by I2C_SLAVE. The switch is
        // made only when the address differs from the last one set; if it fails, `Slave` keeps the
        // old value and errno tells the caller why.
        if (Slave != address) {
            if (Ioctl(I2C_SLAVE, static_cast<unsigned long>(address)) != 0)
                return -1;
            Slave = address;
        }
        i2c_smbus_ioctl_data args{};
        args.read_write = static_cast<std::uint8_t>(readWrite);
        args.command = command;
        args.size = static_cast<std::uint32_t>(size);
        args.data = data;
        return Ioctl(I2C_SMBUS, &args);
    }

    Attempt Unsupported(std::size_t message, const std::string& what) const {
        // EOPNOTSUPP is of Kind::Other, so the transfer ends as PortLost without a retry. `Text`
        // replaces the errno's wording in LastError() and names the missing function.
        Attempt a = Failed(EOPNOTSUPP, message, true);
        a.Text = Port() + " offers only SMBus, without " + what + ", which this transfer needs";
        return a;
    }

    // The address alone: a write of nothing where the adapter can send one, else a byte read.
    Kind Probe(std::uint8_t address, int& e) {
        int r;
        if (SmbusOnly()) {
            i2c_smbus_data data{};
            if (Has(I2C_FUNC_SMBUS_QUICK))
                r = SmbusCall(address, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr);
            else
                r = SmbusCall(address, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data);
        } else {
            std::uint8_t byte = 0;
            i2c_msg m{};
            m.addr = address;
            // The zeroed message is already a write of length 0. Only an adapter that cannot send
            // that gets the one-byte read, whose byte is dropped.
            if (!Has(I2C_FUNC_SMBUS_QUICK)) {
                m.flags = I2C_M_RD;
                m.len = 1;
                m.buf = &byte;
            }
            i2c_rdwr_ioctl_data d{&m, 1};
            r = Ioctl(I2C_RDWR, &d);
        }
        e = r < 0 ? errno : 0;
        return r < 0 ? KindOf(e) : Kind::Done;
    }

    Attempt Once(std::span<const Message> messages, const TransferOptions& options) {
        return SmbusOnly() ? OnceSmbus(messages, options) : OnceI2c(messages, options);
    }

    // Sends the whole transfer in one ioctl, except for a long last read with callbacks, whose
    // remainder follows in separate ioctls. The shape is checked in full before the first ioctl,
    // so a refused transfer has put nothing on the bus.
    Attempt OnceI2c(std::span<const Message> messages, const TransferOptions& options) {
        const bool quick = Has(I2C_FUNC_SMBUS_QUICK);
        const Message& last = messages.back();
        // Only the last message can be split: the STOP after its first part would otherwise cut
        // off the messages behind it. A read of exactly 256 bytes still goes out whole.
        const bool parts =
            last.Read && (options.Stop || options.Progress) && last.In.size() > ReadPart;
        std::vector<i2c_msg> out(messages.size());
        // One spare byte for each message, allocated up front so that the pointers put into `out`
        // stay valid until the ioctl.
        std::vector<std::uint8_t> scratch(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Message& m = messages[i];
            i2c_msg& x = out[i];
            x.addr = m.Address;
            if (m.Size() == 0 && (m.Read || !quick)) {
                // Nothing to carry: the address and a byte read, which writes nothing.
                x.flags = I2C_M_RD;
                x.len = 1;
                x.buf = &scratch[i];
            } else if (m.Read) {
                x.flags = I2C_M_RD;
                // The length field has 16 bits, so the size is capped before the cast. Outside a
                // split read, the cap never shortens a transfer unnoticed, because the check below
                // refuses a message over the limit.
                x.len = static_cast<std::uint16_t>(std::min(
                    m.In.size(), parts && i + 1 == messages.size() ? ReadPart : MaxMessage));
                x.buf = m.In.data();
            } else {
                x.len = static_cast<std::uint16_t>(std::min(m.Out.size(), MaxMessage));
                x.buf = const_cast<std::uint8_t*>(m.Out.data());
            }
            // A last read in parts may exceed 8192 bytes, as each of its ioctls asks for 256 at
            // most.
            if (m.Size() > MaxMessage && !(parts && i + 1 == messages.size())) {
                Attempt a = Failed(EINVAL, i, true);
                a.Text = Port() + ": a message of " + std::to_string(m.Size()) +
                         " bytes, more than i2c-dev's " + std::to_string(MaxMessage);
                return a;
            }
        }
        if (out.size() > I2C_RDWR_IOCTL_MAX_MSGS) {
            Attempt a = Failed(EINVAL);
            a.Text = Port() + ": " + std::to_string(out.size()) +
                     " messages, more than i2c-dev's " + std::to_string(I2C_RDWR_IOCTL_MAX_MSGS) +
                     " in one transfer";
            return a;
        }
        i2c_rdwr_ioctl_data d{out.data(), static_cast<std::uint32_t>(out.size())};
        // One errno answers for all the messages and does not say which of them failed, so the
        // failure is left without a known place.
        if (Ioctl(I2C_RDWR, &d) < 0)
            return Failed(errno);
        if (!parts)
            return {};
        // The rest of the read from the chip's current address, which goes on from where the
        // previous part ended.
        const std::size_t index = messages.size() - 1;
        // The first ioctl already filled 256 bytes. A read of 600 goes on with parts at 256 and
        // 512, of 256 and 88 bytes.
        std::size_t done = ReadPart;
        while (done < last.In.size()) {
            // Asked before the part's first byte; the progress reported for those before it
            // once the read goes on.
            if (options.Stop && options.Stop()) {
                Attempt a;
                a.Stopped = true;
                a.Known = true;
                a.Message = index;
                a.Read = done;
                return a;
            }
            // Reports the part before this one, which is always a full 256 bytes because only the
            // last part can be shorter.
            if (options.Progress)
                options.Progress(256);
            i2c_msg x{};
            x.addr = last.Address;
            x.flags = I2C_M_RD;
            x.len = static_cast<std::uint16_t>(std::min(ReadPart, last.In.size() - done));
            x.buf = last.In.data() + done;
            i2c_rdwr_ioctl_data part{&x, 1};
            if (Ioctl(I2C_RDWR, &part) < 0) {
                Attempt a = Failed(errno, index, true);
                // `done` counts only completed parts, so the bytes of `In` before it are valid.
                // `LaterPart` keeps `Transfer` from starting the whole transfer again.
                a.Read = done;
                a.LaterPart = true;
                return a;
            }
            done += x.len;
        }
        return {};
    }

    // Picks the SMBus transfer by length, since each kind carries a fixed number of bytes. The
    // first byte always travels as the command and the rest as data, so the chip sees the same
    // bytes as in a plain write.
    Attempt SmbusWrite(const Message& m, std::size_t i) {
        i2c_smbus_data data{};
        int r;
        const std::size_t n = m.Out.size();
        if (n == 0) {
            // An empty write is the address alone, which is just what `Probe` sends.
            int e = 0;
            return Probe(m.Address, e) == Kind::Done ? Attempt{} : Failed(e, i, true);
        } else if (n == 1) {
            if (!Has(I2C_FUNC_SMBUS_WRITE_BYTE))
                return Unsupported(i, "write byte");
            r = SmbusCall(m.Address, I2C_SMBUS_WRITE, m.Out[0], I2C_SMBUS_BYTE, nullptr);
        } else if (n == 2) {
            if (!Has(I2C_FUNC_SMBUS_WRITE_BYTE_DATA))
                return Unsupported(i, "write byte data");
            data.byte = m.Out[1];
            r = SmbusCall(m.Address, I2C_SMBUS_WRITE, m.Out[0], I2C_SMBUS_BYTE_DATA, &data);
        } else if (n == 3 && !Has(I2C_FUNC_SMBUS_WRITE_I2C_BLOCK) &&
                   Has(I2C_FUNC_SMBUS_WRITE_WORD_DATA)) {
            // SMBus sends the low byte of a word first: Out {0x01, 0x34, 0x12} gives command 0x01
            // and word 0x1234, so 0x34 goes out before 0x12.
            data.word = static_cast<std::uint16_t>(m.Out[1] | m.Out[2] << 8); // low byte first
            r = SmbusCall(m.Address, I2C_SMBUS_WRITE, m.Out[0], I2C_SMBUS_WORD_DATA, &data);
        } else {
            if (!Has(I2C_FUNC_SMBUS_WRITE_I2C_BLOCK))
                return Unsupported(i, "I2C block write");
            if (n - 1 > SmbusMax)
                return Unsupported(i, "messages of more than 33 bytes");
            // block[0] holds the count and the data starts at block[1]. A message of 33 bytes has
            // one as the command and 32 here, the most a block takes.
            data.block[0] = static_cast<std::uint8_t>(n - 1);
            std::copy(m.Out.begin() + 1, m.Out.end(), data.block + 1);
            r = SmbusCall(m.Address, I2C_SMBUS_WRITE, m.Out[0], I2C_SMBUS_I2C_BLOCK_DATA, &data);
        }
        return r < 0 ? Failed(errno, i, true) : Attempt{};
    }

    // Goes through the messages in order, each as an SMBus transfer of its own with its own STOP,
    // except a one-byte write joined with the read after it. A failure therefore has a known
    // message, and the messages before it have already taken effect.
    Attempt OnceSmbus(std::span<const Message> messages, const TransferOptions& options) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Message& m = messages[i];
            const bool readNext = i + 1 < messages.size() && messages[i + 1].Read &&
                                  messages[i + 1].Address == m.Address;
            // All of these must hold for a block read: same address, exactly one byte written, and
            // 1 to 32 bytes to read. A 24xx with two address bytes fails the test, so its address
            // goes out as a separate write and the data comes byte by byte.
            if (!m.Read && readNext && m.Out.size() == 1 && !messages[i + 1].In.empty() &&
                messages[i + 1].In.size() <= SmbusMax && Has(I2C_FUNC_SMBUS_READ_I2C_BLOCK)) {
                // One byte written, a repeated START and the read: an I2C block read.
                const Message& rd = messages[i + 1];
                i2c_smbus_data data{};
                data.block[0] = static_cast<std::uint8_t>(rd.In.size());
                if (SmbusCall(m.Address, I2C_SMBUS_READ, m.Out[0], I2C_SMBUS_I2C_BLOCK_DATA,
                              &data) < 0)
                    return Failed(errno, i, true);
                std::copy(data.block + 1, data.block + 1 + rd.In.size(), rd.In.begin());
                // The read was served together with this write, so the loop must step over it.
                ++i;
                continue;
            }
            if (!m.Read) {
                // A write, or the address bytes of a read, which a STOP ends before the read
                // goes on from the address they set.
                if (Attempt a = SmbusWrite(m, i); a.What != Kind::Done)
                    return a;
                continue;
            }
            if (m.In.empty()) {
                int e = 0;
                if (Probe(m.Address, e) != Kind::Done)
                    return Failed(e, i, true);
                continue;
            }
            if (!Has(I2C_FUNC_SMBUS_READ_BYTE))
                return Unsupported(i, "receive byte");
            if (m.In.size() > SmbusMax)
                return Unsupported(i, "reads of more than 32 bytes");
            // Each receive byte is a full transfer from the chip's current address, which the chip
            // advances itself, so the bytes come in sequence.
            for (std::size_t k = 0; k < m.In.size(); ++k) {
                // Not asked before the first byte, so a stop always comes after at least one byte
                // was read. `Read` then tells how many bytes of `In` are valid.
                if (k > 0 && options.Stop && options.Stop()) {
                    Attempt a;
                    a.Stopped = true;
                    a.Known = true;
                    a.Message = i;
                    a.Read = k;
                    return a;
                }
                i2c_smbus_data data{};
                if (SmbusCall(m.Address, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data) < 0) {
                    Attempt a = Failed(errno, i, true);
                    a.Read = k;
                    // With k = 0 nothing was read yet and the refusal is handled like any other,
                    // with probing and another attempt. From the second byte on, it ends the
                    // transfer.
                    a.LaterPart = k > 0;
                    return a;
                }
                m.In[k] = data.byte;
            }
        }
        return {};
    }

    // The message a failure of unknown place is put on: the first that writes bytes (the page
    // of a write, the address of a read), and in it the last byte, the most that went out.
    TransferResult Unplaced(Result what, std::span<const Message> messages) const {
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (!messages[i].Read && !messages[i].Out.empty())
                return {what, i, messages[i].Out.size() - 1};
        return {what, 0, 0};
    }

    // Every failed attempt ends here, so LastError() and the returned result describe the same
    // one. `Text`, where set, wins over the errno's wording.
    TransferResult Fail(Result what, const Attempt& a, std::span<const Message> messages) {
        Error = !a.Text.empty()
                    ? a.Text
                    : Port() + ": " + ErrnoName(a.Errno) + " (" + Meaning(a.Errno) + ")";
        if (a.LaterPart)
            return {what, a.Message, a.Read};
        if (a.Known) {
            const Message& m = messages[a.Message];
            // A known write is put on its last byte, as the refused one is not reported. Reads and
            // empty writes use `Read`, the count of bytes that did arrive.
            return {what, a.Message, m.Read || m.Out.empty() ? a.Read : m.Out.size() - 1};
        }
        return Unplaced(what, messages);
    }

    int Fd;
    int Number;
    unsigned long Funcs;
    I2cDevPlaces Places;
    std::string BusName;
    std::string Error;
    bool Gone = false;
    std::set<std::uint8_t> Free; // addresses no kernel driver holds
    int Slave = -1;              // the address I2C_SLAVE set last
};

// Claims the addresses, then repeats the transfer until it succeeds or its failure can be named.
// The first NACK is ambiguous, so the addresses are probed alone; if all answer, the whole
// transfer is sent once more, and a NACK then is charged to a data byte.
TransferResult LinuxI2cDev::Transfer(std::span<const Message> messages,
                                     const TransferOptions& options) {
    if (Gone) {
        Error = Port() + ": " + Meaning(ENODEV);
        return Unplaced(Result::PortLost, messages);
    }
    if (messages.empty())
        return {};
    // All addresses are claimed before the first attempt, so a held address in a later message
    // cannot leave the transfer half done.
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!Claim(messages[i].Address))
            return {Result::PortLost, i, 0}; // held by a driver, or the adapter gone
    const std::int64_t began = NowNs();
    // Counts busy attempts over the whole call, including those after a probe, and is never reset.
    // The third one ends the transfer.
    int busy = 0;
    // Every address of the transfer acknowledged alone just before this attempt.
    bool answered = false;
    for (;;) {
        const Attempt a = Once(messages, options);
        switch (a.What) {
        case Kind::Done:
            // A stop is no failure: LastError() keeps its earlier text, and the result carries the
            // number of bytes read so far.
            if (a.Stopped)
                return {Result::Stopped, a.Message, a.Read};
            return {Result::Done, messages.size() - 1, messages.back().Size()};
        case Kind::Busy:
            if (++busy < 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            return Fail(Result::PortLost, a, messages);
        case Kind::Lost:
            Gone = true;
            return Fail(Result::PortLost, a, messages);
        case Kind::Stuck:
            return Fail(Result::SclLow, a, messages);
        case Kind::Other:
            return Fail(Result::PortLost, a, messages);
        case Kind::Nack:
            // Leaves only the switch; the cases above either return or start the next attempt.
            break;
        }
        if (a.LaterPart) // the chip stopped answering in the middle of a read
            return Fail(Result::AddressNack, a, messages);
        if (answered) {
            // Nothing reached the chip since it acknowledged its address: it refused a byte
            // after it, unless the adapter went (a USB bridge's EIO).
            int e = 0;
            // Without this probe, an adapter unplugged since the last one would be reported as a
            // chip refusing data, because EIO counts as a NACK.
            if (Probe(messages[0].Address, e) == Kind::Lost) {
                Gone = true;
                return Fail(Result::PortLost, Failed(e), messages);
            }
            // The place is dropped even if the attempt knew one, so that `Unplaced` puts the
            // failure on the first message that writes bytes.
            Attempt d = a;
            d.Known = false;
            return Fail(Result::DataNack, d, messages);
        }
        // Which byte was refused: the addresses alone tell, in order. The first is polled
        // while a write cycle may make the chip refuse it.
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // An address used by several messages is probed once. In the usual write and read of
            // one chip, only message 0 leads to a probe.
            bool seen = false;
            for (std::size_t k = 0; k < i; ++k)
                seen = seen || messages[k].Address == messages[i].Address;
            if (seen)
                continue;
            int e = 0;
            Kind p;
            for (;;) {
                // Only an attempt begun after the limit decides: the process may have been
                // preempted during one begun before it.
                const std::int64_t tried = NowNs();
                p = Probe(messages[i].Address, e);
                // Only a NACK of the first message's address is polled, and only with PollNs above
                // 0; anything else is final at once. The limit counts from `began`, before the
                // first attempt. With PollNs at 5000000, a refused probe begun at 4.9 ms is
                // followed by another, and one begun at 5 ms or later ends the polling.
                if (p != Kind::Nack || i > 0 || options.PollNs <= 0 ||
                    tried - began >= options.PollNs)
                    break;
            }
            if (p == Kind::Done)
                continue;
            Attempt f = Failed(e, i, true);
            switch (p) {
            case Kind::Nack:
                return Fail(Result::AddressNack, f, messages);
            case Kind::Lost:
                Gone = true;
                return Fail(Result::PortLost, f, messages);
            case Kind::Stuck:
                return Fail(Result::SclLow, f, messages);
            // Busy and Other end up here: unlike a whole attempt, a probe that finds the bus busy
            // is not tried again.
            default:
                return Fail(Result::PortLost, f, messages);
            }
        }
        // Reached only when every address was acknowledged. The next attempt starts again from the
        // first message.
        answered = true;
    }
}

} // namespace

// `error` is written only on failure. The descriptor is closed on each failing path after the
// open, and otherwise passes to the new object.
std::unique_ptr<I2cDevAdapter> I2cDevAdapter::Open(int bus, std::string& error,
                                                   const I2cDevPlaces& places) {
    const std::string path = places.DevFolder + "/i2c-" + std::to_string(bus);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the strings below may change errno.
        const int e = errno;
        if (e == ENOENT)
            error = path + " does not exist: no such I2C bus, or its i2c-dev node is missing "
                           "(sudo modprobe i2c-dev; on a Raspberry Pi enable I2C with "
                           "raspi-config)";
        else if (e == EACCES || e == EPERM)
            error = path + ": permission denied (the group that owns it, often i2c, gives "
                           "access: sudo usermod -aG i2c $USER, then log in again)";
        else
            error = path + ": " + std::strerror(e);
        return nullptr;
    }
    unsigned long funcs = 0;
    // A device node can exist under this name without being an i2c-dev bus; the request then fails
    // and the node is refused.
    if (::ioctl(fd, I2C_FUNCS, &funcs) != 0) {
        error = path + " is no i2c-dev bus (I2C_FUNCS: " + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    }
    const unsigned long smbusRead = I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
    // An adapter with plain I2C passes whatever its SMBus bits are. Without it, both SMBus
    // functions must be there, so the comparison is with the whole mask and not with zero.
    if ((funcs & I2C_FUNC_I2C) == 0 && (funcs & smbusRead) != smbusRead) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%08lX", funcs);
        error = path +
                " offers neither plain I2C transfers nor the SMBus receive byte and write "
                "byte data that reading a 24xx needs (I2C_FUNCS " +
                std::string(text) + ")";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LinuxI2cDev>(fd, bus, funcs, places);
}

} // namespace bus
