// A 24LC256 written whole (32 KiB in 512 pages) and verified over the i2c-dev adapter, against
// an emulated bus (tests/support/i2cdev_emulation.h) at 100 and 400 kHz in real time.
//
// "floor_s" is the least it can take: 512 write cycles of 5 ms, and the clock periods of the
// least transfers at the bus's clock: each page START, control byte, two address bytes, 64 data
// bytes and STOP; the verify one random read of the whole chip (START, control byte, two
// address bytes, repeated START, control byte, 32768 bytes, STOP). "ratio" is the wall time
// over that floor (goal <= 1.1: what polling after each page and the verify's reads in parts of
// 256 bytes cost). "periods" is the clock periods the emulation counted, polls included, over
// the floor's.
#include "bus/i2cdev.h"
#include "chip/programmer.h"
#include "support/i2cdev_emulation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <unistd.h>

namespace {

[[maybe_unused]] const bool preloaded = (emulation::PreloadShim(), true);

void BM_WriteVerify32KiB(benchmark::State& state) {
    const auto shim = emulation::Shim();
    if (shim == nullptr) {
        state.SkipWithError("the emulation's shim is not preloaded");
        return;
    }
    const std::string folder = "/nonexistent-i2cdev-bench-" + std::to_string(getpid()) + "/dev";
    emulation::I2cBus* bus = shim(folder.c_str(), 1);
    bus->Hz = state.range(0);
    bus->Chip = std::make_unique<sim::Eeprom24LC>(*sim::FindChipType("24LC256"));
    const auto info = chip::FindChip("24LC256");
    std::mt19937 random(1);
    chip::Image image = {{0, std::vector<std::uint8_t>(info->Capacity)}};
    for (auto& b : image[0].Bytes)
        b = static_cast<std::uint8_t>(random());

    std::string error;
    auto adapter = bus::I2cDevAdapter::Open(1, error, {folder, "/nonexistent"});
    if (!adapter) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double pages = info->Capacity / info->PageSize;
    const double floorPeriods =
        pages * (1 + 9 * (3 + info->PageSize) + 1) + (1 + 9 * 3 + 1 + 9 + 9.0 * info->Capacity + 1);
    const double floor = pages * 5e-3 + floorPeriods / static_cast<double>(bus->Hz);
    double seconds = 0;
    long periods = 0;
    for (auto _ : state) {
        bus->BitPeriods = 0;
        chip::Programmer programmer(*adapter, *info, 0);
        chip::WriteReport report;
        const auto start = std::chrono::steady_clock::now();
        const chip::Outcome o = programmer.WriteImage(image, {}, report);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        periods += bus->BitPeriods;
        if (!o.Ok() || report.Diff)
            state.SkipWithError("the write or its verify failed");
        image[0].Bytes[0] ^= 0xFF; // a page that differs next time
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["floor_s"] = floor;
    state.counters["ratio"] = seconds / runs / floor;
    state.counters["periods"] = static_cast<double>(periods) / runs / floorPeriods;
}

BENCHMARK(BM_WriteVerify32KiB)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
