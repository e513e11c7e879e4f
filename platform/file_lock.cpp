#include "platform/file_lock.h"

#include "platform/exceptions.h"
#include "platform/files.h"

#include <chrono>
#include <memory>
#include <thread>

namespace platform {

namespace {
// "'name'" as messages show a file, UTF-8 on every system.
std::string Quoted(const std::filesystem::path& path) {
    const std::u8string shown = path.u8string();
    // Appended piece by piece: GCC 12 at -O3 warns about overlap in "'" + text + "'".
    std::string text(1, '\'');
    text.append(shown.begin(), shown.end());
    text.push_back('\'');
    return text;
}
} // namespace

std::optional<std::string> NotARegularFile(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status target = fs::status(path, ec);
    if (ec || !fs::exists(target)) {
#ifdef _WIN32
        const std::u8string text = path.u8string();
        if (NamesADevice(std::string(text.begin(), text.end())))
            return std::string("names a device");
#endif
        return std::nullopt; // not there yet (or a link that leads nowhere): it will be made
    }
    if (fs::is_regular_file(target))
        return std::nullopt;
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    const char* what = fs::is_directory(target) ? "a folder"
                       : fs::is_fifo(target)    ? "a FIFO (a named pipe)"
                       : fs::is_character_file(target) || fs::is_block_file(target) ? "a device"
                       : fs::is_socket(target)                                      ? "a socket"
                                               : "no regular file";
    return std::string(link ? "leads to " : "is ") + what;
}

// The lock is a platform file stream, which no other stream of ours (in this process or
// another) and no other program that locks files can open while it lives.
struct FileLock::Held {
    std::unique_ptr<TFileStream> Stream;
};

FileLock::FileLock(const std::filesystem::path& path) {
    const std::string name = path.string() + ".lock";
    // A lock that is no file (a FIFO, a link to a device) is never opened.
    if (auto what = NotARegularFile(name)) {
        Why = Quoted(std::filesystem::path(name)) + " " + *what + ", not a file";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        try {
            auto stream = std::make_unique<TFileStream>(name, FileMode::CreateReadWrite);
            Hold = new Held{std::move(stream)};
            return;
        } catch (const Exception& e) {
            // Held by someone else while the file is there; anything else will not pass.
            std::error_code ec;
            if (!std::filesystem::exists(name, ec) || std::chrono::steady_clock::now() > deadline) {
                Why = Quoted(std::filesystem::path(name)) +
                      " cannot be created: " + FileErrorReason(e.what());
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FileLock::~FileLock() {
    delete Hold;
}

} // namespace platform
