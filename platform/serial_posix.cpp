// POSIX serial back end: one ioctl per line change or status read. The line mapping and the
// open/close order live in TBlockSerial, not here.
#include "serial_posix.h"

#include "serial_device.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

SerialError FromErrno(int code, const std::string& what) {
    return {code, what + ": " + std::strerror(code)};
}

class SystemModemLineCalls final : public ModemLineCalls {
public:
    int Get(int fd, int* bits) override { return ::ioctl(fd, TIOCMGET, bits); }
    int Set(int fd, int bits) override { return ::ioctl(fd, TIOCMBIS, &bits); }
    int Clear(int fd, int bits) override { return ::ioctl(fd, TIOCMBIC, &bits); }
};

ModemLineCalls* CurrentModemLineCalls = nullptr;

ModemLineCalls& ModemLines() {
    static SystemModemLineCalls system;
    return CurrentModemLineCalls ? *CurrentModemLineCalls : system;
}

std::vector<std::string>& LockFolders() {
    static std::vector<std::string> folders{"/var/lock", "/run/lock"};
    return folders;
}

// The process a lock file names, written as ASCII digits (the usual form) or as a binary int
// of 4 bytes (the old one); 0 when the file cannot be read or names none.
pid_t LockOwner(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        bool digits = true;
        for (ssize_t i = 0; i < n; ++i)
            digits = digits && (text[i] == ' ' || (text[i] >= '0' && text[i] <= '9'));
        if (!digits) {
            int binary = 0;
            std::memcpy(&binary, text, sizeof binary);
            return binary > 0 ? static_cast<pid_t>(binary) : 0;
        }
    }
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    while (end && (*end == '\n' || *end == ' '))
        ++end;
    if (end == text || !end || *end != '\0' || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessAlive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A port's UUCP lock file, the convention that serial terminal programs share: LCK..name in the
// system's lock folder, holding the owner's process id as ten ASCII digits and a newline. The
// file goes away with the object, as long as it still names this process.
class PortLock {
public:
    PortLock() = default;
    explicit PortLock(std::string path) : Path(std::move(path)) {}
    PortLock(PortLock&& other) noexcept : Path(std::exchange(other.Path, {})) {}
    PortLock& operator=(PortLock&& other) noexcept {
        std::swap(Path, other.Path);
        return *this;
    }
    ~PortLock() {
        if (!Path.empty() && LockOwner(Path) == ::getpid())
            ::unlink(Path.c_str());
    }

private:
    std::string Path;
};

// Fails when the lock file at `path` names a living process (this one included: another of its
// serial-port objects) or none at all. A lock left by a process that has ended is removed.
bool ClearStaleLock(const std::string& path, const std::string& device, SerialError& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    const pid_t owner = LockOwner(path);
    if (owner > 0 && !ProcessAlive(owner)) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        error = FromErrno(errno, "cannot remove the stale lock " + path + " of " + device);
        return false;
    }
    error = {ErrPortInUse, device + " is locked by " +
                               (owner > 0 ? "process " + std::to_string(owner)
                                          : std::string("a lock that names no process")) +
                               " (" + path + ")"};
    return false;
}

// Takes the lock file of `device`. With no lock folder on the system, or one we may not write
// (a user outside its group), there is nothing to take, and the exclusive hold and flock on
// the open port are all that keeps others out; they keep out every program but one run by root.
bool TakePortLock(const std::string& device, PortLock& lock, SerialError& error) {
    const std::string name = SerialLockFileName(device);
    std::string home;
    for (const std::string& folder : LockFolders()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (home.empty())
            home = folder;
        if (!ClearStaleLock(folder + "/" + name, device, error))
            return false;
    }
    if (home.empty())
        return true;
    const std::string path = home + "/" + name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            const int length =
                std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const ssize_t n = length > 0 ? ::write(fd, text, static_cast<size_t>(length)) : -1;
            const bool written = n == length;
            const int code = n < 0 ? errno : EIO; // EIO: a short write
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str()); // half a lock would keep everyone out
                error = FromErrno(code, "cannot write the lock " + path + " of " + device);
                return false;
            }
            lock = PortLock(path);
            return true;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return true;
        if (errno != EEXIST) {
            error = FromErrno(errno, "cannot create the lock " + path + " of " + device);
            return false;
        }
        // Someone made one since we looked: theirs holds, unless it is already stale.
        if (!ClearStaleLock(path, device, error))
            return false;
    }
    error = {ErrPortInUse, device + " is locked by another program (" + path + ")"};
    return false;
}

