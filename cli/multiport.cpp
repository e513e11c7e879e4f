#include "multiport.h"

#include <algorithm>

namespace cli {

std::size_t TextColumns(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string ShortenMiddle(const std::string& text, std::size_t columns) {
    // Where each character begins, so that no cut falls inside one.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= columns)
        return text;
    const std::string dots = "...";
    if (columns <= dots.size())
        return dots.substr(0, columns);
    const std::size_t keep = columns - dots.size(), head = keep / 3, tail = keep - head;
    return text.substr(0, starts[head]) + dots + text.substr(starts[starts.size() - tail]);
}

namespace {

// The columns a port's name may take on its progress line: the line keeps 36 columns where the
// terminal has them (its phase, a short bar and the count); the name keeps at least 12.
std::size_t NameRoom(std::size_t width) {
    constexpr std::size_t progress = 36, shortest = 12;
    return width > progress + shortest + 2 ? width - progress - 2 : shortest;
}

// Where each UTF-8 character of `text` begins, and the text's end last.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

// `text` in at most `columns` columns around its character `at`: the characters before and
// after the window given as "...".
std::string WindowAround(const std::string& text, std::size_t at, std::size_t columns) {
    const auto starts = CharacterStarts(text);
    const std::size_t length = starts.size() - 1;
    const std::string dots = "...";
    if (length <= columns)
        return text;
    if (columns <= 2 * dots.size())
        return ShortenMiddle(text, columns);
    // A few characters before the difference, for its context, and the rest after it.
    std::size_t keep = columns - 2 * dots.size();
    std::size_t first = at > keep / 3 ? at - keep / 3 : 0;
    if (first == 0) // the beginning kept: no dots there
        return text.substr(0, starts[keep + dots.size()]) + dots;
    if (first + keep + dots.size() >= length) // the end kept
        return dots + text.substr(starts[length - keep - dots.size()]);
    return dots + text.substr(starts[first], starts[first + keep] - starts[first]) + dots;
}

// The characters `a` and `b` have in common at their beginning.
std::size_t CommonStart(const std::string& a, const std::string& b) {
    const auto starts = CharacterStarts(a);
    std::size_t n = 0;
    while (n + 1 < starts.size() && starts[n + 1] <= b.size() &&
           a.compare(starts[n], starts[n + 1] - starts[n], b, starts[n],
                     starts[n + 1] - starts[n]) == 0)
        ++n;
    return n;
}

} // namespace

std::string ProgressPrefix(const std::string& port, std::size_t width) {
    return ShortenMiddle(port, NameRoom(width)) + ": ";
}

std::vector<std::string> ProgressPrefixes(const std::vector<std::string>& ports,
                                          std::size_t width) {
    std::vector<std::string> prefixes;
    for (const auto& port : ports)
        prefixes.push_back(ProgressPrefix(port, width));
    bool alike = false;
    for (std::size_t i = 0; i < ports.size(); ++i)
        for (std::size_t j = i + 1; j < ports.size(); ++j)
            alike = alike || (prefixes[i] == prefixes[j] && ports[i] != ports[j]);
    if (!alike)
        return prefixes;
    // Each name around the first character where it differs from the name most like it: two
    // names that differ at one place keep that place, at the same position in both.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::size_t at = 0;
        for (std::size_t j = 0; j < ports.size(); ++j)
            if (j != i && ports[j] != ports[i])
                at = std::max(at, CommonStart(ports[i], ports[j]));
        prefixes[i] = WindowAround(ports[i], at, NameRoom(width)) + ": ";
    }
    return prefixes;
}

SharedTerminal::SharedTerminal(std::ostream& out, std::ostream& err, bool progress,
                               std::size_t slots)
    : Out(out), Err(err), Drawing(progress), Slots(slots) {}

SharedTerminal::~SharedTerminal() {
    std::lock_guard guard(Lock);
    // The results are the last thing on screen, not the progress block under them.
    Erase();
    Err << std::flush;
}

void SharedTerminal::Erase() {
    if (!Drawing || !Drawn)
        return;
    // Up to the block's first line, and clear from there to the end of the screen.
    Err << "\x1b[" << Slots.size() << "F\x1b[J";
    Drawn = false;
}

void SharedTerminal::Draw() {
    if (!Drawing)
        return;
    for (const auto& line : Slots)
        Err << line << "\x1b[K\n";
    Err << std::flush;
    Drawn = true;
}

void SharedTerminal::Line(bool toErr, const std::string& text) {
    std::lock_guard guard(Lock);
    Erase();
    (toErr ? Err : Out) << text << '\n' << std::flush;
    Draw();
}

void SharedTerminal::Progress(std::size_t slot, const std::string& text) {
    std::lock_guard guard(Lock);
    if (!Drawing || slot >= Slots.size() || Slots[slot] == text)
        return;
    Erase();
    Slots[slot] = text;
    Draw();
}

PortLines::PortLines(SharedTerminal& terminal, bool toErr, std::string prefix)
    : std::ostream(&Buf), Buf(terminal, toErr, std::move(prefix)) {}

PortLines::~PortLines() {
    Buf.pubsync();
}

int PortLines::Buffer::sync() {
    std::string text = str();
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = text.substr(from, end - from);
        // The program's name stays first on an error line: "programator-cli: PORT: error: ...".
        constexpr std::string_view program = "programator-cli: ";
        Terminal.Line(ToErr, line.starts_with("{") ? line
                             : line.starts_with(program)
                                 ? std::string(program) + Prefix + line.substr(program.size())
                                 : Prefix + line);
    }
    str(text.substr(from));
    return 0;
}

PortProgress::PortProgress(SharedTerminal& terminal, std::size_t slot, std::string prefix)
    : std::ostream(&Buf), Buf(terminal, slot, std::move(prefix)) {}

PortProgress::~PortProgress() {
    Buf.pubsync();
}

int PortProgress::Buffer::sync() {
    std::string text = str();
    // The line as it stands: what follows the last carriage return or line feed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::size_t start = text.find_last_of("\r\n");
    const std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (!line.empty())
        Terminal.Progress(Slot, Prefix + line);
    str("");
    return 0;
}

} // namespace cli
