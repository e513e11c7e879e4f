/*
 * Gives each chip on a production line its checksum, serial number and log line. A serial number
 * is taken from a counter file or from a sequence in memory, laid out as bytes and put into the
 * image; once the chip is finished with, the caller settles the number with Done or Release.
 * Changes to the counter file go through one routine that locks, reads, edits, compacts and
 * rewrites it. The log is appended to under a lock of its own, and the repeat loop and the port
 * threads reach the chip work only through the callbacks handed to them. Functions that return an
 * optional string give the reason for a failure, and nothing on success.
 */
#include "production.h"

#include "image/image_files.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

namespace chip {

namespace {

// Entry n is what eight shift steps make of the byte n, so that Crc32 can take a whole byte at a
// time. For n = 128, seven shifts bring the bit down to 1 and the eighth gives 0xEDB88320.
std::array<std::uint32_t, 256> CrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Overflow is not checked: 10^19 is the last power that fits in 64 bits. LargestSerial's BCD case
// asks for 18 digits at the most.
std::uint64_t PowerOfTen(int digits) {
    std::uint64_t p = 1;
    for (int i = 0; i < digits; ++i)
        p *= 10;
    return p;
}

} // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t previous) {
    // Built on the first call; the language makes this initialization happen once even when
    // several port threads arrive together.
    static const auto table = CrcTable();
    // Inverting `previous` undoes the inversion at the end of the call before, so a CRC taken in
    // pieces equals one taken in a single run. The default 0 becomes the all-ones start, and empty
    // data gives `previous` back.
    std::uint32_t c = ~previous;
    for (std::uint8_t b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::string CrcText(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", crc);
    return text;
}

// For "0x7FF0:8:ascii" and 32768 bytes, the first colon splits off the address 32752, the second
// splits "8" from "ascii", and 32752 + 8 = 32760 still fits. The field is untouched when the
// address or length is refused, but an unknown format is found only after both have been stored.
std::optional<std::string> ParseSerialField(std::string_view text, std::uint32_t capacity,
                                            SerialField& field) {
    const std::string whole = "--serial '" + std::string(text) + "'";
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos)
        return whole + " is not ADDR:LEN[:FORMAT] (0x10:4, 0x7FF0:8:ascii)";
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(':');
    const auto address = platform::ParseNumber(text.substr(0, first));
    // Without a second colon `second` is npos, and substr then takes all of the rest as the
    // length.
    const auto length = platform::ParseNumber(rest.substr(0, second));
    if (!address)
        return whole + ": the address '" + std::string(text.substr(0, first)) + "' is not a number";
    if (!length || *length < 1 || *length > 8)
        return whole + ": the length '" + std::string(rest.substr(0, second)) +
               "' is not a number of bytes from 1 to 8";
    // The address is compared alone first, so that a huge one is refused before the sum could wrap
    // round.
    if (*address >= capacity || *address + *length > capacity)
        return whole + ": " + std::to_string(*length) + " bytes from " + std::to_string(*address) +
               " run past the chip's end (" + std::to_string(capacity) + " bytes)";
    field.Address = static_cast<std::uint32_t>(*address);
    field.Length = static_cast<int>(*length);
    field.Format = SerialFormat::BigEndian;
    if (second != std::string_view::npos) {
        const std::string_view format = rest.substr(second + 1);
        if (format == "be" || format == "big-endian")
            field.Format = SerialFormat::BigEndian;
        else if (format == "le" || format == "little-endian")
            field.Format = SerialFormat::LittleEndian;
        else if (format == "bcd")
            field.Format = SerialFormat::Bcd;
        else if (format == "ascii")
            field.Format = SerialFormat::Ascii;
        else
            return whole + ": the format '" + std::string(format) +
                   "' is none of be, le, bcd and ascii";
    }
    return std::nullopt;
}

// Four bytes hold up to 99999999 as BCD and 9999 as ASCII; two binary bytes hold up to 65535.
std::uint64_t LargestSerial(const SerialField& field) {
    switch (field.Format) {
    case SerialFormat::Bcd:
        // Ten BCD bytes are twenty digits, more than 64 bits can count, so the limit is then that
        // of the number's own type.
        return field.Length >= 10 ? ~std::uint64_t{0} : PowerOfTen(2 * field.Length) - 1;
    case SerialFormat::Ascii:
        return PowerOfTen(field.Length) - 1;
    default:
        // Eight bytes are a case of their own because shifting a 64-bit value by 64 is undefined.
        return field.Length >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * field.Length)) - 1;
    }
}

