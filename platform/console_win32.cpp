// Windows console text: UTF-16 to a console, UTF-8 bytes to anything else.
#include "console.h"

#include "files.h"
#include "win32_text.h"

#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include <streambuf>

namespace platform {

std::vector<std::string> Arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 1; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void ReportClosedPipes() {}

namespace {

// Collects the text and writes it at each line's end and at each flush; a character cut at the
// buffer's end waits for its other bytes.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(DWORD which) : Handle(::GetStdHandle(which)) {
        DWORD mode = 0;
        Console = Handle != INVALID_HANDLE_VALUE && Handle && ::GetConsoleMode(Handle, &mode);
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            Pending.push_back(static_cast<char>(c));
            if (c == '\n' && !Write())
                return traits_type::eof();
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        Pending.append(text, static_cast<std::size_t>(count));
        if (Pending.find('\n') != std::string::npos && !Write())
            return 0;
        return count;
    }
    int sync() override { return Write() ? 0 : -1; }

private:
    // The bytes up to the last whole character.
    std::size_t Whole() const {
        std::size_t end = Pending.size();
        std::size_t back = 0;
        while (back < 4 && back < end &&
               (static_cast<unsigned char>(Pending[end - 1 - back]) & 0xC0) == 0x80)
            ++back;
        if (back < end) {
            const auto lead = static_cast<unsigned char>(Pending[end - 1 - back]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (length > back + 1)
                return end - 1 - back; // the last character is not complete yet
        }
        return end;
    }

    bool Write() {
        if (Handle == INVALID_HANDLE_VALUE || !Handle) {
            Pending.clear();
            return false;
        }
        const std::size_t whole = Console ? Whole() : Pending.size();
        bool ok = true;
        if (Console) {
            const std::wstring wide = win32::Widen(Pending.substr(0, whole));
            for (std::size_t at = 0; ok && at < wide.size();) {
                DWORD n = 0;
                ok = ::WriteConsoleW(Handle, wide.data() + at, static_cast<DWORD>(wide.size() - at),
                                     &n, nullptr) &&
                     n > 0;
                at += n;
            }
        } else {
            for (std::size_t at = 0; ok && at < whole;) {
                DWORD n = 0;
                ok = ::WriteFile(Handle, Pending.data() + at, static_cast<DWORD>(whole - at), &n,
                                 nullptr) &&
                     n > 0;
                at += n;
            }
        }
        Pending.erase(0, whole);
        return ok;
    }

    HANDLE Handle;
    bool Console = false;
    std::string Pending;
};

} // namespace

std::ostream& StandardOutput() {
    static ConsoleBuffer buffer(STD_OUTPUT_HANDLE);
    static std::ostream stream(&buffer);
    return stream;
}

std::ostream& StandardError() {
    static ConsoleBuffer buffer(STD_ERROR_HANDLE);
    static std::ostream stream(&buffer);
    return stream;
}

bool IsStandardOutput(const std::string& fileName) {
    // A device name is not opened to ask: opening it may already act on it.
    if (NamesADevice(fileName))
        return false;
    BY_HANDLE_FILE_INFORMATION out{}, file{};
    if (!::GetFileInformationByHandle(::GetStdHandle(STD_OUTPUT_HANDLE), &out))
        return false;
    HANDLE handle = ::CreateFileW(win32::Widen(fileName).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = ::GetFileInformationByHandle(handle, &file);
    ::CloseHandle(handle);
    return known && out.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
           out.nFileIndexHigh == file.nFileIndexHigh && out.nFileIndexLow == file.nFileIndexLow;
}

} // namespace platform
