#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace testing_support {

// The platform's folder separator, for paths the program is given and prints back.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A path as UTF-8 text, in the platform's separators.
inline std::string PathText(std::filesystem::path path) {
    path.make_preferred();
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// UTF-8 text as a path.
inline std::filesystem::path TextPath(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A folder of the test's own under the system's temporary folder, removed with everything in it
// when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device random;
        std::uniform_int_distribution<std::uint64_t> digits;
        for (int attempt = 0; attempt < 100 && Dir.empty(); ++attempt) {
            const auto candidate = base / (prefix + "-" + std::to_string(digits(random)));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                Dir = PathText(candidate);
        }
        if (Dir.empty())
            ADD_FAILURE() << "cannot make a temporary folder in " << base;
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(TextPath(Dir), error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a final separator.
    const std::string& Name() const { return Dir; }
    // `relative` (written with '/') inside the folder, in the platform's separators.
    std::string Path(const std::string& relative) const {
        return PathText(TextPath(Dir) / TextPath(relative));
    }

private:
    std::string Dir;
};

} // namespace testing_support
