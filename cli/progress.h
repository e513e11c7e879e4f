#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace cli {

// One line per phase on a terminal, redrawn in place at most ten times a second:
//   write   [##########..........]  16384/32768 bytes  7.9 KiB/s  2 s left
// and left with the phase's total time when it ends. Draws nothing when disabled.
class ProgressLine {
public:
    // `columns`: the terminal's width; the line stays narrower, so that it never wraps and each
    // redraw overwrites the last one (0: 80 columns).
    ProgressLine(std::ostream& out, bool enabled, int columns = 0)
        : Out(out), Enabled(enabled), Width(columns > 1 ? static_cast<std::size_t>(columns) : 80) {}
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Begin(const std::string& phase, std::uint64_t total);
    // The adapter and its clock, shown at the line's end where there is room ("" none).
    void Via(const std::string& adapter) { Adapter = adapter.empty() ? "" : "  " + adapter; }
    void Add(std::uint64_t bytes);
    // Draws the final state and ends the line; nothing when no phase is open.
    void End();

private:
    using Clock = std::chrono::steady_clock;
    void Draw(bool final);

    std::ostream& Out;
    bool Enabled;
    std::size_t Width;
    bool Open = false;
    std::string Phase;
    std::string Adapter;
    std::uint64_t Total = 0, Done = 0;
    Clock::time_point Started, LastDrawn;
    std::size_t LastWidth = 0;
};

// "12.3 KiB/s" and the like.
std::string Rate(double bytesPerSecond);

} // namespace cli
