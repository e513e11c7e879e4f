// The command line's master: the bus sequences of TI2CMaster at a real SCL frequency, checked
// against the datasheet's minima on a recorded bus.
#include "chip/fastmaster.h"
#include "support/scripted_counter.h"
#include "support/sim_master.h"
#include "support/timed_bench.h"
#include "support/trace_text.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// A page write of four bytes at 0x0010, acknowledge polling through its write cycle, and a
// random read of the four bytes ending in a NACK.
// The polling is left out of the trace: how often it runs depends on the timing.
template <class Master>
std::vector<std::uint8_t> WriteAndReadBack(Master& m, sim::SimProgrammer& programmer) {
    const bool tracing = programmer.Tracing;
    m.Start();
    m.WriteByte(0xA0);
    m.WriteByte(0x00);
    m.WriteByte(0x10);
    for (int b : {0xA5, 0x3C, 0x00, 0xFF})
        m.WriteByte(static_cast<std::uint8_t>(b));
    m.Stop();
    programmer.Tracing = false;
    for (int polls = 0; polls < 10000; ++polls) {
        m.Start();
        if (m.WriteByte(0xA0))
            break;
    }
    programmer.Tracing = tracing;
    m.WriteByte(0x00);
    m.WriteByte(0x10);
    m.Start();
    m.WriteByte(0xA1);
    std::vector<std::uint8_t> read(4);
    for (std::size_t i = 0; i < read.size(); ++i)
        m.ReadByte(read[i], i + 1 == read.size());
    m.Stop();
    return read;
}

} // namespace

