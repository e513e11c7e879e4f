#pragma once

#include "bus/bitbang.h"
#include "bus/messages.h"
#include "chip/chips.h"
#include "chip/fastmaster.h"
#include "image/image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace chip {

// What ended an operation early. Each has one meaning.
enum class Fault {
    None,
    Interrupted,  // the caller asked to stop; the bus was left idle first
    SclLow,       // SCL reads low while the master releases it
    SdaLow,       // SDA stays low after nine clocks and a STOP
    SdaStuckHigh, // SDA reads high while the master pulls it low
    NoAnswer,     // the control byte was refused throughout the polling time
    Refused,      // an address or data byte was refused
    PortLost,     // a call on the port failed: the cable was pulled out, say
};

// Acknowledge polling gives up on a chip that refuses its control byte this long after it first
// refused it: the deadline the Linux at24 driver gives these chips (their write cycle is 5 ms,
// 10 ms on some older parts).
// A chip whose write cycle may be longer than half of that gets twice its cycle.
inline constexpr std::int64_t AckPollingNs = 25'000'000;
inline std::int64_t PollingLimitNs(const ChipInfo& chip) {
    return std::max<std::int64_t>(AckPollingNs, 2 * chip.WriteCycleNs);
}

struct Outcome {
    Fault What = Fault::None;
    std::uint32_t Address = 0; // the chip address concerned (NoAnswer, Refused, Interrupted)
    std::uint8_t Control = 0;  // the control byte refused (NoAnswer)
    bool Ok() const { return What == Fault::None; }
};

// Frees a stuck bus: when SDA reads low while SCL is high, clocks SCL up to nine times until
// the slave that holds SDA lets go, then ends with a STOP. Needs no chip.
Outcome Recover(TI2CMaster& master);

// A run of chip addresses, [First, End).
struct Range {
    std::uint32_t First = 0, End = 0;
};

// The first difference between what a file holds and what the chip holds.
struct Difference {
    std::uint32_t Address = 0;
    std::uint8_t Expected = 0, Found = 0;
    std::uint64_t Count = 0; // differing bytes in all
    // A smaller chip than the one named would hold exactly what was found (see
    // SmallerChipExplains).
    std::optional<ChipInfo> Smaller;
};

// The phases of a job on the chip, as a progress display names them.
enum class Phase { Read, Write, Verify };

struct WriteOptions {
    bool BytePerCycle = false; // one byte per write cycle instead of page writes
    bool OnlyChanged = false;  // read first, write only the pages that differ
    bool Verify = true;        // read back what was written
};

struct WriteReport {
    Image Written;                  // what was written: the image, or its changed pages
    std::optional<Difference> Diff; // what the verify found
};

// Everything the command line does to a chip, in transfers of I2C messages over an adapter
// (bus/messages.h). Every operation begins and ends with the bus idle (both lines released, no
// transaction open), errors included, except where a fault leaves a line stuck.
class Programmer {
public:
    Programmer(bus::MessageAdapter& adapter, const ChipInfo& chip, int chipAddress);
    // Over the bit-banging adapter on the lines of a TFastMaster whose port is open.
    Programmer(TFastMaster& master, const ChipInfo& chip, int chipAddress);
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    // Polled between pages and between read bytes; true stops the operation at the next point
    // where the bus can be left idle.
    std::function<bool()> StopRequested;
    // Called with the number of bytes just done.
    std::function<void(std::uint64_t)> Progress;
    // Called as each phase of ReadImage, VerifyImage and WriteImage begins, with its bytes.
    std::function<void(Phase, std::uint64_t)> PhaseBegins;

    // The adapter's bus recovery (chip::Recover on a bit-banging one); a port that failed
    // meanwhile is PortLost.
    Outcome Recover();

    // A sequential read of out.size() bytes from `address`, its last byte answered with a NACK
    // and followed by a STOP.
    Outcome Read(std::uint32_t address, std::span<std::uint8_t> out);

    // Page writes: each one starts with acknowledge polling (the previous write cycle may still
    // run), never crosses a page boundary nor carries more than the adapter's largest message
    // holds, and ends with the STOP that starts its write cycle.
    // With `bytePerCycle`, one byte per write cycle. A refused byte abandons its page (on the
    // bit-banging adapter with a START and the control byte, so that the STOP ends a valid
    // message): the chip commits none of it. Where the adapter cannot tell which byte was
    // refused (Abilities::NackOfEachByte), the outcome names the page's first address.
    Outcome Write(std::uint32_t address, std::span<const std::uint8_t> data, bool bytePerCycle);

    // Polls until the last write cycle has finished, then STOP.
    Outcome WaitReady();

