// The job layer on its own: a job on a simulated chip returns its result as a value (the kind
// of outcome, its cause, what was written, the CRC-32, the serial number), whatever shows it.
#include "jobs/job.h"
#include "support/temp_folder.h"
#include "support/test_data.h"
#include "support/timed_bench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace testing_support;
using jobs::Command;
using jobs::Kind;

namespace {

class Jobs : public ::testing::Test {
protected:
    Jobs() : Folder("jobs_test") {}

    // A request for the bench's 24LC256 at 400 kHz.
    jobs::Request For(Command action, const std::string& file = {}) {
        jobs::Request r;
        r.Action = action;
        r.Chip = chip::FindChip("24LC256");
        r.Speed = 400000;
        r.File = file;
        return r;
    }
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = Folder.Path(name);
        WriteBytes(path, bytes);
        return path;
    }
    // One job of `request` on the bench's port, prepared as a run of its own.
    jobs::ChipResult RunOnce(const jobs::Request& request, const jobs::Callbacks& calls = {}) {
        jobs::Prepared run(request);
        EXPECT_FALSE(run.Prepare({Bench.Name}));
        jobs::Port port(Bench.Name, request.Speed);
        return jobs::RunJob(run, port, calls, true);
    }
    void ExpectIdleAndReleased() {
        EXPECT_FALSE(Bench.Programmer().Held());
        EXPECT_TRUE(Bench.Programmer().Sda());
        EXPECT_TRUE(Bench.Programmer().Scl());
    }

