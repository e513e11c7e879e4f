// The command line's master on each simulated USB-serial cable, and its write cycles waited out
// asleep.
//
// BM_CallsPerByte: on the simulator's manual clock, 256 bytes written in pages of a 24LC256 and
// read back, through each cable model. "write_calls" and "read_calls" are the serial calls per
// data byte, "write_ratio" and "read_ratio" those over the least that the same bytes need
// (job_floor.h: SDA set only where a bit changes, one address-only poll after the last page).
// "seconds" is the simulated time of the write and the read, "floor" the least the same calls
// can take on the cable (job_floor.h), "ratio" the one over the other.
//
// BM_Write32KiBCpu: 32 KiB written at 400 kHz on the live simulated port in real time, once with
// every write cycle polled all along and once mostly asleep. "cpu_share" is the CPU time over
// the wall time of the sleeping run (goal <= 0.6), "wall_ratio" its wall time over the polling
// run's (goal <= 1.02).
#include "job_floor.h"

#include "chip/programmer.h"
#include "platform/counter.h"
#include "sim/cable.h"
#include "sim/simulated_programmer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The high-resolution counter read from the simulator's manual clock, each read 20 ns later,
// installed for the life of the object.
class ManualCounter final : public platform::CounterSource {
public:
    explicit ManualCounter(std::shared_ptr<sim::ManualClock> clock)
        : Clock(std::move(clock)), Previous(platform::SetCounterSource(this)) {}
    ~ManualCounter() override { platform::SetCounterSource(Previous); }
    ManualCounter(const ManualCounter&) = delete;
    ManualCounter& operator=(const ManualCounter&) = delete;
    bool Frequency(std::int64_t* f) override {
        *f = 1'000'000'000;
        return true;
    }
    bool Counter(std::int64_t* c) override {
        Clock->Advance(20);
        *c = Clock->NowNs();
        return true;
    }

private:
    std::shared_ptr<sim::ManualClock> Clock;
    platform::CounterSource* Previous;
};

const char* const Models[] = {"ideal", "uart", "ftdi", "cp210x", "ch341", "pl2303"};

void BM_CallsPerByte(benchmark::State& state) {
    const std::string model = Models[state.range(0)];
    state.SetLabel(model);
    const auto data = RandomBytes(256);
    double writeCalls = 0, readCalls = 0, seconds = 0;
    for (auto _ : state) {
        auto clock = std::make_shared<sim::ManualClock>();
        auto programmer =
            std::make_shared<sim::SimProgrammer>(*sim::FindChipType("24LC256"), clock);
        auto port = std::make_shared<sim::CablePort>(programmer, *sim::FindCable(model), clock);
        platform::ScopedVirtualPort registration("bench:" + model, port);
        ManualCounter counter(clock);
        chip::TFastMaster master;
        master.PortName = "bench:" + model;
        master.OpenTimed();
        if (!master.Connected || !master.SelfTest().Usable()) {
            state.SkipWithError("the port did not open");
            return;
        }
        chip::Programmer chip(master, *chip::FindChip("24LC256"), 0);
        chip.Recover();
        const auto before = port->Made();
        const std::int64_t began = clock->NowNs();
        if (!chip.Write(0, data, false).Ok() || !chip.WaitReady().Ok()) {
            state.SkipWithError("the write failed");
            return;
        }
        const auto written = port->Made();
        std::vector<std::uint8_t> back(data.size());
        if (!chip.Read(0, back).Ok() || back != data) {
            state.SkipWithError("the read failed");
            return;
        }
        const auto read = port->Made();
        seconds = static_cast<double>(clock->NowNs() - began) / 1e9;
        writeCalls = static_cast<double>(written.Sets + written.Reads - before.Sets - before.Reads);
        readCalls = static_cast<double>(read.Sets + read.Reads - written.Sets - written.Reads);
        master.CloseIdle();
    }
    const double bytes = static_cast<double>(data.size());
    const sim::CableModel cable = *sim::FindCable(model);
    bench::JobFloor write(cable), read(cable), both(cable);
    write.Data(data);
    write.PagedWrite(0, data.size(), 64, 5'000'000, false);
    read.SequentialRead(0, data.size());
    both.Data(data);
    both.PagedWrite(0, data.size(), 64, 5'000'000, false);
    both.SequentialRead(0, data.size());
    state.counters["write_calls"] = writeCalls / bytes;
    state.counters["write_ratio"] = writeCalls / static_cast<double>(write.Sets + write.Reads);
    state.counters["read_calls"] = readCalls / bytes;
    state.counters["read_ratio"] = readCalls / static_cast<double>(read.Sets + read.Reads);
    state.counters["seconds"] = seconds;
    // The ideal and uart cables are held back by the SCL clock, not by their calls.
    if (cable.SetNs >= 100'000) {
        state.counters["floor"] = both.Seconds();
        state.counters["ratio"] = seconds / both.Seconds();
    }
}
BENCHMARK(BM_CallsPerByte)->DenseRange(0, std::size(Models) - 1)->Iterations(1);

struct Timed {
    double Wall = 0, Cpu = 0;
};

Timed WriteOnce(bool sleep, const std::vector<std::uint8_t>& data) {
    chip::TFastMaster master;
    master.PortName = "sim:24LC256";
    master.SetFrequency(400000);
    master.OpenTimed();
    master.SelfTest();
    chip::Programmer chip(master, *chip::FindChip("24LC256"), 0);
    chip.SleepThroughWriteCycles(sleep);
    chip.Recover();
    const auto wall = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    const bool ok = chip.Write(0, data, false).Ok() && chip.WaitReady().Ok();
    Timed t;
    t.Cpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    t.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    master.CloseIdle();
    return ok ? t : Timed{-1, -1};
}

void BM_Write32KiBCpu(benchmark::State& state) {
    const auto data = RandomBytes(32768);
    Timed polled, slept;
    for (auto _ : state) {
        polled = WriteOnce(false, data);
        slept = WriteOnce(true, data);
        if (polled.Wall < 0 || slept.Wall < 0) {
            state.SkipWithError("a write failed");
            return;
        }
        state.SetIterationTime(slept.Wall);
    }
    state.counters["polled_seconds"] = polled.Wall;
    state.counters["polled_cpu_share"] = polled.Cpu / polled.Wall;
    state.counters["seconds"] = slept.Wall;
    state.counters["cpu_share"] = slept.Cpu / slept.Wall;
    state.counters["wall_ratio"] = slept.Wall / polled.Wall;
}
BENCHMARK(BM_Write32KiBCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    sim::RegisterStandardPorts();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
