#include "progress.h"

#include <cstdio>

namespace cli {

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    else if (bytesPerSecond >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}

void ProgressLine::Begin(const std::string& phase, std::uint64_t total) {
    End();
    Phase = phase;
    Total = total;
    Done = 0;
    Started = LastDrawn = Clock::now();
    Open = true;
    LastWidth = 0;
    if (Enabled)
        Draw(false);
}

void ProgressLine::Add(std::uint64_t bytes) {
    Done += bytes;
    if (!Enabled || !Open)
        return;
    const auto now = Clock::now();
    if (now - LastDrawn < std::chrono::milliseconds(100))
        return;
    LastDrawn = now;
    Draw(false);
}

void ProgressLine::End() {
    if (!Open)
        return;
    if (Enabled) {
        Draw(true);
        Out << '\n' << std::flush;
    }
    Open = false;
}

void ProgressLine::Draw(bool final) {
    constexpr int width = 20;
    const double seconds = std::chrono::duration<double>(Clock::now() - Started).count();
    const int filled =
        Total ? static_cast<int>(static_cast<double>(Done) * width / static_cast<double>(Total))
              : width;
    std::string line = Phase;
    line.resize(8, ' ');
    line += '[' + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(width - filled), '.') + "]  ";
    char text[96];
    if (final) {
        std::snprintf(text, sizeof text, "%llu bytes in %.1f s  %s",
                      static_cast<unsigned long long>(Done), seconds,
                      Rate(seconds > 0 ? static_cast<double>(Done) / seconds : 0).c_str());
    } else {
        const double rate = seconds > 0 ? static_cast<double>(Done) / seconds : 0;
        std::string left = "";
        if (rate > 0 && Done > 0)
            left = "  " +
                   std::to_string(
                       static_cast<long long>(static_cast<double>(Total - Done) / rate + 0.5)) +
                   " s left";
        std::snprintf(text, sizeof text, "%llu/%llu bytes  %s%s",
                      static_cast<unsigned long long>(Done), static_cast<unsigned long long>(Total),
                      Rate(rate).c_str(), left.c_str());
    }
    line += text;
    // Blank out whatever a longer line before left behind.
    const std::size_t width_now = line.size();
    if (line.size() < LastWidth)
        line.append(LastWidth - line.size(), ' ');
    LastWidth = width_now;
    Out << '\r' << line << std::flush;
}

} // namespace cli
