// Win32 serial back end: one system call per line change or status read. The line mapping and
// the open/close order live in TBlockSerial, not here.
#include "serial_device.h"

#include "win32_text.h"

#include <windows.h>

#include <optional>

namespace platform {

namespace {

SerialError Win32Error(DWORD code, const std::string& what) {
    if (code == 0)
        code = ERROR_GEN_FAILURE;
    return {static_cast<int>(code), what + ": " + win32::ErrorText(code)};
}

SerialError LastWin32Error(const std::string& what) {
    return Win32Error(::GetLastError(), what);
}

class Win32Device final : public SerialDevice {
public:
    explicit Win32Device(HANDLE handle) : Handle(handle) {}
    // The port keeps no settings of ours.
    ~Win32Device() override {
        RestoreLine();
        ::CloseHandle(Handle);
    }
    Win32Device(const Win32Device&) = delete;
    Win32Device& operator=(const Win32Device&) = delete;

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

    // With RTS_CONTROL_HANDSHAKE (or TOGGLE) RTS belongs to the driver and EscapeCommFunction
    // cannot move it; DTR_CONTROL_HANDSHAKE does the same to DTR. CTS and DSR flow control
    // would hold back data on what the bus does to them, DSR sensitivity drop what arrives.
    // ENABLE asserts both lines here, as opening a port does on Linux; the program's own RTS
    // and DTR follow at once. The speed and the frame stay as they were.
    SerialError TakeLine() override {
        DCB found{};
        found.DCBlength = sizeof found;
        if (!::GetCommState(Handle, &found))
            return LastWin32Error("cannot read the line settings");
        if (!Found)
            Found = found;
        DCB line = found;
        line.fBinary = TRUE;
        line.fOutxCtsFlow = FALSE;
        line.fOutxDsrFlow = FALSE;
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fDsrSensitivity = FALSE;
        line.fOutX = FALSE;
        line.fInX = FALSE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        if (!::SetCommState(Handle, &line))
            return LastWin32Error("cannot set the line up");
        return {};
    }

    SerialError RestoreLine() override {
        if (!Found)
            return {};
        DCB found = *Found;
        Found.reset();
        if (!::SetCommState(Handle, &found))
            return LastWin32Error("cannot give the line its settings back");
        return {};
    }

private:
    HANDLE Handle;
    std::optional<DCB> Found; // the settings TakeLine found, until they are given back
};

bool IsNumberedPort(const std::string& device) {
    return device.rfind("\\\\.\\COM", 0) == 0;
}

} // namespace

std::unique_ptr<SerialDevice> OpenSystemDevice(const std::string& device, SerialError& error) {
    // No sharing: nobody else, in this process or another, opens the port while we hold it.
    HANDLE handle = ::CreateFileW(win32::Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = Win32Error(code, "cannot open " + device);
        // A port that someone holds is refused with "access denied"; a file with a sharing
        // violation.
        if (code == ERROR_SHARING_VIOLATION ||
            (code == ERROR_ACCESS_DENIED && IsNumberedPort(device)))
            error = {ErrPortInUse, device + " is in use by another program or port object"};
        else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            error.Code = ErrNoSuchPort;
        return nullptr;
    }
    // Every character device passes the type check (NUL, a console); a serial port also
    // answers for its line settings and its modem status.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    DWORD modem = 0;
    if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &settings) ||
        !::GetCommModemStatus(handle, &modem)) {
        ::CloseHandle(handle);
        error = {ErrNotASerialPort, device + " is not a serial port"};
        return nullptr;
    }
    return std::make_unique<Win32Device>(handle);
}

} // namespace platform
