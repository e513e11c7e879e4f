/*
 * Looks for the shim in the running process and, where it is absent, runs the program again with
 * it preloaded.
 */
#include "support/i2cdev_emulation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace emulation {

BusFunction Shim() {
    return reinterpret_cast<BusFunction>(dlsym(RTLD_DEFAULT, BusFunctionName));
}

void PreloadShim() {
    if (Shim() != nullptr || std::getenv("PROGRAMATOR_SHIM_PRELOADED") != nullptr)
        return;
    // No argv is at hand here, so the arguments come from /proc, each ended by a NUL: "a", NUL,
    // "b", NUL gives two words.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        words.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    // These pointers lead into words, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* before = std::getenv("LD_PRELOAD");
    const std::string preload =
        std::string(PROGRAMATOR_I2C_SHIM) + (before && *before ? std::string(":") + before : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("PROGRAMATOR_SHIM_PRELOADED", "1", 1); // once: no loop where it cannot load
    // Returns only on failure; the process then goes on without the shim.
    execv("/proc/self/exe", argv.data());
}

} // namespace emulation