    // Reads every segment of `where` (one buffer each, in `found`), as one phase.
    Outcome ReadImage(Phase phase, const Image& where,
                      std::vector<std::vector<std::uint8_t>>& found);
    // Reads the image's addresses back and compares them; a difference is not a fault.
    Outcome VerifyImage(const Image& image, std::optional<Difference>& diff);
    // Writes the image: with OnlyChanged, after a read of it, only the pages that differ (none,
    // when the chip holds the image already: that read was the verify); then the verify of what
    // was written, or without it a wait for the last write cycle.
    Outcome WriteImage(const Image& image, const WriteOptions& options, WriteReport& report);

    // The addresses whose page writes were ended by their STOP, in order and joined.
    const std::vector<Range>& Written() const { return WrittenRanges; }
    // The addresses whose data bytes went out on the bus, whatever became of them (refused, the
    // page's STOP never sent, the port lost): what the chip may hold. Written() is a part of it.
    const std::vector<Range>& Sent() const { return SentRanges; }

    const ChipInfo& Chip() const { return Info; }
    std::int64_t PollingLimitNs() const { return LimitNs; }
    // On the bit-banging adapter, write cycles are waited out mostly asleep unless this is
    // turned off (for benchmarks).
    void SleepThroughWriteCycles(bool on) {
        if (Own)
            Own->SleepThroughWriteCycles(on);
    }

private:
    using Messages = std::array<bus::Message, 3>;
    // The 7-bit address that reaches `memoryAddress` (the control byte without R/W).
    std::uint8_t AddressOf(std::uint32_t memoryAddress) const;
    // The messages that begin an access at `at`: while a write cycle may run, the polled one
    // must be the address that began it (on the two-segment chips only that one is refused
    // during the cycle), so an access at another address is preceded by a message of that
    // address alone. Returns how many it put in `m`: 0 or 1.
    std::size_t Polled(std::uint32_t at, Messages& m) const;
    // The memory address bytes of `at`, into Buffer.
    void AddressBytes(std::uint32_t at);
    bus::TransferOptions Options(bool startsWriteCycle) const;
    // The write cycle is over once the polled message was acknowledged.
    void Passed(const bus::TransferResult& r);
    // What a transfer's failure means for the access at `at`; `first` is the index of its own
    // first message (after the polled one).
    Outcome Meaning(const bus::TransferResult& r, const Messages& m, std::size_t first,
                    std::uint32_t at) const;
    // How many of the `n` data bytes of a page write's message `first` went out on the bus.
    std::size_t SentData(const bus::TransferResult& r, std::size_t first, std::size_t n) const;
    bool Stopping() const { return StopRequested && StopRequested(); }
    void Done(std::uint64_t bytes) const {
        if (Progress)
            Progress(bytes);
    }

    std::unique_ptr<bus::BitBangAdapter> Own; // when made over a master
    bus::MessageAdapter& Bus;
    ChipInfo Info;
    int ChipAddress;
    std::int64_t LimitNs;
    // A page whose write cycle may still run: the address it was written at.
    std::optional<std::uint32_t> CycleAddress;
    std::vector<Range> WrittenRanges, SentRanges;
    std::vector<std::uint8_t> Buffer; // a write message's bytes
    bool BytesPerCycle = false;       // how the image the verify checks was written
};

// The levels of both lines with the master releasing them, and the chip addresses (A2..A0,
// 0..7) whose write control byte 1010 A2 A1 A0 0 is acknowledged. Probing stops at a stuck bus.
struct DetectResult {
    bool SdaHigh = false, SclHigh = false;
    Outcome Bus;
    std::vector<int> Answering;
};
DetectResult Detect(bus::MessageAdapter& adapter);
DetectResult Detect(TFastMaster& master);

// A verify's differences that a smaller chip explains: such a chip ignores the address bits it
// lacks, so each page written lands at its address modulo its size, and its page buffer rolls
// over at its own page size. Of the two-address-byte chips smaller than `named`, the first whose
// content after writing `image` (in order, in pages of `named`) is what `found` shows at every
// address that write defines, and differs from the image at some. The bytes such a chip would
// not have been sent are not compared.
std::optional<ChipInfo> SmallerChipExplains(const ChipInfo& named, const Image& image,
                                            const std::vector<std::vector<std::uint8_t>>& found,
                                            bool bytePerCycle = false);

// Compares `expected` with what was read for it, `found` (the same addresses); adds to `diff`.
void Compare(const Segment& expected, std::span<const std::uint8_t> found,
             std::optional<Difference>& diff);

// The parts of `wanted` that lie in pages where `present` (read from the same addresses, one
// buffer per segment) differs from it, joined where they touch: what a write must do to turn
// the chip into the image.
Image ChangedPages(const Image& wanted, const std::vector<std::vector<std::uint8_t>>& present,
                   std::uint32_t pageSize);

} // namespace chip
