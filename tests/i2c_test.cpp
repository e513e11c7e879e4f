#include "bus/i2c.h"
#include "platform/counter.h"
#include "support/scripted_counter.h"
#include "support/sim_master.h"
#include "support/trace_text.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::Describe;
using testing_support::ScriptedCounter;
using testing_support::SdaAtClockEdges;
using testing_support::SimBench;
using testing_support::SimMaster;

namespace {

// Counts the primitives a sequence uses, without any port or time.
class CountingMaster : public TI2CMaster {
public:
    void Delay(std::int32_t) override { ++Delays; }
    void SclHigh() override { ++Changes; }
    void SclLow() override { ++Changes; }
    void SdaHigh() override { ++Changes; }
    void SdaLow() override { ++Changes; }
    bool GetScl() override { return ++Reads, true; }
    bool GetSda() override { return ++Reads, true; }
    int Delays = 0, Changes = 0, Reads = 0;
};

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const std::string kStart = "DTR- d RTS- d DTR+ d d RTS+ d DTR- ";
const std::string kStop = "RTS+ d DTR+ d RTS- d d DTR- d ";

} // namespace

TEST(I2CMaster, NewMasterHasItsInitialValues) {
    TI2CMaster m;
    EXPECT_EQ(m.PortName, "com1");
    EXPECT_EQ(m.Frequency, 2000);
    EXPECT_EQ(m.Status, TI2CMaster::StatusOk);
    EXPECT_FALSE(m.Connected);
    EXPECT_FALSE(m.Started);
    ASSERT_NE(m.Serial, nullptr);
    EXPECT_FALSE(m.Serial->InstanceActive());
}

TEST(I2CMaster, FrequencyIsClampedTo1Through10000) {
    const std::pair<int, int> cases[] = {{0, 1},         {-5, 1},           {INT32_MIN, 1},
                                         {1, 1},         {7000, 7000},      {10000, 10000},
                                         {10001, 10000}, {INT32_MAX, 10000}};
    TI2CMaster m;
    for (auto [in, out] : cases) {
        m.SetFrequency(in);
        EXPECT_EQ(m.Frequency, out) << in;
    }
}

TEST(I2CMaster, VirtualConstructorMakesAFreshMasterOfTheSameType) {
    SimBench bench;
    SimMaster prototype(bench);
    prototype.SetFrequency(7000);
    auto fresh = prototype.Create();
    ASSERT_NE(dynamic_cast<SimMaster*>(fresh.get()), nullptr);
    EXPECT_EQ(fresh->Frequency, 2000);
    EXPECT_EQ(fresh->PortName, "com1");
}

TEST(BusyWait, WaitsAtLeastSixHundredNanosecondsFromItsOwnStart) {
    // A 10 MHz counter that ticks once per read: six ticks after the start read.
    ScriptedCounter counter(1, 10'000'000);
    BusyWait();
    EXPECT_EQ(counter.FrequencyQueries, 1);
    EXPECT_EQ(counter.CounterReads, 1 + 6);
}

TEST(BusyWait, EndsAtTheFirstReadWhoseElapsedTimeReachesSixHundredNanoseconds) {
    // Counters that tick once per read: the quantum takes ceil(6 * f / 10^7) ticks, the first
    // count at which (elapsed * 10^7) / f, truncated, reaches 6.
    const std::pair<std::int64_t, long long> cases[] = {
        {10'000'000, 6},  {3'579'545, 3},       {1'000'000, 1},        {1, 1},
        {16'666'667, 11}, {1'000'000'000, 600}, {2'400'000'001, 1441},
    };
    for (auto [frequency, ticks] : cases) {
        ScriptedCounter counter(1, frequency);
        BusyWait();
        EXPECT_EQ(counter.CounterReads, 1 + ticks) << frequency;
    }
}

TEST(BusyWait, ALongStopBetweenTwoReadsEndsTheQuantumAtOnce) {
    // A suspend or a debugger stop of 1000 s or 1844 s on a nanosecond counter: the first read
    // after the start is long past the quantum, whatever the product with 10^7 would be.
    const std::int64_t steps[] = {1'000'000'000'000, 1'844'000'000'000, 100'000'000'000'000};
    for (std::int64_t step : steps) {
        ScriptedCounter counter(step);
        BusyWait();
        EXPECT_EQ(counter.CounterReads, 2) << step;
    }
}

