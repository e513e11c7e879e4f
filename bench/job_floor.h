// The least a job on a 24LC EEPROM can take through a USB-serial cable, counted from its bits.
//
// The least serial calls: a written bit SCL up, SCL down and an SDA set only where the bit
// changes; the chip's acknowledge SCL up, a status read, SCL down; a read bit SCL up, a status
// read that must show the lines after the SCL edge, SCL down; the master's acknowledge SDA down,
// SCL up, SCL down, SDA up (its NACK only SCL up, SCL down); START from an idle bus SDA down, SCL
// down; a repeated START SDA up where low, SCL up, SDA down, SCL down; STOP SDA down where high,
// SCL up, SDA up. A page's write cycle must have ended before the next START that the chip
// acknowledges; the least polling is then the next page's own control byte (after the last page,
// one address-only transfer).
//
// Time: on a live cable each call takes its time. On a lagging one a status read shows a report,
// and each report is sampled some time after the one before (ReportPeriodNs) and arrives
// TransitNs later; a read that must show an edge waits for a report sampled after it (the edge
// falls halfway through its call, as the simulated cable makes it). The floor lets every report
// be sampled just when the next read needs it (at least a period after the one before), which no
// cable's fixed phase can beat.
#pragma once

#include "sim/cable.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench {

class JobFloor {
public:
    explicit JobFloor(const sim::CableModel& cable) : Cable(cable) {}

    void Start() {
        if (!SclHigh) { // a repeated START
            Sda(true);
            Scl(true);
        }
        Sda(false);
        Scl(false);
    }
    void Stop() {
        Sda(false);
        Scl(true);
        Sda(true);
    }
    // A byte out and the chip's acknowledge.
    void Write(std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            Sda((byte >> bit) & 1);
            Scl(true);
            Scl(false);
        }
        Sda(true);
        Scl(true);
        Read();
        Scl(false);
    }
    // A byte in and the master's acknowledge (or NACK on the last).
    void ReadByte(bool last) {
        for (int bit = 0; bit < 8; ++bit) {
            Scl(true);
            Read();
            Scl(false);
        }
        if (!last)
            Sda(false);
        Scl(true);
        Scl(false);
        if (!last)
            Sda(true);
    }
    // The chip's write cycle, from the STOP just made.
    void WriteCycle(std::int64_t ns) { ReadyAt = Now + ns; }

    // Page writes of `bytes` at `offset` on a chip with two address bytes, then their verify.
    void PagedWrite(std::uint16_t offset, std::size_t bytes, std::size_t page, std::int64_t cycleNs,
                    bool verify) {
        for (std::size_t done = 0; done < bytes;) {
            const std::size_t at = offset + done;
            const std::size_t n = std::min(bytes - done, page - at % page);
            Wait();
            Start();
            Write(0xA0);
            Write(static_cast<std::uint8_t>(at >> 8));
            Write(static_cast<std::uint8_t>(at));
            for (std::size_t i = 0; i < n; ++i)
                Write(Next < Bytes.size() ? Bytes[Next++] : std::uint8_t{0xFF});
            Stop();
            WriteCycle(cycleNs);
            done += n;
        }
        Wait();
        if (!verify) { // the chip's answer that the last cycle has ended
            Start();
            Write(0xA0);
            Stop();
            return;
        }
        SequentialRead(offset, bytes);
    }

    // A random read of `bytes` from `offset`, the last one NACKed.
    void SequentialRead(std::uint16_t offset, std::size_t bytes) {
        Start();
        Write(0xA0);
        Write(static_cast<std::uint8_t>(offset >> 8));
        Write(static_cast<std::uint8_t>(offset));
        Start();
        Write(0xA1);
        for (std::size_t i = 0; i < bytes; ++i)
            ReadByte(i + 1 == bytes);
        Stop();
    }

    // The written data bytes, so that the SDA sets follow the data's own bit changes.
    void Data(const std::vector<std::uint8_t>& bytes) {
        Bytes = bytes;
        Next = 0;
    }

    std::int64_t Sets = 0, Reads = 0;
    double Seconds() const { return static_cast<double>(Now) / 1e9; }

private:
    void Sda(bool high) {
        if (high != SdaHigh) {
            SdaHigh = high;
            Set();
        }
    }
    void Scl(bool high) {
        SclHigh = high;
        Set();
    }
    void Set() {
        ++Sets;
        Edge = Now + Cable.SetNs / 2;
        Now += Cable.SetNs;
    }
    void Read() {
        ++Reads;
        if (Cable.ReportPeriodNs > 0) {
            const std::int64_t sampled = std::max(Edge, Sampled + Cable.ReportPeriodNs);
            Sampled = sampled;
            Now = std::max(Now, sampled + Cable.TransitNs);
        }
        Now += Cable.ReadNs;
    }
    void Wait() { Now = std::max(Now, ReadyAt); }

    sim::CableModel Cable;
    std::int64_t Now = 0, Edge = 0, ReadyAt = 0;
    std::int64_t Sampled = -(std::int64_t{1} << 60);
    bool SdaHigh = true, SclHigh = true;
    std::vector<std::uint8_t> Bytes;
    std::size_t Next = 0;
};

} // namespace bench
