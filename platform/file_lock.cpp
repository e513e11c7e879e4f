#include "platform/file_lock.h"

#include "platform/exceptions.h"
#include "platform/files.h"

#include <chrono>
#include <memory>
#include <thread>

namespace platform {

// The lock is a platform file stream, which no other stream of ours (in this process or
// another) and no other program that locks files can open while it lives.
struct FileLock::Held {
    std::unique_ptr<TFileStream> Stream;
};

FileLock::FileLock(const std::filesystem::path& path) {
    const std::string name = path.string() + ".lock";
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
                const std::u8string shown = std::filesystem::path(name).u8string();
                // Appended piece by piece: GCC 12 at -O3 warns about overlap in "'" + text.
                std::string text(1, '\'');
                text.append(shown.begin(), shown.end());
                text.append("' cannot be created: ");
                Why = text + FileErrorReason(e.what());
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
