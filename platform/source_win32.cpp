// Win32 sources: ReadFile until the end, on a file or on standard input.
#include "source.h"

#include "termination.h"
#include "win32_text.h"

#include <windows.h>

namespace platform {

SourceEnd ReadSource(const std::string& fileName, std::uint64_t limit,
                     std::vector<std::uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    const bool standard = fileName == "-";
    HANDLE handle = standard ? ::GetStdHandle(STD_INPUT_HANDLE)
                             : ::CreateFileW(win32::Widen(fileName).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        reason = win32::ErrorText(::GetLastError());
        return SourceEnd::Failed;
    }
    SourceEnd end = SourceEnd::Read;
    std::uint8_t buffer[65536];
    for (;;) {
        if (TerminationSignals::Received() != 0) {
            end = SourceEnd::Interrupted;
            break;
        }
        DWORD n = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
                break; // the writer's end: the source is whole
            reason = win32::ErrorText(code);
            end = SourceEnd::Failed;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > limit)
            break;
    }
    if (!standard)
        ::CloseHandle(handle);
    return end;
}

} // namespace platform