std::optional<std::vector<std::uint8_t>> EncodeSerial(const SerialField& field,
                                                      std::uint64_t number) {
    // The length is tested before LargestSerial is called, which relies on it for its shift and
    // its powers of ten.
    if (field.Length < 1 || field.Length > 8 || number > LargestSerial(field))
        return std::nullopt;
    const auto n = static_cast<std::size_t>(field.Length);
    std::vector<std::uint8_t> out(n);
    std::uint64_t rest = number;
    for (std::size_t i = 0; i < n; ++i) {
        // From the last byte back to the first: the least significant part first.
        std::uint8_t& b = out[n - 1 - i];
        switch (field.Format) {
        case SerialFormat::Bcd:
            // Two digits go into each byte, the tens in the high half: 1234 in two bytes gives
            // 0x34, then 12 is left and gives 0x12. Once `rest` is 0 the remaining bytes become
            // zero padding.
            b = static_cast<std::uint8_t>((rest / 10 % 10) << 4 | rest % 10);
            rest /= 100;
            break;
        case SerialFormat::Ascii:
            // One character a digit: 42 in four bytes comes out as "0042".
            b = static_cast<std::uint8_t>('0' + rest % 10);
            rest /= 10;
            break;
        default:
            b = static_cast<std::uint8_t>(rest);
            rest >>= 8;
            break;
        }
    }
    // The loop has laid the bytes out most significant first: 1000 in four bytes is 00 00 03 E8,
    // turned here into E8 03 00 00.
    if (field.Format == SerialFormat::LittleEndian)
        std::reverse(out.begin(), out.end());
    return out;
}

namespace {
// A path as the UTF-8 text the platform's functions take.
std::string Utf8(const std::filesystem::path& path) {
    // u8string gives char8_t elements in C++20, so the bytes are copied one by one into a plain
    // string.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}
} // namespace

// The counter file's contents while a change is made. A number below Next that is not in InUse
// counts as used, which is why finished numbers need a place in DoneAbove only from Next upwards.
struct SerialCounter::State {
    std::uint64_t Next = 0;
    std::vector<std::uint64_t> InUse, DoneAbove;
};

namespace {

bool Has(const std::vector<std::uint64_t>& list, std::uint64_t n) {
    return std::find(list.begin(), list.end(), n) != list.end();
}

// Fills `next` and appends to the two lists. After a failure they may be partly filled, so callers
// drop them and pass the reason on.
std::optional<std::string> ReadState(const std::filesystem::path& path, std::uint64_t& next,
                                     std::vector<std::uint64_t>& inUse,
                                     std::vector<std::uint64_t>& done) {
    // The folder's words say what the file must hold; anything else that is no regular file
    // says what it is.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return "the counter file " + Quoted(path) +
               " is a folder, not a file: name the file that holds the next serial number";
    if (auto what = NotARegularFile(path))
        return "the counter file " + Quoted(path) + " " + *what + ", not a file";
    // Read so that nothing waits: a FIFO put in its place since the look is refused too.
    std::string text;
    // Asked separately so that a missing file gets the advice to create it rather than a bare read
    // error.
    if (!std::filesystem::exists(path, ec))
        return "the counter file " + Quoted(path) +
               " cannot be read: create it with the first serial number in it";
    if (auto reason = platform::ReadRegularFile(Utf8(path), text))
        return "the counter file " + Quoted(path) + " cannot be read: " + *reason;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        // A file saved with CRLF line ends leaves a '\r' here; without this it would stick to the
        // number, and a blank line would not count as empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            const auto n = platform::ParseNumber(line);
            if (!n)
                return Quoted(path) + ", line 1: '" + line + "' is not the next serial number";
            next = *n;
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        // Without a space, npos + 1 would wrap to 0 and the whole line would be parsed as the
        // number.
        const auto n = space == std::string::npos ? std::nullopt
                                                  : platform::ParseNumber(line.substr(space + 1));
        if (!n || (word != "in-use" && word != "done"))
            return Quoted(path) + ", line " + std::to_string(lineNumber) + ": '" + line +
                   "' is neither \"in-use N\" nor \"done N\"";
        (word == "done" ? done : inUse).push_back(*n);
    }
    // Still true only when the file had no line at all.
    if (first)
        return Quoted(path) + " is empty: it holds the next serial number";
    return std::nullopt;
}

constexpr std::uint64_t Largest = ~std::uint64_t{0};

// The first number from `from` on that is neither in work nor done; nothing when every one up to
// the largest is.
std::optional<std::uint64_t> FirstFree(std::uint64_t from, const std::vector<std::uint64_t>& inUse,
                                       const std::vector<std::uint64_t>& done) {
    // The loop has no end condition because no 64-bit value is above Largest; the test inside
    // stops it before ++n would wrap to 0. From 1000, with 1000 in use and 1001 done, it returns
    // 1002.
    for (std::uint64_t n = from;; ++n) {
        if (!Has(inUse, n) && !Has(done, n))
            return n;
        if (n == Largest)
            return std::nullopt;
    }
}

std::string NoneLeft(const std::filesystem::path& path) {
    return "the counter file " + Quoted(path) +
           " has no serial number left: " + std::to_string(Largest) +
           ", the largest, was handed out";
}

} // namespace