TEST(BusyWait, NoCounterMeansNoWait) {
    ScriptedCounter counter(1, 10'000'000, /*fail=*/true);
    BusyWait();
    TI2CMaster m;
    m.Delay(2000);
    EXPECT_EQ(counter.CounterReads, 0);
    EXPECT_EQ(counter.FrequencyQueries, 1 + 500); // each quantum still asks, then returns
}

TEST(I2CMaster, ClockForBoundedWaitsIsTheHighResolutionCounterUnlessRetimed) {
    TI2CMaster m;
    std::int64_t count = -1, rate = -1;
    {
        ScriptedCounter counter(5, 10'000'000);
        ASSERT_TRUE(m.ReadClock(count, rate));
        EXPECT_EQ(count, 5);
        EXPECT_EQ(rate, 10'000'000);
    }
    {
        ScriptedCounter counter(5, 10'000'000, /*fail=*/true);
        EXPECT_FALSE(m.ReadClock(count, rate));
    }
    // A master that re-times Delay reads the time its steps pass in.
    SimBench bench;
    SimMaster sim(bench);
    sim.Delay(10000);
    ASSERT_TRUE(sim.ReadClock(count, rate));
    EXPECT_EQ(count, (DelayCount(10000) + 1) * 600);
    EXPECT_EQ(rate, 1'000'000'000);
}

TEST(Delay, RunsNPlusOneQuanta) {
    const std::pair<int, long long> cases[] = {{2000, 500}, {8000, 125},  {5000, 201},
                                               {7000, 143}, {10000, 101}, {1, 1'000'001}};
    TI2CMaster m;
    for (auto [f, quanta] : cases) {
        ScriptedCounter counter(600); // each read moves the counter by one quantum
        m.Delay(f);
        EXPECT_EQ(counter.FrequencyQueries, quanta) << f;
    }
}

TEST(Sequences, UseExactlyTheirPrimitives) {
    struct Case {
        const char* name;
        void (*run)(CountingMaster&);
        int delays, changes, reads;
    };
    const Case cases[] = {
        {"Start", [](CountingMaster& m) { m.Start(); }, 5, 5, 0},
        {"Stop", [](CountingMaster& m) { m.Stop(); }, 5, 4, 0},
        {"WriteByte", [](CountingMaster& m) { m.WriteByte(0x5A); }, 27, 27, 1},
        {"ReadByte",
         [](CountingMaster& m) {
             std::uint8_t v;
             m.ReadByte(v);
         },
         27, 20, 9},
        {"ReadByte nack",
         [](CountingMaster& m) {
             std::uint8_t v;
             m.ReadByte(v, true);
         },
         27, 18, 8},
    };
    for (const auto& c : cases) {
        CountingMaster m;
        c.run(m);
        EXPECT_EQ(m.Delays, c.delays) << c.name;
        EXPECT_EQ(m.Changes, c.changes) << c.name;
        EXPECT_EQ(m.Reads, c.reads) << c.name;
    }
}

class BusTrace : public ::testing::Test {
protected:
    void SetUp() override {
        Master.Open();
        ASSERT_TRUE(Master.Connected);
        bench.Programmer->Tracing = true;
    }
    std::string Take() {
        std::string s = Describe(bench.Programmer->Trace);
        bench.Programmer->Trace.clear();
        return s;
    }
    SimBench bench;
    SimMaster Master{bench};
};

TEST_F(BusTrace, StartAndStop) {
    Master.Start();
    EXPECT_EQ(Take(), kStart);
    EXPECT_TRUE(Master.Started);
    EXPECT_EQ(bench.Programmer->Chip().Starts, 1);
    Master.Stop();
    EXPECT_EQ(Take(), kStop);
    EXPECT_FALSE(Master.Started);
    EXPECT_EQ(bench.Programmer->Chip().Stops, 1);
    EXPECT_TRUE(bench.Programmer->Sda());
    EXPECT_TRUE(bench.Programmer->Scl());
}

TEST_F(BusTrace, WriteByteA0PutsItsBitsOnTheClocksAndIsAcknowledged) {
    Master.Start();
    Take();
    EXPECT_TRUE(Master.WriteByte(0xA0));
    const auto& trace = bench.Programmer->Trace;
    // Eight data clocks then the ninth, pulled low by the chip.
    EXPECT_EQ(SdaAtClockEdges(trace), "101000000");
    const std::string one = "DTR- d RTS- d RTS+ d ", zero = "DTR+ d RTS- d RTS+ d ";
    EXPECT_EQ(Take(),
              one + zero + one + zero + zero + zero + zero + zero + "DTR- d RTS- d ? RTS+ d ");
    EXPECT_EQ(Master.Status, TI2CMaster::StatusOk);
}

TEST_F(BusTrace, ReadByteWithAndWithoutTheAcknowledge) {
    bench.Programmer->Chip().Memory()[0] = 0x5C;
    bench.Programmer->Chip().Memory()[1] = 0x3E; // bit 7 is 0: the chip would drive SDA low
    Master.Start();
    ASSERT_TRUE(Master.WriteByte(0xA1)); // current-address read from 0
    Take();
    const std::string bit = "d RTS- d ? RTS+ d ";

    std::uint8_t value = 0;
    EXPECT_TRUE(Master.ReadByte(value));
    EXPECT_EQ(value, 0x5C);
    EXPECT_EQ(Take(), "d " + Repeat(bit, 8) + "DTR+ RTS- d RTS+ d ? DTR- ");
    EXPECT_EQ(Master.Status, TI2CMaster::StatusOk);

    EXPECT_TRUE(Master.ReadByte(value, /*nack=*/true));
    EXPECT_EQ(value, 0x3E);
    const auto& trace = bench.Programmer->Trace;
    EXPECT_EQ(SdaAtClockEdges(trace), "001111101"); // the ninth clock sees SDA released
    EXPECT_EQ(Take(), "d " + Repeat(bit, 8) + "RTS- d RTS+ d ");
    EXPECT_EQ(Master.Status, TI2CMaster::StatusOk);

    Master.Stop();
    EXPECT_EQ(bench.Programmer->StopBlocked, 0);
    EXPECT_EQ(bench.Programmer->Chip().Stops, 1);
}

TEST_F(BusTrace, AcknowledgingTheLastByteLeavesTheChipHoldingSdaSoTheStopIsLost) {
    bench.Programmer->Chip().Memory()[0] = 0xFF;
    bench.Programmer->Chip().Memory()[1] = 0x00;
    Master.Start();
    ASSERT_TRUE(Master.WriteByte(0xA1));
    std::uint8_t value = 0;
    Master.ReadByte(value); // acknowledged: the chip starts on the next byte, bit 7 = 0
    Master.Stop();
    EXPECT_EQ(bench.Programmer->StopBlocked, 1);
    EXPECT_EQ(bench.Programmer->Chip().Stops, 0);
    EXPECT_FALSE(bench.Programmer->Sda()); // the bus stays occupied
}

TEST_F(BusTrace, CloseOnAConnectedStartedMasterStopsThenPullsLowThenReleases) {
    Master.Start();
    Take();
    Master.Close();
    EXPECT_EQ(Take(), kStop + "DTR+ RTS+ purge RTS- DTR- close ");
    EXPECT_FALSE(Master.Connected);
    EXPECT_FALSE(Master.Started);
    EXPECT_EQ(Master.Status, TI2CMaster::StatusOk);
    EXPECT_FALSE(bench.Programmer->Held());
    Master.Close(); // nothing held now: no line moves
    EXPECT_EQ(Take(), "");
}

TEST(I2CMaster, OpenReleasesSdaThenScl) {
    SimBench bench;
    bench.Programmer->Tracing = true;
    SimMaster m(bench);
    m.Open();
    EXPECT_EQ(Describe(bench.Programmer->Trace), "open RTS+ DTR+ purge DTR- RTS- ");
    EXPECT_TRUE(m.Connected);
    EXPECT_EQ(m.Status, TI2CMaster::StatusOk);
}

TEST(I2CMaster, DestroyingAConnectedStartedMasterStopsAndReleasesThePort) {
    SimBench bench;
    {
        TI2CMaster m; // the plain class: its own Delay, real time
        m.PortName = bench.PortName;
        m.SetFrequency(10000);
        m.Open();
        m.Start();
        bench.Programmer->Tracing = true;
    }
    EXPECT_EQ(Describe(bench.Programmer->Trace),
              "RTS+ DTR+ RTS- DTR- DTR+ RTS+ purge RTS- DTR- close ");
    // The STOP, and one more: pulling SDA low with SCL high and releasing SCL before SDA is a
    // START and a STOP of its own.
    EXPECT_EQ(bench.Programmer->Chip().Stops, 2);
    EXPECT_EQ(bench.Programmer->StopBlocked, 0);
    EXPECT_FALSE(bench.Programmer->Held());
}

TEST(I2CMaster, BadNameFailsWithoutTouchingALineThenAGoodNameOpens) {
    SimBench bench;
    bench.Programmer->Tracing = true;
    SimMaster m(bench);
    m.PortName = "/nonexistent/serial/port";
    m.Open();
    EXPECT_FALSE(m.Connected);
    EXPECT_EQ(m.Status, TI2CMaster::StatusPortFailed);
    EXPECT_EQ(Describe(bench.Programmer->Trace), "");
    m.PortName = bench.PortName;
    m.Open();
    EXPECT_TRUE(m.Connected);
    EXPECT_EQ(m.Status, TI2CMaster::StatusOk);
}

TEST(I2CMaster, SecondMasterOnAHeldPortFailsAndTheFirstWorksOn) {
    SimBench bench;
    SimMaster first(bench), second(bench);
    first.Open();
    second.Open();
    EXPECT_FALSE(second.Connected);
    EXPECT_EQ(second.Status, TI2CMaster::StatusPortFailed);
    EXPECT_TRUE(first.Connected);
    first.Start();
    EXPECT_TRUE(first.WriteByte(0xA0));
    first.Stop();
    second.Close(); // not connected: must not release the first master's port
    EXPECT_TRUE(bench.Programmer->Held());
    first.Close();
    second.Open();
    EXPECT_TRUE(second.Connected);
}

TEST(I2CMaster, OpenWhileConnectedReportsFailureButKeepsThePort) {
    SimBench bench, other;
    SimMaster m(bench);
    m.Open();
    m.PortName = other.PortName;
    m.Open();
    EXPECT_EQ(m.Status, TI2CMaster::StatusPortFailed);
    EXPECT_TRUE(m.Connected);
    EXPECT_TRUE(bench.Programmer->Held());
    EXPECT_FALSE(other.Programmer->Held());
    m.Close();
    EXPECT_FALSE(bench.Programmer->Held());
}

TEST(I2CMaster, WithoutAChipNothingIsAcknowledged) {
    SimBench bench;
    bench.Programmer->Fault.NoChip = true;
    SimMaster m(bench);
    m.Open();
    m.Start();
    m.Delays = 0;
    EXPECT_FALSE(m.WriteByte(0xA0));
    EXPECT_EQ(m.Status, TI2CMaster::StatusNoAck);
    EXPECT_EQ(m.Delays, 27);
    // The acknowledge clock still completes: SCL low, SDA released.
    EXPECT_TRUE(bench.Programmer->Sda());
    EXPECT_FALSE(bench.Programmer->Scl());
}

TEST(I2CMaster, WithoutAPortLinesReadHigh) {
    SimMaster m; // never opened
    m.Status = TI2CMaster::StatusNoAck;
    m.Close();
    EXPECT_EQ(m.Status, TI2CMaster::StatusNoAck); // Close on an unconnected master keeps it
    m.Start();
    EXPECT_EQ(m.Status, TI2CMaster::StatusOk);
    EXPECT_TRUE(m.Started);
    EXPECT_EQ(m.Delays, 5);
    EXPECT_FALSE(m.WriteByte(0x00));
    EXPECT_EQ(m.Status, TI2CMaster::StatusNoAck);
    std::uint8_t value = 0;
    EXPECT_FALSE(m.ReadByte(value));
    EXPECT_EQ(value, 255);
    EXPECT_EQ(m.Status, TI2CMaster::StatusAckFailed);
    EXPECT_TRUE(m.GetSda());
    EXPECT_TRUE(m.GetScl());
    m.Close();
    EXPECT_FALSE(m.Started);
}
