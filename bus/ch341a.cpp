#include "ch341a.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

namespace bus {

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Read bytes asked for in one exchange at most: between exchanges the caller's Stop is asked and
// progress reported, while the board holds the bus inside the read.
constexpr std::size_t ChunkBytes = 1024;

} // namespace

// The packets of one bulk OUT transfer and, in order, where each answer byte goes.
struct Ch341aAdapter::Exchange {
    enum class Kind : std::uint8_t { Address, Data, Read, Ignored };
    struct Sink {
        Kind What;
        std::size_t Message, Byte;
    };
    std::vector<std::uint8_t> Bytes;
    std::vector<Sink> Sinks;
    std::vector<std::uint8_t> Got;
    std::size_t PacketAt = 0, Answers = 0;
    bool Open = false;
    std::size_t LastMessage = 0;

    void Close() {
        // END, and the packet filled up: the next one must begin on a packet boundary.
        Bytes.push_back(End);
        Bytes.resize(PacketAt + PacketBytes, End);
        Open = false;
    }
    std::size_t Used() const { return Bytes.size() - PacketAt; }
    // Room for `command` more bytes and `answers` more answers in the open packet, END kept.
    void Room(std::size_t command, std::size_t answers) {
        if (Open && (Used() + command + 1 > PacketBytes || Answers + answers > PacketBytes))
            Close();
        if (!Open) {
            PacketAt = Bytes.size();
            Bytes.push_back(Stream);
            Answers = 0;
            Open = true;
        }
        Answers += answers;
    }
    void Condition(std::uint8_t c) {
        Room(1, 0);
        Bytes.push_back(c);
    }
    // One byte out, its acknowledge reported.
    void Byte(std::uint8_t b, Sink sink) {
        Room(2, 1);
        Bytes.push_back(Out);
        Bytes.push_back(b);
        Sinks.push_back(sink);
        LastMessage = sink.Message;
    }
    // `n` bytes in, each acknowledged but, when `final`, the last one.
    void Read(std::size_t n, bool final, Sink sink) {
        LastMessage = sink.Message;
        while (n > 0) {
            if (Open && (Answers == PacketBytes || Used() + 2 > PacketBytes))
                Close();
            if (n == 1 && final) {
                Room(1, 1);
                Bytes.push_back(In);
            } else {
                const std::size_t room = Open ? PacketBytes - Answers : PacketBytes;
                const std::size_t k = std::min({n - (final ? 1 : 0), room, std::size_t{0x3F}});
                Room(1, k);
                Bytes.push_back(static_cast<std::uint8_t>(In | k));
                for (std::size_t i = 0; i < k; ++i)
                    Sinks.push_back({sink.What, sink.Message, sink.Byte + i});
                sink.Byte += k;
                n -= k;
                continue;
            }
            Sinks.push_back(sink);
            --n;
        }
    }
    void Finish() {
        if (Open) {
            Bytes.push_back(End); // the last packet may be short
            Open = false;
        }
    }
};

Ch341aAdapter::Ch341aAdapter(std::unique_ptr<UsbTransport> usb) : Usb(std::move(usb)) {}

Abilities Ch341aAdapter::Can() const {
    // A stream goes out whole: the bytes after a refused one are clocked out too.
    return {std::size_t{1} << 16, Rates[0], Rates[3], true, false, false};
}

bool Ch341aAdapter::SetClock(std::int32_t hz) {
    if (hz < Rates[0])
        return false;
    int bits = 0;
    while (bits < 3 && Rates[bits + 1] <= hz)
        ++bits;
    const std::uint8_t packet[] = {Stream, static_cast<std::uint8_t>(Set | bits), End};
    ++BulkWrites;
    if (Usb->Write(packet) != UsbStatus::Ok)
        return false;
    SpeedBits = bits;
    return true;
}