TEST(FastMaster, TimingSplitsOnePeriodAndKeepsEveryMinimum) {
    for (std::int32_t hz : {1000, 10000, 50000, 99999, 100000, 100001, 250000, 399999, 400000}) {
        const chip::BusTiming t = chip::TimingFor(hz);
        const Minima m = MinimaFor(hz);
        const std::int64_t period = (1'000'000'000 + hz - 1) / hz;
        EXPECT_EQ(t.High + t.Low, period) << hz;
        EXPECT_GE(t.High, m.High) << hz;
        EXPECT_GE(t.Low, m.Low) << hz;
        EXPECT_GE(t.SetupStart, m.SetupStart) << hz;
        EXPECT_GE(t.HoldStart, m.HoldStart) << hz;
        EXPECT_GE(t.SetupStop, m.SetupStop) << hz;
        EXPECT_GE(t.BusFree, m.BusFree) << hz;
        EXPECT_GE(t.Low - t.DataHold, m.DataSetup) << hz;
        EXPECT_LT(t.Sample, t.High) << hz;
    }
    chip::TFastMaster master;
    EXPECT_EQ(master.Frequency, chip::DefaultSpeed);
    master.SetFrequency(1'000'000);
    EXPECT_EQ(master.Frequency, chip::MaxSpeed);
    master.SetFrequency(10);
    EXPECT_EQ(master.Frequency, chip::MinSpeed);
}

TEST(FastMaster, SameBitsOnTheBusAsTheWindowsMaster) {
    SimBench slow;
    slow.Programmer->Tracing = true;
    SimMaster window(slow);
    window.SetFrequency(10000);
    window.Open();
    const auto slowRead = WriteAndReadBack(window, *slow.Programmer);

    TimedBench fast;
    fast.Bench.Programmer->Tracing = true;
    chip::TFastMaster master;
    master.PortName = fast.Name;
    master.SetFrequency(400000);
    master.OpenTimed();
    ASSERT_TRUE(master.Connected);
    const auto fastRead = WriteAndReadBack(master, *fast.Bench.Programmer);

    EXPECT_EQ(fastRead, (std::vector<std::uint8_t>{0xA5, 0x3C, 0x00, 0xFF}));
    EXPECT_EQ(fastRead, slowRead);
    EXPECT_EQ(SdaAtClockEdges(fast.Bench.Programmer->Trace),
              SdaAtClockEdges(slow.Programmer->Trace));
    const auto& a = slow.Programmer->Chip();
    const auto& b = fast.Bench.Programmer->Chip();
    EXPECT_EQ(b.WriteCycles, 1);
    EXPECT_EQ(b.Stops, a.Stops);
    EXPECT_GT(b.RefusedControlBytes, 0); // the write cycle was polled through
    EXPECT_EQ(fast.Bench.Programmer->StopBlocked, 0);
}

TEST(FastMaster, EveryPhaseKeepsTheDatasheetMinimaAndAPeriodIsOneOverF) {
    for (std::int32_t hz : {1000, 50000, 100000, 100001, 400000}) {
        TimedBench t;
        chip::TFastMaster master;
        master.PortName = t.Name;
        master.SetFrequency(hz);
        master.OpenTimed();
        ASSERT_TRUE(master.Connected);
        WriteAndReadBack(master, *t.Bench.Programmer);
        EXPECT_EQ(CheckTiming(t.Port->Edges, MinimaFor(hz)), "") << hz << " Hz";

        // Within the bytes of one transaction, one period per clock: nothing is added to it.
        t.Port->Edges.clear();
        master.Start();
        master.WriteByte(0xA0);
        master.WriteByte(0x55);
        master.WriteByte(0xAA);
        const double period = MeanPeriodNs(t.Port->Edges);
        master.Stop();
        EXPECT_GE(period, 1e9 / hz) << hz;
        EXPECT_LE(period, 1e9 / hz * 1.03) << hz;
        master.CloseIdle();
        EXPECT_FALSE(t.Bench.Programmer->Held());
    }
}

TEST(FastMaster, ASerialCallSlowToMoveItsLineCannotCutAPhaseShort) {
    // Every fifth line change takes 0.5 us to happen, the next one is quick again: timed only
    // from when the slow change was asked for, the phase after it would be 0.5 us short.
    TimedBench t;
    int calls = 0;
    t.Port->BeforeChange = [&] {
        if (++calls % 5 == 0)
            t.Bench.Clock->Advance(500);
    };
    chip::TFastMaster master;
    master.PortName = t.Name;
    master.SetFrequency(400000);
    master.OpenTimed();
    ASSERT_TRUE(master.Connected);
    EXPECT_EQ(WriteAndReadBack(master, *t.Bench.Programmer),
              (std::vector<std::uint8_t>{0xA5, 0x3C, 0x00, 0xFF}));
    EXPECT_EQ(CheckTiming(t.Port->Edges, MinimaFor(400000)), "");
}

TEST(FastMaster, TheCheckerCatchesFastModeTimingOnAStandardModeBus) {
    TimedBench t;
    chip::TFastMaster master;
    master.PortName = t.Name;
    master.SetFrequency(400000);
    master.OpenTimed();
    WriteAndReadBack(master, *t.Bench.Programmer);
    EXPECT_NE(CheckTiming(t.Port->Edges, MinimaFor(100000)), "");
}

TEST(FastMaster, ReleaseEndsTheTransactionAndLeavesBothLinesUpWithoutAnotherStart) {
    TimedBench t;
    t.Bench.Programmer->Tracing = true;
    {
        chip::TFastMaster master;
        master.PortName = t.Name;
        master.OpenTimed();
        master.Start();
        master.WriteByte(0xA0);
        const int starts = t.Bench.Programmer->Chip().Starts;
        master.CloseIdle();
        EXPECT_FALSE(master.Connected);
        EXPECT_FALSE(master.Started);
        EXPECT_EQ(t.Bench.Programmer->Chip().Starts, starts); // the window's Close adds one
        EXPECT_EQ(t.Bench.Programmer->Chip().Stops, 1);
        EXPECT_FALSE(t.Bench.Programmer->Held());
        EXPECT_TRUE(t.Bench.Programmer->Sda());
        EXPECT_TRUE(t.Bench.Programmer->Scl());
        EXPECT_EQ(CheckTiming(t.Port->Edges, MinimaFor(master.Frequency)), "");

        // Opened again and destroyed mid-transaction: the destructor releases the same way.
        master.OpenTimed();
        master.Start();
    }
    EXPECT_FALSE(t.Bench.Programmer->Held());
    EXPECT_EQ(t.Bench.Programmer->Chip().Stops, 2);
}

TEST(FastMaster, WithoutACounterItSaysSo) {
    ScriptedCounter none(600, 1'000'000'000, true);
    chip::TFastMaster master;
    EXPECT_FALSE(master.HasCounter());
}
