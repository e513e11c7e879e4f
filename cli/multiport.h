#pragma once

// The terminal shared by the ports of one run: each port's lines, prefixed with its name, and a
// block of progress lines at the bottom, one per port, redrawn in place.

#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace cli {

// The columns a UTF-8 text takes: its characters.
std::size_t TextColumns(const std::string& text);

// `text` in at most `columns` columns (of UTF-8 characters): as it is when it fits, else its
// beginning and its end (the end longer: where device names differ) around "...".
std::string ShortenMiddle(const std::string& text, std::size_t columns);

// The prefix of a port's progress line: its name, shortened so that a progress line still has
// room beside it in a terminal of `width` columns.
std::string ProgressPrefix(const std::string& port, std::size_t width);

// The prefixes of the progress lines of `ports`, each as ProgressPrefix makes it, so long as no
// two read alike; else each name too long keeps the part where it differs from the others
// ("...by-id/usb-FTDI_FT232...", "...by-id/usb-Prolific_P..."): a user tells the lines apart.
std::vector<std::string> ProgressPrefixes(const std::vector<std::string>& ports, std::size_t width);

class SharedTerminal {
public:
    // `slots` progress lines are drawn on `err` when `progress` (a terminal) is set.
    SharedTerminal(std::ostream& out, std::ostream& err, bool progress, std::size_t slots);
    ~SharedTerminal();
    SharedTerminal(const SharedTerminal&) = delete;
    SharedTerminal& operator=(const SharedTerminal&) = delete;

    // A whole line for Out (`toErr` false) or Err, printed above the progress block.
    void Line(bool toErr, const std::string& text);
    // The progress line of `slot` now.
    void Progress(std::size_t slot, const std::string& text);

private:
    void Erase();
    void Draw();

    std::mutex Lock;
    std::ostream& Out;
    std::ostream& Err;
    bool Drawing;
    std::vector<std::string> Slots;
    bool Drawn = false;
};

// A stream whose every line goes to the shared terminal, after `prefix` ("sim:a: "); a line that
// is a JSON object goes as it is, since it names its port itself.
class PortLines : public std::ostream {
public:
    PortLines(SharedTerminal& terminal, bool toErr, std::string prefix);
    ~PortLines() override;

private:
    class Buffer : public std::stringbuf {
    public:
        Buffer(SharedTerminal& terminal, bool toErr, std::string prefix)
            : Terminal(terminal), ToErr(toErr), Prefix(std::move(prefix)) {}
        int sync() override;

    private:
        SharedTerminal& Terminal;
        bool ToErr;
        std::string Prefix;
    };
    Buffer Buf;
};

// The stream a port's progress line is drawn on: what it writes after a carriage return becomes
// the port's line in the progress block.
class PortProgress : public std::ostream {
public:
    PortProgress(SharedTerminal& terminal, std::size_t slot, std::string prefix);
    ~PortProgress() override;

private:
    class Buffer : public std::stringbuf {
    public:
        Buffer(SharedTerminal& terminal, std::size_t slot, std::string prefix)
            : Terminal(terminal), Slot(slot), Prefix(std::move(prefix)) {}
        int sync() override;

    private:
        SharedTerminal& Terminal;
        std::size_t Slot;
        std::string Prefix;
    };
    Buffer Buf;
};

} // namespace cli