class PosixDevice final : public SerialDevice {
public:
    PosixDevice(int fd, PortLock lock, std::string driver)
        : Lock(std::move(lock)), Fd(fd), DriverName(std::move(driver)) {}
    // The port is released first and its lock file after it; it keeps no settings of ours.
    ~PosixDevice() override {
        RestoreLine();
        ::ioctl(Fd, TIOCNXCL);
        ::flock(Fd, LOCK_UN);
        ::close(Fd);
    }

    SerialError SetOutput(ModemOutput line, bool asserted) override {
        const int bit = line == ModemOutput::Dtr ? TIOCM_DTR : TIOCM_RTS;
        if ((asserted ? ModemLines().Set(Fd, bit) : ModemLines().Clear(Fd, bit)) != 0)
            return FromErrno(errno, "cannot set a modem line");
        return {};
    }

    SerialError ReadStatus(ModemStatus& status) override {
        int bits = 0;
        if (ModemLines().Get(Fd, &bits) != 0)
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

    // Hardware flow control (CRTSCTS) gives RTS to the UART or the USB chip, software flow
    // control and a modem's carrier (no CLOCAL) make the driver wait on what the bus does to
    // CTS and DCD; raw leaves no character processing. The speed stays as it was: the data
    // lines carry nothing of ours.
    SerialError TakeLine() override {
        termios found{};
        if (::tcgetattr(Fd, &found) != 0)
            return FromErrno(errno, "cannot read the line settings");
        if (!Found)
            Found = found;
        termios line = found;
        ::cfmakeraw(&line);
        line.c_iflag &= ~tcflag_t{IXON | IXOFF | IXANY};
        line.c_cflag &= ~tcflag_t{CRTSCTS};
        line.c_cflag |= CLOCAL | CREAD;
        line.c_cc[VMIN] = 0;
        line.c_cc[VTIME] = 0;
        if (::tcsetattr(Fd, TCSANOW, &line) != 0)
            return FromErrno(errno, "cannot set the line up");
        // tcsetattr succeeds when any part of the change was made: what matters is read back.
        termios now{};
        if (::tcgetattr(Fd, &now) != 0)
            return FromErrno(errno, "cannot read the line settings");
        if ((now.c_cflag & CRTSCTS) || (now.c_iflag & (IXON | IXOFF)))
            return {ErrFlowControlKept,
                    "the driver keeps flow control on, which takes RTS from the program"};
        return {};
    }

    SerialError RestoreLine() override {
        if (!Found)
            return {};
        const termios found = *Found;
        Found.reset();
        if (::tcsetattr(Fd, TCSANOW, &found) != 0)
            return FromErrno(errno, "cannot give the line its settings back");
        return {};
    }

    std::string Driver() const override { return DriverName; }

private:
    PortLock Lock;
    std::optional<termios> Found; // the settings TakeLine found, until they are given back
    int Fd;
    std::string DriverName;
};

} // namespace

ModemLineCalls* SetModemLineCalls(ModemLineCalls* calls) {
    return std::exchange(CurrentModemLineCalls, calls);
}

std::vector<std::string> SetSerialLockFolders(std::vector<std::string> folders) {
    return std::exchange(LockFolders(), std::move(folders));
}

std::string SerialLockFileName(const std::string& device) {
    std::string name = device;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& device, SerialError& error) {
    // The lock comes before open(): on a real UART the kernel raises DTR and RTS on every
    // open, which would pull the bus of a program holding the port low before any refusal
    // (root passes TIOCEXCL, and flock can only be asked once the port is open). The lock
    // names the device itself, so a link to it (/dev/serial/by-id/...) takes the same lock. A
    // name that names nothing has nothing to lock: its open fails at once.
    PortLock lock;
    char resolved[PATH_MAX];
    if (::realpath(device.c_str(), resolved) && !TakePortLock(resolved, lock, error))
        return nullptr;

    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        error = FromErrno(code, "cannot open " + device);
        if (code == ENOENT || code == ENOTDIR)
            error.Code = ErrNoSuchPort;
        return nullptr;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        error = {ErrNotASerialPort, device + " is not a serial port"};
        return nullptr;
    }
    // A terminal without modem lines (a pseudo-terminal, the console) would read both bus
    // lines as released whatever happened on them.
    int bits = 0;
    if (ModemLines().Get(fd, &bits) != 0) {
        const int code = errno;
        ::close(fd);
        error = {ErrNoModemLines,
                 device + " has no modem lines to drive the bus: " + std::strerror(code)};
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
    return std::make_unique<PosixDevice>(fd, std::move(lock), TtyDriverName(device));
}

} // namespace platform
