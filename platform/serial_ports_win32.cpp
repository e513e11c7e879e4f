#include "platform/serial_ports.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

std::string Utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

int PortNumber(const std::string& device) {
    return device.size() > 3 ? std::atoi(device.c_str() + 3) : 0;
}

} // namespace

// HARDWARE\DEVICEMAP\SERIALCOMM names every serial port the drivers have made: the value's
// name is the driver's device ("\Device\Serial0"), its data the port ("COM1").
std::vector<SerialPortInfo> SystemSerialPorts() {
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[256];
        DWORD nameLength = 256;
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        int dataLength = static_cast<int>(dataBytes / sizeof(wchar_t));
        while (dataLength > 0 && data[dataLength - 1] == L'\0')
            --dataLength;
        SerialPortInfo port;
        port.Device = Utf8(data, dataLength);
        port.KernelName = Utf8(name, static_cast<int>(nameLength));
        port.Chip = WindowsSerialChip(port.KernelName);
        ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return PortNumber(a.Device) < PortNumber(b.Device);
    });
    return ports;
}

} // namespace platform
