#pragma once

// What the POSIX serial back end lets a test replace: the modem-line calls (a pseudo-terminal
// has no modem lines, so a test gives it some) and the folders of the ports' lock files (so a
// test keeps its locks to itself).
#ifndef _WIN32

#include <string>
#include <vector>

namespace platform {

// The three modem-line ioctls of one open port: TIOCMGET, TIOCMBIS and TIOCMBIC. Each returns 0
// or -1 with errno set, as the system call does.
class ModemLineCalls {
public:
    virtual ~ModemLineCalls() = default;
    virtual int Get(int fd, int* bits) = 0;
    virtual int Set(int fd, int bits) = 0;
    virtual int Clear(int fd, int bits) = 0;
};

// Routes the calls to `calls` (nullptr: back to the system's); returns the ones before.
ModemLineCalls* SetModemLineCalls(ModemLineCalls* calls);

// The folders searched for UUCP lock files, in order; the first that exists takes ours. By
// default /var/lock and /run/lock. Returns the list before.
std::vector<std::string> SetSerialLockFolders(std::vector<std::string> folders);

// The lock file's name for a device: "LCK.." and the device's path below /dev with every
// further "/" made "_" (/dev/ttyS0: LCK..ttyS0, /dev/pts/3: LCK..pts_3).
std::string SerialLockFileName(const std::string& device);

} // namespace platform

#endif
