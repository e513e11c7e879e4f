// POSIX serial back end: one ioctl per line change or status read. The line mapping and the
// open/close order live in TBlockSerial, not here.
#ifndef _WIN32

#include "serial_device.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

SerialError FromErrno(int code, const std::string& what) {
    return {code, what + ": " + std::strerror(code)};
}

class PosixDevice final : public SerialDevice {
public:
    explicit PosixDevice(int fd) : Fd(fd) {}
    ~PosixDevice() override {
        ::ioctl(Fd, TIOCNXCL);
        ::flock(Fd, LOCK_UN);
        ::close(Fd);
    }

    SerialError SetOutput(ModemOutput line, bool asserted) override {
        int bit = line == ModemOutput::Dtr ? TIOCM_DTR : TIOCM_RTS;
        if (::ioctl(Fd, asserted ? TIOCMBIS : TIOCMBIC, &bit) != 0)
            return FromErrno(errno, "cannot set a modem line");
        return {};
    }

    SerialError ReadStatus(ModemStatus& status) override {
        int bits = 0;
        if (::ioctl(Fd, TIOCMGET, &bits) != 0)
            return FromErrno(errno, "cannot read the modem status");
        status.Cts = (bits & TIOCM_CTS) != 0;
        status.Dsr = (bits & TIOCM_DSR) != 0;
        return {};
    }

    SerialError Purge() override {
        if (::tcflush(Fd, TCIOFLUSH) != 0)
            return FromErrno(errno, "cannot discard the data queues");
        return {};
    }

private:
    int Fd;
};

} // namespace

std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& device, SerialError& error) {
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = FromErrno(errno, "cannot open " + device);
        return nullptr;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        error = {ENOTTY, device + " is not a serial port"};
        return nullptr;
    }
    // TIOCEXCL keeps other programs out, but not root; the lock keeps out everyone who asks
    // for it, root and this process's other serial-port objects included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            error = {ErrPortInUse, device + " is in use by another program or port object"};
        else
            error = FromErrno(code, "cannot lock " + device);
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int code = errno;
        ::close(fd);
        error = FromErrno(code, "cannot hold " + device + " exclusively");
        return nullptr;
    }
    return std::make_unique<PosixDevice>(fd);
}

} // namespace platform

#endif
