#include "programmer.h"

#include "bus/control.h"

#include <algorithm>

namespace chip {

namespace {

// Adds `r` to the ranges, joined with the last where they touch; an empty one adds nothing.
void Join(std::vector<Range>& ranges, Range r) {
    if (r.First == r.End)
        return;
    if (!ranges.empty() && ranges.back().End == r.First)
        ranges.back().End = r.End;
    else
        ranges.push_back(r);
}

} // namespace

Programmer::Programmer(TFastMaster& master, const ChipInfo& chip, int chipAddress)
    : Master(master), Info(chip), ChipAddress(chipAddress), Polling(chip::PollingLimitNs(chip)) {}

Outcome Recover(TI2CMaster& master) {
    // Whatever state a slave was left in, the master lets go of both lines first.
    master.SdaHigh();
    master.SclHigh();
    if (!master.GetScl())
        return {Fault::SclLow};
    int pulses = 0;
    while (!master.GetSda()) {
        // A slave in the middle of sending a byte holds SDA low for a 0 bit until it is clocked
        // out; at most eight data bits and its acknowledge clock stand in the way.
        if (pulses == 9)
            return {Fault::SdaLow};
        ++pulses;
        master.SclLow();
        master.SclHigh();
        if (!master.GetScl())
            return {Fault::SclLow};
        if (master.GetSda())
            master.Stop(); // checked again above: the slave may take SDA back for its next bit
    }
    return {};
}

Outcome Programmer::Recover() {
    if (Outcome o = chip::Recover(Master); !o.Ok())
        return o;
    return Lost() ? Outcome{Fault::PortLost} : Outcome{};
}

bool Programmer::Lost() const {
    return Master.Adapter.PortFailed() || Master.Adapter.SclStuck();
}

Outcome Programmer::LostAt(std::uint32_t address) const {
    return {Master.Adapter.PortFailed() ? Fault::PortLost : Fault::SclLow, address};
}

bool Programmer::SendAddress(std::uint32_t address) {
    if (Info.AddressBytes == 2 && !Master.WriteByte(static_cast<std::uint8_t>(address >> 8)))
        return false;
    return Master.WriteByte(static_cast<std::uint8_t>(address));
}

Outcome Programmer::Begin(std::uint32_t address) {
    // START and the write control byte, again and again while a write cycle makes the chip
    // refuse it.
    const std::uint8_t control = ControlByte(Info, ChipAddress, address, false);
    const bool acknowledged = Polling.Poll(Master, control);
    if (Lost()) {
        Master.Stop();
        return LostAt(address);
    }
    if (acknowledged)
        return {};
    Master.Stop();
    return {Fault::NoAnswer, address, control};
}

Outcome Programmer::Read(std::uint32_t address, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        // A chip whose control byte carries address bits is read a block at a time: each block
        // has its own control byte (and the 24xx1025's reads wrap round within theirs).
        const std::uint32_t block = BlockSize(Info);
        const std::size_t n = std::min<std::size_t>(out.size() - done, block - at % block);
        if (Outcome o = Begin(at); !o.Ok())
            return o;
        if (!SendAddress(at)) {
            Master.Stop();
            return Lost() ? LostAt(at) : Outcome{Fault::Refused, at};
        }
        Master.Start(); // repeated START, for the read
        if (!Master.WriteByte(ControlByte(Info, ChipAddress, at, true))) {
            Master.Stop();
            return Lost() ? LostAt(at) : Outcome{Fault::Refused, at};
        }
        bool followed = true;
        std::size_t count = 0, reported = 0;
        for (;;) {
            // The last byte is answered with a NACK, so that the chip lets go of SDA and sees the
            // STOP; so is the byte at which the caller asks us to stop.
            const bool last = count + 1 == n || Stopping();
            followed = Master.ReadByte(out[done + count], last) && followed;
            ++count;
            if (last)
                break;
            if (count - reported == 256) {
                Done(256);
                reported = count;
            }
        }
        Master.Stop();
        if (Lost())
            return LostAt(at);
        Done(count - reported);
        done += count;
        if (!followed)
            return {Fault::SdaStuckHigh, at};
        if (count < n || (done < out.size() && Stopping()))
            return {Fault::Interrupted, address + static_cast<std::uint32_t>(done)};
    }
    return {};
}