bool Ch341aAdapter::Run(Exchange& x) {
    x.Finish();
    ++BulkWrites;
    if (Usb->Write(x.Bytes) != UsbStatus::Ok)
        return false;
    x.Got.clear();
    std::vector<std::uint8_t> buffer;
    while (x.Got.size() < x.Sinks.size()) {
        buffer.resize(x.Sinks.size() - x.Got.size());
        std::size_t got = 0;
        ++BulkReads;
        if (Usb->Read(buffer, got) != UsbStatus::Ok || got == 0)
            return false;
        x.Got.insert(x.Got.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
    }
    return true;
}

Result Ch341aAdapter::Recover() {
    Exchange x;
    x.Read(1, true, {Exchange::Kind::Ignored, 0, 0});
    x.Condition(Stop);
    return Run(x) ? Result::Done : Result::PortLost;
}

TransferResult Ch341aAdapter::Attempt(std::span<const Message> messages,
                                      const TransferOptions& options) {
    using Kind = Exchange::Kind;
    TransferResult result;
    std::vector<std::size_t> reported(messages.size(), 0), delivered(messages.size(), 0);
    Exchange x;
    // Sends what is queued and takes in its answers: the first refusal is the result.
    const auto flush = [&]() -> bool {
        if (!Run(x))
            return false;
        for (std::size_t k = 0; k < x.Sinks.size(); ++k) {
            const Exchange::Sink& s = x.Sinks[k];
            const std::uint8_t b = x.Got[k];
            const bool refused = (b & 0x80) != 0;
            if (s.What == Kind::Address && refused && result.Ok())
                result = {Result::AddressNack, s.Message, 0};
            else if (s.What == Kind::Data && refused && result.Ok())
                result = {Result::DataNack, s.Message, s.Byte};
            else if (s.What == Kind::Read) {
                messages[s.Message].In[s.Byte] = b;
                delivered[s.Message] = s.Byte + 1;
            }
        }
        for (std::size_t i = 0; result.Ok() && options.Progress && i < messages.size(); ++i)
            for (const std::size_t n = messages[i].In.size();
                 reported[i] + 256 <= delivered[i] && reported[i] + 256 < n; reported[i] += 256)
                options.Progress(256);
        x = Exchange{};
        return true;
    };
    const auto lost = [&]() -> TransferResult {
        const std::size_t i = x.LastMessage;
        const Message& m = messages[i];
        return {Result::PortLost, i,
                m.Read ? delivered[i] : (m.Out.empty() ? 0 : m.Out.size() - 1)};
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        x.Condition(Start); // after the first message a repeated START
        x.Byte(m.AddressByte(), {Kind::Address, i, 0});
        if (!m.Read) {
            for (std::size_t k = 0; k < m.Out.size(); ++k)
                x.Byte(m.Out[k], {Kind::Data, i, k});
            continue;
        }
        const std::size_t n = m.In.size();
        for (std::size_t k = 0; k < n;) {
            const std::size_t chunk = std::min(n - k, ChunkBytes);
            const bool final = k + chunk == n;
            x.Read(chunk, final, {Kind::Read, i, k});
            k += chunk;
            if (final)
                break;
            if (!flush())
                return lost();
            // Inside the read, SCL low after an acknowledged byte: one more byte, answered with
            // a NACK, ends it.
            const bool stop = result.Ok() && options.Stop && options.Stop();
            if (!result.Ok() || stop) {
                x.Read(1, true, {result.Ok() ? Kind::Read : Kind::Ignored, i, k});
                x.Condition(Stop);
                if (!flush())
                    return lost();
                return result.Ok() ? TransferResult{Result::Stopped, i, k + 1} : result;
            }
        }
    }
    x.Condition(Stop);
    if (!flush())
        return lost();
    return result;
}

TransferResult Ch341aAdapter::Transfer(std::span<const Message> messages,
                                       const TransferOptions& options) {
    if (messages.empty()) {
        Exchange x;
        x.Condition(Stop);
        return Run(x) ? TransferResult{} : TransferResult{Result::PortLost, 0, 0};
    }
    const std::int64_t began = std::exchange(CycleBegan, -1);
    if (options.PollNs <= 0) {
        const TransferResult r = Attempt(messages, options);
        if (options.StartsWriteCycle && r.Ok())
            CycleBegan = NowNs();
        return r;
    }
    // Acknowledge polling. A 24xx in its write cycle ignores a whole transaction begun inside
    // it, so when every message goes to the polled address each attempt is the transfer itself
    // (one bulk write per page); otherwise the address alone is polled first, so that no other
    // message reaches a chip (the other segment of a 24xx1025) while the polled one is busy.
    const bool whole = std::all_of(messages.begin(), messages.end(), [&](const Message& m) {
        return m.Address == messages[0].Address;
    });
    const Message probe[] = {{messages[0].Address, false, {}, {}}};
    TransferOptions once = options;
    once.PollNs = 0;
    // Each attempt while the chip is busy costs a round trip and, when it is the whole
    // transfer, the bus time of all its bytes: a write cycle whose length is known is slept
    // through, to a little before its end (each time a little earlier while the chip answers
    // at once; the next cycle sleeps as long as the last one took).
    bool slept = false;
    if (began >= 0 && CycleNs > 0) {
        const std::int64_t wait = began + CycleNs - NowNs();
        slept = wait > 0;
        if (slept)
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    }
    std::int64_t firstRefusal = -1;
    for (;;) {
        const std::int64_t begun = NowNs();
        TransferResult r = whole ? Attempt(messages, once) : Attempt(probe, {});
        const bool refused = r.What == Result::AddressNack && r.Message == 0;
        if (!refused && began >= 0 && r.Ok())
            CycleNs = firstRefusal < 0 && slept ? CycleNs - CycleNs / 16 : begun - began;
        if (!refused && !whole && r.Ok())
            r = Attempt(messages, once);
        if (!refused && options.StartsWriteCycle && r.Ok())
            CycleBegan = NowNs();
        if (!refused)
            return r;
        // Only an attempt begun after the limit decides: the program may have been preempted
        // between the attempt before and the clock's reading.
        if (firstRefusal < 0)
            firstRefusal = NowNs();
        else if (begun - firstRefusal >= options.PollNs)
            return r;
    }
}

bool IsCh341aPortName(const std::string& name) {
    std::string n = name.substr(0, 7);
    for (char& c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n == "ch341a" || (n == "ch341a:" && name.size() > 7);
}

} // namespace bus
