// The CH341A on Windows: through the maker's driver library where it is installed
// (CH341DLLA64.DLL for 64-bit programs, CH341DLL.DLL beside it on older installations), loaded
// at run time and never shipped with the program. Its data-block calls CH341WriteData and
// CH341ReadData carry the same bulk stream as the endpoints on Linux (the maker's own I2C
// examples send 0xAA, START, END through CH341WriteData), so bus/ch341a.cpp speaks to the board
// the same way on both. Nothing here knows the protocol.
#include "ch341a.h"

#include <windows.h>

#include <cctype>

namespace bus {

namespace {

// The library's calls (CH341DLL.H): WINAPI, ULONG a device index 0..15.
using OpenDevice = HANDLE(WINAPI*)(ULONG);
using CloseDevice = VOID(WINAPI*)(ULONG);
using DataBlock = BOOL(WINAPI*)(ULONG, PVOID, PULONG);
using SetTimeout = BOOL(WINAPI*)(ULONG, ULONG, ULONG);

constexpr ULONG Devices = 16; // mUSBIO_MAX_NUMBER
constexpr ULONG TimeoutMs = 2000;

struct Library {
    HMODULE Module = nullptr;
    OpenDevice Open = nullptr;
    CloseDevice Close = nullptr;
    DataBlock Write = nullptr, Read = nullptr;
    SetTimeout Timeout = nullptr;

    // Loads it, or says why not.
    bool Load(std::string& error) {
        for (const wchar_t* name : {L"CH341DLLA64.DLL", L"CH341DLL.DLL"}) {
            Module = LoadLibraryW(name);
            if (Module)
                break;
        }
        if (!Module) {
            error = "the CH341A driver library (CH341DLLA64.DLL) is not installed: install the "
                    "maker's CH341PAR driver";
            return false;
        }
        // GetProcAddress answers a FARPROC, to be cast to the call's own type.
        Open = reinterpret_cast<OpenDevice>(
            reinterpret_cast<void*>(GetProcAddress(Module, "CH341OpenDevice")));
        Close = reinterpret_cast<CloseDevice>(
            reinterpret_cast<void*>(GetProcAddress(Module, "CH341CloseDevice")));
        Write = reinterpret_cast<DataBlock>(
            reinterpret_cast<void*>(GetProcAddress(Module, "CH341WriteData")));
        Read = reinterpret_cast<DataBlock>(
            reinterpret_cast<void*>(GetProcAddress(Module, "CH341ReadData")));
        Timeout = reinterpret_cast<SetTimeout>(
            reinterpret_cast<void*>(GetProcAddress(Module, "CH341SetTimeout")));
        if (!Open || !Close || !Write || !Read) {
            error = "the CH341A driver library lacks CH341OpenDevice, CH341CloseDevice, "
                    "CH341WriteData or CH341ReadData";
            FreeLibrary(Module);
            Module = nullptr;
            return false;
        }
        return true;
    }
};

class DllTransport final : public UsbTransport {
public:
    DllTransport(Library library, ULONG index) : Dll(library), Index(index) {}
    ~DllTransport() override {
        Dll.Close(Index);
        FreeLibrary(Dll.Module);
    }
    UsbStatus Write(std::span<const std::uint8_t> data) override {
        ULONG n = static_cast<ULONG>(data.size());
        if (!Dll.Write(Index, const_cast<std::uint8_t*>(data.data()), &n))
            return Fail("CH341WriteData failed");
        if (n != data.size())
            return Fail("CH341WriteData took " + std::to_string(n) + " of " +
                        std::to_string(data.size()) + " bytes");
        return UsbStatus::Ok;
    }
    UsbStatus Read(std::span<std::uint8_t> in, std::size_t& got) override {
        ULONG n = static_cast<ULONG>(in.size());
        got = 0;
        if (!Dll.Read(Index, in.data(), &n))
            return Fail("CH341ReadData failed");
        got = n;
        return UsbStatus::Ok;
    }
    std::string Error() const override { return Last; }

private:
    // The library says only that a call failed; a board that was pulled out is what it most
    // often means, and the next open tells.
    UsbStatus Fail(std::string what) {
        Last = std::move(what) + " (was the board unplugged?)";
        return UsbStatus::Gone;
    }

    Library Dll;
    ULONG Index;
    std::string Last;
};

} // namespace

std::vector<Ch341aPort> FindCh341a(std::string& error) {
    std::vector<Ch341aPort> ports;
    Library dll;
    if (!dll.Load(error))
        return ports;
    for (ULONG i = 0; i < Devices; ++i) {
        if (dll.Open(i) == INVALID_HANDLE_VALUE)
            continue;
        dll.Close(i);
        Ch341aPort port;
        port.Name = "ch341a:" + std::to_string(i);
        ports.push_back(port);
    }
    FreeLibrary(dll.Module);
    return ports;
}

std::unique_ptr<UsbTransport> OpenCh341a(const std::string& name, std::string& error) {
    std::string wanted = name;
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Library dll;
    if (!dll.Load(error))
        return nullptr;
    // "ch341a": the only board; "ch341a:N": the library's device N.
    std::vector<ULONG> attached;
    for (ULONG i = 0; i < Devices; ++i) {
        if (dll.Open(i) == INVALID_HANDLE_VALUE)
            continue;
        dll.Close(i);
        attached.push_back(i);
    }
    std::string names;
    for (ULONG i : attached)
        names += (names.empty() ? "" : ", ") + ("ch341a:" + std::to_string(i));
    long chosen = -1;
    for (ULONG i : attached)
        if (wanted == "ch341a:" + std::to_string(i) || (wanted == "ch341a" && attached.size() == 1))
            chosen = static_cast<long>(i);
    if (chosen < 0) {
        if (attached.empty())
            error = "no CH341A is attached (or its driver is not installed)";
        else if (wanted == "ch341a")
            error = "several CH341A boards are attached (" + names + "): name one";
        else
            error = "no CH341A at " + name + " (attached: " + names + ")";
        FreeLibrary(dll.Module);
        return nullptr;
    }
    const auto index = static_cast<ULONG>(chosen);
    if (dll.Open(index) == INVALID_HANDLE_VALUE) {
        error = "cannot open the CH341A " + name + " (another program holds it?)";
        FreeLibrary(dll.Module);
        return nullptr;
    }
    if (dll.Timeout)
        dll.Timeout(index, TimeoutMs, TimeoutMs);
    return std::make_unique<DllTransport>(dll, index);
}

} // namespace bus
