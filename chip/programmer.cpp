/*
 * Carries out reads, writes, verifies and probes of a chip by building I2C messages for an adapter
 * and turning its results into Outcomes. Read and Write cut a request into pieces that one
 * transfer can carry, and share Buffer for the outgoing bytes. They also share CycleAddress: Write
 * sets it after a page, the next transfer polls that address first, and Passed clears it once the
 * chip has acknowledged. The image operations are built on these two, with WriteImage optionally
 * reading first, then writing, then verifying or waiting. The comparison functions at the end work
 * on buffers alone and do not touch the bus.
 */
#include "programmer.h"

#include "bus/control.h"

#include <algorithm>
#include <bit>

namespace chip {

namespace {

// Adds `r` to the ranges, joined with the last where they touch; an empty one adds nothing.
void Join(std::vector<Range>& ranges, Range r) {
    if (r.First == r.End)
        return;
    // Only the last range is looked at, so joining depends on ascending order: [0, 64) followed by
    // [64, 128) becomes [0, 128), while a gap or a jump back starts a new range.
    if (!ranges.empty() && ranges.back().End == r.First)
        ranges.back().End = r.End;
    else
        ranges.push_back(r);
}

// Both kinds of NACK become Refused here, so a caller that can say more about one, as Meaning
// does, has to do so before calling this. `at` stays 0 where no chip address is concerned, as in a
// recovery.
Outcome FromBus(bus::Result r, std::uint32_t at = 0) {
    switch (r) {
    case bus::Result::SclLow:
        return {Fault::SclLow, at};
    case bus::Result::SdaLow:
        return {Fault::SdaLow, at};
    case bus::Result::SdaStuckHigh:
        return {Fault::SdaStuckHigh, at};
    case bus::Result::PortLost:
        return {Fault::PortLost, at};
    case bus::Result::Stopped:
        return {Fault::Interrupted, at};
    case bus::Result::AddressNack:
    case bus::Result::DataNack:
        return {Fault::Refused, at};
    case bus::Result::Done:
        break;
    }
    return {};
}

} // namespace

Programmer::Programmer(bus::MessageAdapter& adapter, const ChipInfo& chip, int chipAddress)
    : Bus(adapter), Info(chip), ChipAddress(chipAddress), LimitNs(chip::PollingLimitNs(chip)) {}

// Bus is bound to the object Own points to, which works because members are initialised in
// declaration order and Own is declared before Bus. Swapping the two declarations would
// dereference an empty pointer.
Programmer::Programmer(TFastMaster& master, const ChipInfo& chip, int chipAddress)
    : Own(std::make_unique<bus::BitBangAdapter>(master, MinSpeed, MaxSpeed)), Bus(*Own), Info(chip),
      ChipAddress(chipAddress), LimitNs(chip::PollingLimitNs(chip)) {}

Outcome Recover(TI2CMaster& master) {
    return FromBus(bus::RecoverBus(master));
}

Outcome Programmer::Recover() {
    return FromBus(Bus.Recover());
}

// The memory address takes part because some chips carry some of its bits in the control byte. The
// shift drops the R/W bit, so a control byte of 0xA0 gives 0x50.
std::uint8_t Programmer::AddressOf(std::uint32_t memoryAddress) const {
    return static_cast<std::uint8_t>(ControlByte(Info, ChipAddress, memoryAddress, false) >> 1);
}

std::size_t Programmer::Polled(std::uint32_t at, Messages& m) const {
    // The next page's own address will not do for the polling: on a 24xx1025 past 0xFF80 it is
    // the other segment's, which answers while the first is still being written.
    const std::uint8_t polled = AddressOf(CycleAddress.value_or(at));
    // With no write cycle pending, value_or yields `at` itself. Equal addresses need no extra
    // message, as the access's own first message then does the polling.
    if (polled == AddressOf(at))
        return 0;
    m[0] = {polled, false, {}, {}};
    return 1;
}

// Clears Buffer first, so Write must append its data after this call. The high byte goes out
// first: 0x1234 becomes 0x12, 0x34 on a chip with two address bytes and just 0x34 on one with a
// single byte.
void Programmer::AddressBytes(std::uint32_t at) {
    Buffer.clear();
    if (Info.AddressBytes == 2)
        Buffer.push_back(static_cast<std::uint8_t>(at >> 8));
    Buffer.push_back(static_cast<std::uint8_t>(at));
}

// The callbacks capture `this`, so the options must not outlive the Programmer.
bus::TransferOptions Programmer::Options(bool startsWriteCycle) const {
    bus::TransferOptions o;
    o.PollNs = LimitNs;
    o.StartsWriteCycle = startsWriteCycle;
    o.Stop = [this] { return Stopping(); };
    o.Progress = [this](std::uint64_t n) { Done(n); };
    return o;
}

void Programmer::Passed(const bus::TransferResult& r) {
    const bool refused = r.What == bus::Result::AddressNack || r.What == bus::Result::PortLost ||
                         r.What == bus::Result::SclLow;
    // A failure in a later message shows that the polled first one got through. A refused data
    // byte in message 0 shows it too, because the address was accepted before any data was sent.
    if (r.Message > 0 || !refused)
        CycleAddress.reset();
}

Outcome Programmer::Meaning(const bus::TransferResult& r, const Messages& m, std::size_t first,
                            std::uint32_t at) const {
    // Refusal up to the access's own first message means that the polling time ran out. An address
    // refused after that, such as the read half behind the repeated START, falls through to
    // FromBus and is reported as Refused.
    if (r.What == bus::Result::AddressNack && r.Message <= first)
        return {Fault::NoAnswer, at, m[r.Message].AddressByte()};
    if (r.What == bus::Result::DataNack && r.Message == first && !Bus.Can().NackOfEachByte)
        return {Fault::Refused, at}; // somewhere in the message: the access's first address
    if (r.What == bus::Result::DataNack && r.Message == first) {
        // The memory address bytes come first, then the data.
        const auto k = static_cast<std::uint32_t>(r.Byte);
        // With two address bytes and `at` 0x40, refusal of byte 0 or 1 reports 0x40, byte 2 is the
        // first data byte and also gives 0x40, and byte 5 gives 0x43.
        const auto n = static_cast<std::uint32_t>(Info.AddressBytes);
        return {Fault::Refused, k < n ? at : at + (k - n)};
    }
    return FromBus(r.What, at);
}

std::size_t Programmer::SentData(const bus::TransferResult& r, std::size_t first,
                                 std::size_t n) const {
    if (r.Ok())
        return n;
    // The byte at which the transfer ended counts as sent. With two address bytes and 64 data
    // bytes, ending at byte 1 gives 0, at byte 2 gives 1 and at byte 65 gives 64.
    const auto a = static_cast<std::size_t>(Info.AddressBytes);
    const bool inData = r.What == bus::Result::DataNack || r.What == bus::Result::PortLost ||
                        r.What == bus::Result::SclLow;
    // A failure in the preceding polled message, or a refused control byte, means that no data
    // byte had its turn.
    if (!inData || r.Message != first)
        return 0;
    // The chip took its address: where the adapter goes on after a refused byte, every byte.
    if (r.What == bus::Result::DataNack && !Bus.Can().StopsAtRefusal)
        return n;
    // Bytes up to the one refused, or the one being sent when the port was found lost.
    return r.Byte >= a ? std::min(n, r.Byte - a + 1) : 0;
}

Outcome Programmer::Read(std::uint32_t address, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // At least 1, or an adapter reporting a limit of 0 would keep the loop from advancing.
    const std::size_t most = std::max<std::size_t>(1, Bus.Can().MaxMessageBytes);
    while (done < out.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        // A chip whose control byte carries address bits is read a block at a time: each block
        // has its own control byte (and the 24xx1025's reads wrap round within theirs).
        const std::uint32_t block = BlockSize(Info);
        // With a block of 256 bytes and `at` 0x1F0, at most 16 bytes are read now and the next
        // round starts at 0x200 with a fresh control byte.
        const std::size_t n = std::min({out.size() - done, std::size_t{block - at % block}, most});
        // A random read: the address written, then after a repeated START read.
        Messages m;
        const std::size_t first = Polled(at, m);
        AddressBytes(at);
        m[first] = {AddressOf(at), false, Buffer, {}};
        m[first + 1] = {AddressOf(at), true, {}, out.subspan(done, n)};
        const bus::TransferResult r = Bus.Transfer(std::span(m.data(), first + 2), Options(false));
        Passed(r);
        // A stop or a stuck SDA within the data message still leaves r.Byte bytes received. They
        // are counted as progress below before the fault is returned.
        const bool read =
            r.Ok() || (r.Message == first + 1 &&
                       (r.What == bus::Result::Stopped || r.What == bus::Result::SdaStuckHigh));
        if (!read)
            return Meaning(r, m, first, at);
        // The adapter reported every 256 bytes but the last ones.
        const std::size_t count = r.Ok() ? n : r.Byte;
        // For 600 bytes, 512 were already reported and 88 are added here; for exactly 256, none
        // were and all 256 are added. The test for 0 keeps count - 1 from wrapping, which would
        // report 256 bytes for an empty read.
        Done(count - (count == 0 ? 0 : (count - 1) / 256 * 256));
        done += count;
        if (r.What == bus::Result::SdaStuckHigh)
            return {Fault::SdaStuckHigh, at};
        // A stop request matters here only while bytes remain, so a read that has just completed
        // still succeeds. The address returned is the first one not read.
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
        // An adapter whose messages are shorter than a page writes it in parts, each a page
        // write of its own (SMBus: 32 bytes with the address).
        const std::size_t room = bytePerCycle ? 1 : Info.PageSize - at % Info.PageSize;
        const std::size_t most = Bus.Can().MaxMessageBytes;
        const auto a = static_cast<std::size_t>(Info.AddressBytes);
        // The memory address bytes count towards the adapter's limit: at 32 bytes per message and
        // two address bytes, a 64-byte page goes out as 30, 30 and 4. The fallback to 1 avoids an
        // unsigned wrap and keeps the loop moving.
        const std::size_t n =
            std::min({room, data.size() - done, most > a ? most - a : std::size_t{1}});
        Messages m;
        const std::size_t first = Polled(at, m);
        AddressBytes(at);
        Buffer.insert(Buffer.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                      data.begin() + static_cast<std::ptrdiff_t>(done + n));
        m[first] = {AddressOf(at), false, Buffer, {}};
        // Its STOP starts the write cycle.
        const bus::TransferResult r = Bus.Transfer(std::span(m.data(), first + 1), Options(true));
        Passed(r);
        // Recorded before the result is checked, so that a page that failed midway appears in
        // Sent() though not in Written().
        Join(SentRanges, {at, at + static_cast<std::uint32_t>(SentData(r, first, n))});
        if (!r.Ok())
            return Meaning(r, m, first, at); // lost: what this page did is not known
        // Must come after Passed, which would otherwise clear the cycle this page has just
        // started.
        CycleAddress = at;
        Join(WrittenRanges, {at, at + static_cast<std::uint32_t>(n)});
        done += n;
        Done(n);
    }
    return {};
}

Outcome Programmer::WaitReady() {
    // The address of the last write cycle, if one may run, alone: polled, then a STOP.
    const std::uint32_t at = CycleAddress.value_or(0);
    Messages m;
    m[0] = {AddressOf(at), false, {}, {}};
    const bus::TransferResult r = Bus.Transfer(std::span(m.data(), 1), Options(false));
    Passed(r);
    return r.Ok() ? Outcome{} : Meaning(r, m, 0, at);
}

Outcome Programmer::ReadImage(Phase phase, const Image& where,
                              std::vector<std::vector<std::uint8_t>>& found) {
    if (PhaseBegins)
        PhaseBegins(phase, ByteCount(where));
    found.clear();
    for (const auto& segment : where) {
        // The buffer gets its full size before the read, so after a fault the last one may be only
        // partly filled. VerifyImage and WriteImage use the buffers only when every read
        // succeeded.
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
    // Cleared only once the read has succeeded, so a bus fault leaves the caller's `diff` as it
    // was. Compare then accumulates over all segments.
    diff.reset();
    for (std::size_t i = 0; i < image.size(); ++i)
        Compare(image[i], found[i], diff);
    // The explanation depends on how the pages were sent, so it uses the mode remembered from the
    // last WriteImage, or page writes if there was none.
    if (diff)
        diff->Smaller = SmallerChipExplains(Info, image, found, BytesPerCycle);
    return {};
}

std::optional<ChipInfo> SmallerChipExplains(const ChipInfo& named, const Image& image,
                                            const std::vector<std::vector<std::uint8_t>>& found,
                                            bool bytePerCycle) {
    for (const ChipInfo& smaller : Chips()) {
        // The number of address bytes must match, or the chip would take data for address bytes or
        // the reverse. A power-of-two capacity makes the modulo below the same as ignoring the
        // upper address bits.
        if (smaller.Capacity >= named.Capacity || smaller.AddressBytes != named.AddressBytes ||
            smaller.BlockBits != 0 || !std::has_single_bit(smaller.Capacity) ||
            smaller.Capacity < 128)
            continue;
        const std::uint32_t size = smaller.Capacity, page = smaller.PageSize;
        // What the smaller chip holds after the write, -1 where it was sent nothing.
        std::vector<int> held(size, -1);
        // Replays the write in image order, so where two addresses fall on the same cell the later
        // byte wins, as it would on the chip.
        for (const Segment& segment : image) {
            std::uint32_t at = segment.Address;
            while (at < segment.End()) {
                const std::uint32_t end =
                    bytePerCycle
                        ? at + 1
                        : std::min(segment.End(), (at / named.PageSize + 1) * named.PageSize);
                std::uint32_t cell = at % size;
                // A 64-byte page sent from address 0 to a chip with 32-byte pages fills cells 0 to
                // 31, then rolls over and overwrites them with bytes 32 to 63. Cells 32 to 63
                // receive nothing from it.
                for (std::uint32_t a = at; a < end; ++a) {
                    held[cell] = segment.Bytes[a - segment.Address];
                    // Keeps the page bits and wraps the offset within the page, which relies on a
                    // power-of-two page size: with 32-byte pages, cell 0x3F is followed by 0x20.
                    cell = (cell & ~(page - 1)) | ((cell + 1) & (page - 1));
                }
                at = end;
            }
        }
        bool contradicted = false;
        std::uint64_t explained = 0;
        for (std::size_t s = 0; s < image.size() && s < found.size() && !contradicted; ++s) {
            const Segment& segment = image[s];
            for (std::size_t i = 0; i < segment.Bytes.size() && i < found[s].size(); ++i) {
                const int expected = held[(segment.Address + i) % size];
                // What a cell held before the write is unknown, so one that was sent nothing
                // neither supports nor rules out this chip.
                if (expected < 0)
                    continue;
                if (expected != found[s][i]) {
                    contradicted = true;
                    break;
                }
                explained += segment.Bytes[i] != found[s][i];
            }
        }
        // A single mismatch rules the chip out. At least one real difference must also be
        // accounted for, or a chip that merely predicts the image itself would be named.
        if (!contradicted && explained > 0)
            return smaller;
    }
    return std::nullopt;
}

Outcome Programmer::WriteImage(const Image& image, const WriteOptions& options,
                               WriteReport& report) {
    report = {};
    report.Written = image;
    BytesPerCycle = options.BytePerCycle;
    if (options.OnlyChanged) {
        std::vector<std::vector<std::uint8_t>> present;
        if (Outcome o = ReadImage(Phase::Read, image, present); !o.Ok())
            return o;
        report.Written = ChangedPages(image, present, Info.PageSize);
        // No page differs, so neither the write nor the verify phase begins and Diff stays empty.
        if (report.Written.empty())
            return {};
    }
    if (PhaseBegins)
        PhaseBegins(Phase::Write, ByteCount(report.Written));
    for (const auto& segment : report.Written)
        if (Outcome o = Write(segment.Address, segment.Bytes, options.BytePerCycle); !o.Ok())
            return o;
    // No WaitReady is needed before the verify, since its first read polls the address of the last
    // write cycle.
    if (options.Verify)
        return VerifyImage(report.Written, report.Diff);
    return WaitReady();
}

DetectResult Detect(bus::MessageAdapter& adapter) {
    DetectResult result;
    // Sampled before the recovery, which may free a stuck line and so change the levels.
    const bus::MessageAdapter::Levels levels = adapter.Lines();
    result.SclHigh = levels.Scl;
    result.SdaHigh = levels.Sda;
    result.Bus = FromBus(adapter.Recover());
    if (!result.Bus.Ok())
        return result;
    // The number supplies A2 to A0: 3 gives the control byte 1010 0110, 0xA6, which is passed on
    // as the 7-bit address 0x53.
    for (int a = 0; a < 8; ++a) {
        // The address alone: nothing is written.
        const bus::Message probe{
            static_cast<std::uint8_t>(bus::ControlByte(static_cast<std::uint32_t>(a), false) >> 1),
            false,
            {},
            {}};
        if (adapter.Transfer(std::span(&probe, 1), {}).Ok())
            result.Answering.push_back(a);
    }
    return result;
}

DetectResult Detect(TFastMaster& master) {
    bus::BitBangAdapter adapter(master, MinSpeed, MaxSpeed);
    return Detect(adapter);
}

void Compare(const Segment& expected, std::span<const std::uint8_t> found,
             std::optional<Difference>& diff) {
    for (std::size_t i = 0; i < expected.Bytes.size() && i < found.size(); ++i) {
        if (expected.Bytes[i] == found[i])
            continue;
        // Address and bytes are taken from the first difference only, so segments should be
        // compared in order. Count starts at 0 because the increment below covers this one too.
        if (!diff)
            diff = Difference{expected.Address + static_cast<std::uint32_t>(i), expected.Bytes[i],
                              found[i], 0, std::nullopt};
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
            // Pieces follow the chip's page boundaries, not the segment's start: with 64-byte
            // pages, a segment from 0x50 to 0x90 is compared as 0x50 to 0x80 and 0x80 to 0x90.
            const std::uint32_t pageEnd = std::min(seg.End(), (at / pageSize + 1) * pageSize);
            const auto from = seg.Bytes.begin() + (at - seg.Address);
            const auto to = seg.Bytes.begin() + (pageEnd - seg.Address);
            // `present` must hold a buffer for each segment, at least as long as it. One differing
            // byte selects the whole piece.
            if (!std::equal(from, to, present[s].begin() + (at - seg.Address))) {
                // A piece that continues the last one extends it, even across two segments of
                // `wanted` that touch; an unchanged page in between starts a new segment.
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
