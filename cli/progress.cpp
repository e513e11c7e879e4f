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

namespace {

// The line at a bar of `bar` characters.
std::string Compose(const std::string& phase, std::uint64_t done, std::uint64_t total, int bar,
                    const std::string& figures) {
    const int filled =
        total ? static_cast<int>(static_cast<double>(done) * bar / static_cast<double>(total))
              : bar;
    std::string line = phase;
    line.resize(8, ' ');
    line += '[' + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(bar - filled), '.') + "]  ";
    return line + figures;
}

} // namespace

void ProgressLine::Draw(bool final) {
    const double seconds = std::chrono::duration<double>(Clock::now() - Started).count();
    const double rate = seconds > 0 ? static_cast<double>(Done) / seconds : 0;
    char count[64];
    std::string left;
    if (final) {
        std::snprintf(count, sizeof count, "%llu bytes in %.1f s",
                      static_cast<unsigned long long>(Done), seconds);
    } else {
        if (rate > 0 && Done > 0)
            left = "  " +
                   std::to_string(
                       static_cast<long long>(static_cast<double>(Total - Done) / rate + 0.5)) +
                   " s left";
        std::snprintf(count, sizeof count, "%llu/%llu bytes", static_cast<unsigned long long>(Done),
                      static_cast<unsigned long long>(Total));
    }
    const std::string speed = "  " + Rate(rate);
    // One column fewer than the terminal has, so that the cursor never wraps to a new line.
    // The bar's width is found for the widest figures the phase can show, so that it keeps its
    // size while the figures grow; then whole fields go where there is no room for them, the
    // rate first, then the time left, then the count: a figure cut short would mislead.
    const std::size_t room = Width - 1;
    char widest[96];
    std::snprintf(widest, sizeof widest, "%llu/%llu bytes  1023.9 KiB/s",
                  static_cast<unsigned long long>(Total), static_cast<unsigned long long>(Total));
    int bar = 20;
    while (bar > 5 && Compose(Phase, 0, Total, bar, widest).size() > room)
        --bar;
    // The adapter's name takes room from the bar down to half its width, no more.
    while (!Adapter.empty() && bar > 10 &&
           Compose(Phase, 0, Total, bar, widest + Adapter).size() > room)
        --bar;
    const std::string choices[] = {count + speed + left + Adapter, count + speed + left,
                                   count + left, count, ""};
    std::string line;
    for (const std::string& figures : choices) {
        line = Compose(Phase, Done, Total, bar, figures);
        if (figures.empty())
            line.erase(line.find_last_not_of(' ') + 1);
        if (line.size() <= room)
            break;
    }
    if (line.size() > room)
        line.resize(room);
    // Blank out whatever a longer line before left behind.
    const std::size_t drawn = line.size();
    if (line.size() < LastWidth)
        line.append(LastWidth - line.size(), ' ');
    LastWidth = drawn;
    Out << '\r' << line << std::flush;
}

} // namespace cli
