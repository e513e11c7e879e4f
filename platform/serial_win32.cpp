// Win32 serial back end: one system call per line change or status read. The line mapping and
// the open/close order live in TBlockSerial, not here.
#ifdef _WIN32

#include "serial_device.h"

#include <windows.h>

namespace platform {

namespace {

SerialError LastWin32Error(const std::string& what) {
    DWORD code = ::GetLastError();
    char buffer[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (code == 0)
        code = ERROR_GEN_FAILURE;
    return {static_cast<int>(code), what + ": " + text};
}

class Win32Device final : public SerialDevice {
public:
    explicit Win32Device(HANDLE handle) : Handle(handle) {}
    ~Win32Device() override { ::CloseHandle(Handle); }

    SerialError SetOutput(ModemOutput line, bool asserted) override {
        DWORD function =
            line == ModemOutput::Dtr ? (asserted ? SETDTR : CLRDTR) : (asserted ? SETRTS : CLRRTS);
        if (!::EscapeCommFunction(Handle, function))
            return LastWin32Error("cannot set a modem line");
        return {};
    }

    SerialError ReadStatus(ModemStatus& status) override {
        DWORD bits = 0;
        if (!::GetCommModemStatus(Handle, &bits))
            return LastWin32Error("cannot read the modem status");
        status.Cts = (bits & MS_CTS_ON) != 0;
        status.Dsr = (bits & MS_DSR_ON) != 0;
        return {};
    }

    SerialError Purge() override {
        if (!::PurgeComm(Handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            return LastWin32Error("cannot discard the data queues");
        return {};
    }

private:
    HANDLE Handle;
};

} // namespace

std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& device, SerialError& error) {
    // No sharing: nobody else, in this process or another, opens the port while we hold it.
    HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastWin32Error("cannot open " + device);
        return nullptr;
    }
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        ::CloseHandle(handle);
        error = {ERROR_INVALID_HANDLE, device + " is not a serial port"};
        return nullptr;
    }
    return std::make_unique<Win32Device>(handle);
}

} // namespace platform

#endif