    TempFolder Folder;
    TimedBench Bench{"24LC256", 100'000};
};

TEST_F(Jobs, WriteVerifyAndReadReturnWhatTheyDidAsValues) {
    const auto data = RandomBytes(300);
    auto request = For(Command::Write, WriteFile("a.bin", data));
    request.Offset = 0x40;
    const jobs::ChipResult wrote = RunOnce(request);
    ASSERT_FALSE(wrote.Cause) << wrote.Cause.Text;
    EXPECT_EQ(wrote.Bytes, 300u);
    EXPECT_EQ(wrote.ChangedBytes, 300u);
    ASSERT_EQ(wrote.Changed.size(), 1u);
    EXPECT_EQ(wrote.Changed[0].First, 0x40u);
    EXPECT_EQ(wrote.Changed[0].End, 0x40u + 300);
    ASSERT_EQ(wrote.Written.size(), 1u);
    EXPECT_EQ(wrote.Written[0].End, 0x40u + 300);
    EXPECT_EQ(wrote.Crc, chip::Crc32(data));
    EXPECT_EQ(wrote.Format, chip::Format::Raw);
    EXPECT_EQ(std::vector<std::uint8_t>(Bench.Chip().Memory().begin() + 0x40,
                                        Bench.Chip().Memory().begin() + 0x40 + 300),
              data);
    ExpectIdleAndReleased();

    // The same bytes again, only the pages that differ: none.
    request.OnlyChanged = true;
    const jobs::ChipResult again = RunOnce(request);
    ASSERT_FALSE(again.Cause) << again.Cause.Text;
    EXPECT_TRUE(again.Changed.empty());
    EXPECT_TRUE(again.Written.empty());

    auto verify = request;
    verify.Action = Command::Verify;
    EXPECT_EQ(RunOnce(verify).Outcome(), Kind::None);

    auto read = For(Command::Read, Folder.Path("back.bin"));
    read.Offset = 0x40;
    read.Length = 300;
    const jobs::ChipResult back = RunOnce(read);
    ASSERT_FALSE(back.Cause) << back.Cause.Text;
    EXPECT_EQ(back.Bytes, 300u);
    EXPECT_EQ(back.Crc, chip::Crc32(data));
    ExpectIdleAndReleased();
}

// Each way a job fails, as a kind with its cause; the exit status and the order of results
// follow from the kind alone.
TEST_F(Jobs, EachFailureIsAKindWithItsCause) {
    const std::string image = WriteFile("a.bin", RandomBytes(64));
    struct Case {
        const char* name;
        std::function<void(jobs::Request&, sim::SimProgrammer&)> arrange;
        Kind kind;
        const char* text;
        int status;
    } cases[] = {
        {"no chip", [](jobs::Request&, sim::SimProgrammer& p) { p.Fault.NoChip = true; },
         Kind::NoChip, "no chip answers at address 0", 4},
        {"SDA shorted", [](jobs::Request&, sim::SimProgrammer& p) { p.Fault.SdaStuckLow = true; },
         Kind::Bus, "SDA stays low", 3},
        {"a verify that differs",
         [](jobs::Request& r, sim::SimProgrammer& p) {
             r.Action = Command::Verify;
             p.Chip().Memory()[3] ^= 0xFF;
         },
         Kind::Differs, "verify failed at 0x0003", 1},
        {"a missing file",
         [this](jobs::Request& r, sim::SimProgrammer&) { r.File = Folder.Path("none.bin"); },
         Kind::File, "none.bin': no such file", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench.Programmer().Fault = {};
        std::fill(Bench.Chip().Memory().begin(), Bench.Chip().Memory().end(), 0xFF);
        auto request = For(Command::Write, image);
        request.NoVerify = false;
        c.arrange(request, Bench.Programmer());
        if (request.Action == Command::Verify) {
            // The chip holds the image but for the byte the case changed.
            std::ifstream in(image, std::ios::binary);
            std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            bytes[3] ^= 0xFF;
            std::copy(bytes.begin(), bytes.end(), Bench.Chip().Memory().begin());
        }
        const jobs::ChipResult r = RunOnce(request);
        EXPECT_EQ(r.Cause.What, c.kind);
        EXPECT_NE(r.Cause.Text.find(c.text), std::string::npos) << r.Cause.Text;
        EXPECT_EQ(platform::ExitStatus(r.Worst()), c.status);
        EXPECT_EQ(r.ResultText(), r.Cause.Text);
        EXPECT_FALSE(Bench.Programmer().Held());
    }
}

TEST(ErrorKinds, OneTableGivesTheStatusTheCauseAndTheWorse) {
    EXPECT_EQ(platform::ExitStatus(Kind::Interrupted, 15), 143);
    EXPECT_EQ(platform::ExitStatus(Kind::Interrupted), 130);
    EXPECT_STREQ(platform::CauseName(Kind::NoChip), "no-chip");
    // Worst first: an interrupt, the port or the bus, a file, no chip, a difference, usage.
    const Kind order[] = {Kind::Interrupted, Kind::Bus,   Kind::File, Kind::NoChip,
                          Kind::Differs,     Kind::Usage, Kind::None};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(platform::Worse(order[i], order[i + 1]), order[i]);
        EXPECT_EQ(platform::Worse(order[i + 1], order[i]), order[i]);
        EXPECT_EQ(platform::WorseStatus(platform::ExitStatus(order[i + 1]),
                                        platform::ExitStatus(order[i])),
                  platform::ExitStatus(order[i]));
    }
    EXPECT_EQ(platform::Worse(Kind::Port, Kind::File), Kind::Port);
    EXPECT_EQ(platform::WorseStatus(143, 3), 143);
}

// A stop asked for from another thread while the job writes: the job ends at the next page
// with the bus idle and the port released, and says which pages the chip holds.
TEST_F(Jobs, AStopFromAnotherThreadLeavesTheBusIdleAndSaysWhatWasWritten) {
    const auto data = RandomBytes(4096);
    const auto request = For(Command::Write, WriteFile("a.bin", data));
    std::atomic<bool> stop = false;
    std::mutex lock;
    std::condition_variable changed;
    bool pageDone = false;
    jobs::Callbacks calls;
    calls.StopRequested = [&] { return stop.load(); };
    // After the first page the job waits until the other thread has asked it to stop.
    calls.Progress = [&](std::uint64_t) {
        std::unique_lock held(lock);
        pageDone = true;
        changed.notify_all();
        changed.wait(held, [&] { return stop.load(); });
    };
    jobs::ChipResult result;
    std::thread worker([&] { result = RunOnce(request, calls); });
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return pageDone; });
        stop = true;
        changed.notify_all();
    }
    worker.join();
    EXPECT_EQ(result.Cause.What, Kind::Interrupted);
    ASSERT_FALSE(result.Written.empty());
    const chip::Range written = result.Written.front();
    EXPECT_EQ(written.First, 0u);
    EXPECT_LT(written.End, data.size());
    EXPECT_NE(result.Cause.Text.find("the chip holds the new data at 0x0000.."), std::string::npos)
        << result.Cause.Text;
    // What the job says it wrote is on the chip, its write cycle finished.
    EXPECT_TRUE(
        std::equal(data.begin(), data.begin() + written.End, Bench.Chip().Memory().begin()));
    EXPECT_FALSE(Bench.Chip().Busy(Bench.Bench.Clock->NowNs()));
    ExpectIdleAndReleased();
}

