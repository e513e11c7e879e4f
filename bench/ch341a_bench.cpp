// The CH341A adapter on its emulation (the real libusb through umockdev's usbfs, an emulated
// board with a 24LC256 at the bit level, whose bus time and 5 ms write cycles take real time).
//
// BM_Write32KiB/HZ: 32 KiB written in pages and verified at 100 and 400 kHz. "floor_ratio" is
// the wall time over the floor: 512 write cycles plus the SCL periods the bytes need at that
// clock (every page's control byte, two address bytes and data, nine clocks a byte, and START
// and STOP; the verify's random read of 32 KiB). "writes_per_page" and "reads_per_page" are the
// USB bulk transfers of the write phase per page (goal: one bulk write per page);
// "verify_transfers_per_KiB" those of the verify (goal: the packets a KiB takes are 32, in as
// few transfers as the chunks between progress reports allow).
#include "bus/ch341a.h"
#include "chip/chips.h"
#include "chip/programmer.h"
#include "sim/ch341a_device.h"
#include "sim/eeprom24lc.h"
#include "tests/support/usb_emulation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

void BM_Write32KiB(benchmark::State& state) {
    const auto hz = static_cast<std::int32_t>(state.range(0));
    const chip::ChipInfo info = *chip::FindChip("24LC256");
    std::mt19937 random(5);
    chip::Image image{{0, std::vector<std::uint8_t>(info.Capacity)}};
    for (auto& b : image[0].Bytes)
        b = static_cast<std::uint8_t>(random());
    const double pages = static_cast<double>(info.Capacity / info.PageSize);
    const double clocks = pages * ((3.0 + info.PageSize) * 9 + 2) + (4.0 + info.Capacity) * 9 + 3;
    const double floor = pages * 5e-3 + clocks / hz;
    for (auto _ : state) {
        testing_support::EmulatedUsb usb;
        sim::Eeprom24LC chip(*sim::FindChipType("24LC256"), 0);
        usb.AddCh341a(1, 2, 5, &chip);
        std::string error;
        bus::Ch341aAdapter adapter(bus::OpenCh341a("ch341a", error));
        adapter.SetClock(hz);
        chip::Programmer programmer(adapter, info, 0);
        long writes = 0, reads = 0;
        programmer.PhaseBegins = [&](chip::Phase phase, std::uint64_t) {
            if (phase == chip::Phase::Verify) {
                writes = adapter.BulkWrites;
                reads = adapter.BulkReads;
            }
        };
        const long writesBefore = adapter.BulkWrites, readsBefore = adapter.BulkReads;
        chip::WriteReport report;
        const auto begin = std::chrono::steady_clock::now();
        const chip::Outcome o = programmer.WriteImage(image, {}, report);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!o.Ok() || report.Diff) {
            state.SkipWithError("the write failed");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["floor_ratio"] = seconds / floor;
        state.counters["writes_per_page"] = static_cast<double>(writes - writesBefore) / pages;
        state.counters["reads_per_page"] = static_cast<double>(reads - readsBefore) / pages;
        state.counters["verify_transfers_per_KiB"] =
            static_cast<double>(adapter.BulkWrites - writes + adapter.BulkReads - reads) /
            (info.Capacity / 1024.0);
    }
}
BENCHMARK(BM_Write32KiB)
    ->Arg(100'000)
    ->Arg(400'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    testing_support::RunUnderUmockdev(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