Outcome Programmer::Write(std::uint32_t address, std::span<const std::uint8_t> data,
                          bool bytePerCycle) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        if (Stopping())
            return {Fault::Interrupted, at};
        // Within one page: a page write that ran past the page's end would roll over and
        // overwrite the page's first bytes.
        const std::size_t room = bytePerCycle ? 1 : Info.PageSize - at % Info.PageSize;
        const std::size_t n = std::min(room, data.size() - done);
        if (Outcome o = Begin(at); !o.Ok())
            return o;
        bool accepted = SendAddress(at);
        std::size_t sent = 0;
        for (; accepted && sent < n; ++sent)
            accepted = Master.WriteByte(data[done + sent]);
        Join(SentRanges, {at, at + static_cast<std::uint32_t>(sent)});
        if (!accepted && Lost())
            return LostAt(at);
        if (!accepted) {
            // A START discards the page buffer. The STOP that ends the bus's use needs a byte
            // between them (a START straight followed by a STOP is no valid message): the
            // control byte alone, which writes nothing.
            Master.Start();
            Master.WriteByte(ControlByte(Info, ChipAddress, at, false));
            Master.Stop();
            return {Fault::Refused, at + static_cast<std::uint32_t>(sent == 0 ? 0 : sent - 1)};
        }
        Master.Stop(); // the write cycle begins
        Polling.CycleBegan(Master);
        if (Lost())
            return LostAt(at); // what this page did is not known: it is not counted as written
        Join(WrittenRanges, {at, at + static_cast<std::uint32_t>(n)});
        done += n;
        Done(n);
    }
    return {};
}

Outcome Programmer::WaitReady() {
    if (Outcome o = Begin(0); !o.Ok())
        return o;
    Master.Stop();
    return {};
}

Outcome Programmer::ReadImage(Phase phase, const Image& where,
                              std::vector<std::vector<std::uint8_t>>& found) {
    if (PhaseBegins)
        PhaseBegins(phase, ByteCount(where));
    found.clear();
    for (const auto& segment : where) {
        found.emplace_back(segment.Bytes.size());
        if (Outcome o = Read(segment.Address, found.back()); !o.Ok())
            return o;
    }
    return {};
}

Outcome Programmer::VerifyImage(const Image& image, std::optional<Difference>& diff) {
    std::vector<std::vector<std::uint8_t>> found;
    if (Outcome o = ReadImage(Phase::Verify, image, found); !o.Ok())
        return o;
    diff.reset();
    for (std::size_t i = 0; i < image.size(); ++i)
        Compare(image[i], found[i], diff);
    return {};
}

Outcome Programmer::WriteImage(const Image& image, const WriteOptions& options,
                               WriteReport& report) {
    report = {};
    report.Written = image;
    if (options.OnlyChanged) {
        std::vector<std::vector<std::uint8_t>> present;
        if (Outcome o = ReadImage(Phase::Read, image, present); !o.Ok())
            return o;
        report.Written = ChangedPages(image, present, Info.PageSize);
        if (report.Written.empty())
            return {};
    }
    if (PhaseBegins)
        PhaseBegins(Phase::Write, ByteCount(report.Written));
    for (const auto& segment : report.Written)
        if (Outcome o = Write(segment.Address, segment.Bytes, options.BytePerCycle); !o.Ok())
            return o;
    if (options.Verify)
        return VerifyImage(report.Written, report.Diff);
    return WaitReady();
}

DetectResult Detect(TFastMaster& master) {
    DetectResult result;
    master.SdaHigh();
    master.SclHigh();
    result.SclHigh = master.GetScl();
    result.SdaHigh = master.GetSda();
    result.Bus = Recover(master);
    if (!result.Bus.Ok())
        return result;
    for (int a = 0; a < 8; ++a) {
        master.Start();
        if (master.WriteByte(bus::ControlByte(static_cast<std::uint32_t>(a), false)))
            result.Answering.push_back(a);
        master.Stop(); // no address byte: nothing is written
    }
    return result;
}

void Compare(const Segment& expected, std::span<const std::uint8_t> found,
             std::optional<Difference>& diff) {
    for (std::size_t i = 0; i < expected.Bytes.size() && i < found.size(); ++i) {
        if (expected.Bytes[i] == found[i])
            continue;
        if (!diff)
            diff = Difference{expected.Address + static_cast<std::uint32_t>(i), expected.Bytes[i],
                              found[i], 0};
        ++diff->Count;
    }
}

Image ChangedPages(const Image& wanted, const std::vector<std::vector<std::uint8_t>>& present,
                   std::uint32_t pageSize) {
    Image changed;
    for (std::size_t s = 0; s < wanted.size(); ++s) {
        const Segment& seg = wanted[s];
        std::uint32_t at = seg.Address;
        while (at < seg.End()) {
            const std::uint32_t pageEnd = std::min(seg.End(), (at / pageSize + 1) * pageSize);
            const auto from = seg.Bytes.begin() + (at - seg.Address);
            const auto to = seg.Bytes.begin() + (pageEnd - seg.Address);
            if (!std::equal(from, to, present[s].begin() + (at - seg.Address))) {
                if (changed.empty() || changed.back().End() != at)
                    changed.push_back({at, {}});
                changed.back().Bytes.insert(changed.back().Bytes.end(), from, to);
            }
            at = pageEnd;
        }
    }
    return changed;
}

} // namespace chip