// Serial numbers through the run's books: each chip gets the next, a chip the number never
// reached gives it back, and the result says which it was given and whether it is used up.
TEST_F(Jobs, SerialNumbersAreTakenPerChipAndGivenBackWhenTheyNeverReachedIt) {
    auto request = For(Command::Write, WriteFile("a.bin", RandomBytes(64)));
    request.Serial = chip::SerialField{0x10, 2, chip::SerialFormat::BigEndian};
    request.SerialStart = 1000;
    jobs::Prepared run(request);
    ASSERT_FALSE(run.Prepare({Bench.Name}));
    // Each chip on the port opened afresh, and let go when the job is over.
    auto job = [&] {
        jobs::Port port(Bench.Name, request.Speed);
        return jobs::RunJob(run, port, {}, true);
    };
    const jobs::ChipResult first = job();
    ASSERT_FALSE(first.Cause) << first.Cause.Text;
    EXPECT_EQ(first.Serial, 1000u);
    EXPECT_TRUE(first.SerialUsed);
    EXPECT_EQ(Bench.Chip().Memory()[0x10], 0x03);
    EXPECT_EQ(Bench.Chip().Memory()[0x11], 0xE8);

    Bench.Programmer().Fault.NoChip = true;
    const jobs::ChipResult missing = job();
    EXPECT_EQ(missing.Cause.What, Kind::NoChip);
    EXPECT_EQ(missing.Serial, 1001u);
    EXPECT_FALSE(missing.SerialUsed);

    Bench.Programmer().Fault.NoChip = false;
    const jobs::ChipResult third = job();
    EXPECT_FALSE(third.Cause) << third.Cause.Text;
    EXPECT_EQ(third.Serial, 1001u);
}

// Every input is had before any port opens: a log that is the image itself is refused by
// Prepare, and an image that cannot be read fails each job without opening its port.
TEST_F(Jobs, InputsAreCheckedBeforeAnyPortOpens) {
    const std::string image = WriteFile("a.bin", RandomBytes(64));
    auto request = For(Command::Write, image);
    request.LogFile = image;
    jobs::Prepared clash(request);
    const jobs::Error e = clash.Prepare({Bench.Name});
    EXPECT_EQ(e.What, Kind::File);
    EXPECT_NE(e.Text.find("is the file of the image"), std::string::npos) << e.Text;

    auto missing = For(Command::Verify, Folder.Path("none.bin"));
    jobs::Prepared run(missing);
    ASSERT_FALSE(run.Prepare({Bench.Name}));
    EXPECT_EQ(run.InputProblem().What, Kind::File);
    jobs::Port port(Bench.Name, missing.Speed);
    EXPECT_EQ(jobs::RunJob(run, port, {}, true).Cause.What, Kind::File);
    EXPECT_EQ(Bench.Programmer().Opens, 0);
}

} // namespace