std::optional<std::string> SerialCounter::Change(const std::function<bool(State&)>& change) {
    // Held until the function returns, so that reading, changing and replacing the file are one
    // step to everyone else who takes this lock. Reading before locking could hand the same number
    // to two chips.
    FileLock lock(Path);
    if (lock.Problem())
        return "the counter file " + Quoted(Path) + " cannot be locked: " + *lock.Problem();
    State s;
    if (auto problem = ReadState(Path, s.Next, s.InUse, s.DoneAbove))
        return problem;
    if (!change(s))
        return std::nullopt; // nothing to change: the file stays as it was, byte for byte
    // Compacted: the first line moves past every number that is done or in work, so that it is
    // the number the next chip gets, and "done" lines stay only above it. A number in work below
    // it (a chip being programmed, or one a killed program left) keeps its "in-use" line. At the
    // largest number the first line stops, and its own line says that it is used.
    s.Next = FirstFree(s.Next, s.InUse, s.DoneAbove).value_or(Largest);
    // Has to follow the move of Next, which decides what is dropped. With Next 1000, 1000 in use,
    // and 1001 and 1003 done, Next becomes 1002 and the file reads "1002", "in-use 1000", "done
    // 1003".
    std::erase_if(s.DoneAbove, [&](std::uint64_t n) { return n < s.Next; });
    std::sort(s.InUse.begin(), s.InUse.end());
    std::sort(s.DoneAbove.begin(), s.DoneAbove.end());
    std::string text = std::to_string(s.Next) + "\n";
    for (auto n : s.InUse)
        text += "in-use " + std::to_string(n) + "\n";
    for (auto n : s.DoneAbove)
        text += "done " + std::to_string(n) + "\n";
    OutputFile file;
    if (auto problem = file.Create(Path))
        return problem;
    return file.Commit({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> SerialCounter::Take(std::uint64_t& number, std::uint64_t largest) {
    // Change returns nothing both when it wrote the file and when the callback declined, so a
    // refusal travels out through this variable.
    std::optional<std::string> refused;
    auto problem = Change([&](State& s) {
        const auto free = FirstFree(s.Next, s.InUse, s.DoneAbove);
        if (!free)
            refused = NoneLeft(Path);
        else if (*free > largest)
            refused = "serial number " + std::to_string(*free) + " is larger than " +
                      std::to_string(largest);
        // Set on a refusal as well, so that the caller can name the number that was too large. It
        // stays as it was when the file could not be locked or read.
        number = free.value_or(Largest);
        if (refused)
            return false;
        // Marking the number is enough: Change then moves the first line past it, so taking 1000
        // leaves "1001" and "in-use 1000".
        s.InUse.push_back(number);
        return true;
    });
    return problem ? problem : refused;
}

// Takes no lock and marks nothing, so the answer is only a forecast: another program may take the
// number before this one does.
std::optional<std::string> SerialCounter::Peek(std::optional<std::uint64_t>& number) const {
    State s;
    if (auto problem = ReadState(Path, s.Next, s.InUse, s.DoneAbove))
        return problem;
    number = FirstFree(s.Next, s.InUse, s.DoneAbove);
    return std::nullopt;
}

std::optional<std::string> SerialCounter::Done(std::uint64_t number) {
    return Change([&](State& s) {
        std::erase(s.InUse, number);
        // Below the first line a number counts as used once its "in-use" line is gone. A "done"
        // line is needed from the first line up, as for the largest number, where the first line
        // cannot move past it.
        if (number >= s.Next && !Has(s.DoneAbove, number))
            s.DoneAbove.push_back(number);
        return true;
    });
}

std::optional<std::string> SerialCounter::Release(std::uint64_t number) {
    return Change([&](State& s) {
        // A number that is not in use stays as it is, so releasing it twice, or after Done, does
        // not bring a used number back.
        if (!Has(s.InUse, number))
            return true;
        std::erase(s.InUse, number);
        // Given back below the first line: every number between it and the first line is done or
        // in work (the first line only ever passed those), so the done ones are written out again
        // and the first line comes back to the number given back. Only a few chips verify while
        // one is programmed; a first line moved far on by hand meanwhile keeps the number as a
        // gap rather than gaining a line for each number it skipped.
        constexpr std::uint64_t FewChips = 1000;
        // The first comparison keeps the unsigned subtraction from wrapping. With the first line
        // at 1003 and 1000 and 1002 in use, releasing 1000 writes 1001 out as done, leaves 1002 in
        // use and sets the first line back to 1000.
        if (number < s.Next && s.Next - number <= FewChips) {
            for (std::uint64_t n = number + 1; n < s.Next; ++n)
                if (!Has(s.InUse, n))
                    s.DoneAbove.push_back(n);
            s.Next = number;
        }
        return true;
    });
}

// Gives the first line as it stands, without the lock and without looking at the lines below it;
// Peek is the one that skips numbers in use or done.
std::optional<std::uint64_t> SerialCounter::Next() const {
    std::string text;
    if (platform::ReadRegularFile(Utf8(Path), text))
        return std::nullopt;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return platform::ParseNumber(line);
}

// The caller must already hold Lock: the mutex is not recursive, so locking it again here would be
// an error.
std::optional<std::uint64_t> SerialSequence::Free() const {
    return FirstFree(Next, InUse, DoneAbove);
}

std::optional<std::uint64_t> SerialSequence::Take(std::uint64_t largest) {
    std::lock_guard guard(Lock);
    const auto number = Free();
    if (!number || *number > largest)
        return std::nullopt;
    // Next stays where it is; the entry in InUse alone keeps the number from being handed out
    // again until Done or Release.
    InUse.push_back(*number);
    return number;
}

std::optional<std::uint64_t> SerialSequence::Peek() {
    std::lock_guard guard(Lock);
    return Free();
}

void SerialSequence::Done(std::uint64_t number) {
    std::lock_guard guard(Lock);
    std::erase(InUse, number);
    if (number >= Next && !Has(DoneAbove, number))
        DoneAbove.push_back(number);
    // Moves Next over finished numbers so that the list stays short. With Next 5, and 5 and 6 in
    // use, Done(6) only notes the 6; Done(5) then takes Next to 7 and empties the list. At Largest
    // it stops before ++Next wraps, and the entry that stays makes Free find nothing.
    while (Has(DoneAbove, Next) && Next != Largest) {
        std::erase(DoneAbove, Next);
        ++Next;
    }
}

void SerialSequence::Release(std::uint64_t number) {
    std::lock_guard guard(Lock);
    // Next passes only numbers that are done, so it is still at or below this one, and Free finds
    // the number again without Next being set back.
    std::erase(InUse, number);
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#ifdef _WIN32
    // Both variants fill the caller's own struct instead of the shared one gmtime uses, since port
    // threads may format times at once. Their arguments come in opposite order.
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {
// A field as CSV has it: quoted when it holds a comma, a quote or a line break.
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    // A quote inside is doubled, as CSV readers expect: 5" chip becomes "5"" chip".
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
} // namespace

// The columns must match the order in which Line writes them. Check and Append compare this text
// with a log's first line, so a changed header would make existing logs unrecognized.
const char* CsvLog::Header() {
    return "time,port,chip,command,serial,crc32,result,seconds,serial_used\n";
}

const char* CsvLog::FirstHeader() {
    return "time,port,chip,command,serial,crc32,result,seconds\n";
}

std::string CsvLog::Line(const LogEntry& e, bool serialUsed) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", e.Seconds);
    // A missing serial number or CRC leaves its field empty but keeps its comma, so that later
    // columns do not shift.
    std::string line =
        IsoTime(e.Time) + "," + Field(e.Port) + "," + Field(e.Chip) + "," + Field(e.Command) + "," +
        (e.Serial ? std::to_string(*e.Serial) : std::string()) + "," +
        (e.Crc ? CrcText(*e.Crc) : std::string()) + "," + Field(e.Result) + "," + seconds;
    // `serialUsed` says whether the log has the ninth column at all, while the entry's SerialUsed
    // is the value in it, empty when there is no serial number.
    if (serialUsed)
        line += "," + (e.SerialUsed ? std::string(*e.SerialUsed ? "true" : "false") : "");
    return line + "\n";
}

namespace {
// The log's first line, without its line break; "" for an empty or missing file.
std::string FirstLineOf(const std::filesystem::path& path) {
    // Read so that nothing waits: what is no regular file reads as nothing.
    std::string text;
    // A failed read may have left part of the text behind, so it is cleared.
    if (platform::ReadRegularFile(Utf8(path), text))
        text.clear();
    std::istringstream in(text);
    std::string first;
    std::getline(in, first);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    // The break that getline removed is put back as a single "\n", so the result compares directly
    // with the header texts, whichever line ends the file has.
    return first + (first.empty() ? "" : "\n");
}
} // namespace

std::optional<std::string> CsvLog::Append(const LogEntry& entry) {
    // Taken before the file is looked at: two ports that both found it empty would otherwise each
    // write a header.
    FileLock lock(Path);
    if (lock.Problem())
        return "the log " + Quoted(Path) + " cannot be locked: " + *lock.Problem();
    if (auto what = NotARegularFile(Path))
        return "the log " + Quoted(Path) + " " + *what + ", not a file";
    std::error_code ec;
    // An empty file counts as new, since Check creates the log without a header.
    const bool fresh =
        !std::filesystem::exists(Path, ec) || std::filesystem::file_size(Path, ec) == 0;
    // Rows must have as many columns as the header above them, so a log with the eight-column
    // header gets lines without the last field.
    const bool old = !fresh && FirstLineOf(Path) == FirstHeader();
    // One write of the whole line, by an open that never waits (a FIFO, a device is refused).
    if (auto reason = platform::AppendToRegularFile(
            Utf8(Path), (fresh ? std::string(Header()) : std::string()) + Line(entry, !old)))
        return "the log " + Quoted(Path) + " cannot be written: " + *reason;
    return std::nullopt;
}

std::optional<std::string> CsvLog::Check() const {
    std::error_code ec;
    const std::string name = "the log " + Quoted(Path);
    if (auto what = NotARegularFile(Path))
        return name + " " + *what + ", not a file";
    // A bare file name has no parent path; its folder is then the current one.
    const std::filesystem::path folder = Path.has_parent_path() ? Path.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, ec))
        return name + " cannot be written: there is no folder " + Quoted(folder);
    // A file its owner made read-only, or one that is not a log of ours, takes no line: the
    // line would be appended to whatever it holds.
    const std::filesystem::file_status status = std::filesystem::status(Path, ec);
    if (!ec && std::filesystem::is_regular_file(status)) {
        if ((status.permissions() & std::filesystem::perms::owner_write) ==
            std::filesystem::perms::none)
            return name + " is write-protected (read-only for its owner): make it writable or "
                          "name another log";
        // On an error file_size returns the largest value, which would pass for a filled file,
        // hence the look at `ec` afterwards. An empty file is accepted, as its header comes with
        // the first line.
        if (std::filesystem::file_size(Path, ec) > 0 && !ec) {
            const std::string first = FirstLineOf(Path);
            if (first != Header() && first != FirstHeader())
                return name + " is not a log of this program (its first line is not the header " +
                       std::string(Header(), std::strlen(Header()) - 1) +
                       "): name a new file or one of its logs";
        }
    }
    FileLock lock(Path);
    if (lock.Problem())
        return name + " cannot be locked: " + *lock.Problem();
    // Appending nothing tries the real open for writing and leaves existing contents as they are.
    if (auto reason = platform::AppendToRegularFile(Utf8(Path), ""))
        return name + " cannot be written: " + *reason;
    return std::nullopt;
}

// Each round has three phases: wait for a chip, program it, wait for its removal. Present, Pause
// and Program must be set, because calling an empty std::function throws; StopRequested and
// Waiting may be left empty.
RepeatSummary RunRepeat(const RepeatHooks& hooks) {
    RepeatSummary summary;
    auto stopping = [&] { return hooks.StopRequested && hooks.StopRequested(); };
    for (;;) {
        if (hooks.Waiting)
            hooks.Waiting(true);
        bool going = true;
        // The stop is asked for before each probe, and a chip already in the socket is programmed
        // without a pause.
        while (going && !stopping() && !hooks.Present())
            going = hooks.Pause();
        // The loop above also ends on a stop or a refused pause, when there may be no chip, so
        // Program must not run.
        if (!going || stopping())
            return summary;
        const ChipResult result = hooks.Program();
        // Counted before the stop is looked at, so that the last chip is in the summary too.
        ++(result.Ok ? summary.Programmed : summary.Failed);
        if (result.Stop || stopping())
            return summary;
        if (hooks.Waiting)
            hooks.Waiting(false);
        // Without this wait the chip just programmed would answer the next probe and be programmed
        // again.
        while (going && !stopping() && hooks.Present())
            going = hooks.Pause();
        if (!going || stopping())
            return summary;
    }
}

// Works byte by byte and relies on the segments being in address order with gaps between them,
// which it also keeps.
void PutBytes(Image& image, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // End is one past a segment's last byte. The test is >= so that a segment ending exactly
        // at `at` is found too and can grow by this byte.
        auto it = std::find_if(image.begin(), image.end(),
                               [at](const Segment& s) { return s.End() >= at; });
        if (it != image.end() && it->Address <= at && at < it->End()) {
            it->Bytes[at - it->Address] = bytes[i];
            continue;
        }
        if (it != image.end() && it->End() == at) {
            it->Bytes.push_back(bytes[i]); // just after this segment
        } else if (it != image.end() && it->Address == at + 1) {
            it->Bytes.insert(it->Bytes.begin(), bytes[i]); // just before it
            it->Address = at;
        } else {
            // Goes in before the first segment that lies further on, which keeps the order. The
            // returned position replaces `it`, as the join below needs the new segment.
            it = image.insert(it, Segment{at, {bytes[i]}});
        }
        // Joined with the next segment where they now touch.
        const auto next = it + 1;
        // With segments 0 to 3 and 5 to 7, a byte at 4 makes the first end at 5, where the next
        // begins, and they become one. The segment before needs no test: had it ended at `at`, the
        // search would have chosen it.
        if (next != image.end() && it->End() == next->Address) {
            it->Bytes.insert(it->Bytes.end(), next->Bytes.begin(), next->Bytes.end());
            image.erase(next);
        }
    }
}

// `work` is called from several threads at once, so whatever it shares between ports needs its own
// locking. An exception that leaves it on such a thread ends the program.
std::vector<int> RunOnEachPort(const std::vector<std::string>& ports,
                               const std::function<int(std::size_t index)>& work) {
    // Sized beforehand so that each thread writes only its own element and the vector never moves
    // under them.
    std::vector<int> codes(ports.size(), 0);
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    // The index is captured by value because the loop goes on changing it; the references stay
    // valid because the threads are joined before the function returns.
    for (std::size_t i = 0; i < ports.size(); ++i)
        threads.emplace_back([&codes, &work, i] { codes[i] = work(i); });
    // Waits for the slowest port. The codes are complete only then, and destroying a thread that
    // was not joined would end the program.
    for (auto& t : threads)
        t.join();
    return codes;
}

} // namespace chip
