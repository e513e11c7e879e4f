/*
 * Holds a chip-sized byte image and makes edits to it undoable. An edit checks its range and
 * pushes a command; the push runs redo, which has place write the bytes and signal the views, and
 * undo puts the old bytes back the same way. Loading and resizing bypass the commands and clear
 * the stack, whose entries belong to the former contents. Differing addresses are kept sorted and
 * within the buffer, as the binary searches need.
 */
#include "studio/buffer.h"

#include "studio/text.h"

#include <QCoreApplication>
#include <QUndoCommand>

#include <algorithm>

namespace studio {

namespace {

// Bytes put in place at an address; typing on at the next byte (or again on the same one, as
// the second hex digit does) joins the last command, so that one undo takes back a word typed.
class OverwriteCommand : public QUndoCommand {
public:
    static constexpr int Id = 1;

    OverwriteCommand(ByteBuffer& buffer, qsizetype address, QByteArray bytes, bool typing,
                     const QString& text)
        : QUndoCommand(text), Buffer(buffer), Address(address), After(std::move(bytes)),
          Before(buffer.mid(address, After.size())), Typing(typing) {}

    void redo() override { Buffer.place(Address, After); }
    void undo() override { Buffer.place(Address, Before); }
    // With -1 QUndoStack never merges, so a fill or a longer overwrite stays its own undo step.
    int id() const override { return Typing ? Id : -1; }

    bool mergeWith(const QUndoCommand* other) override {
        const auto* next = static_cast<const OverwriteCommand*>(other);
        const qsizetype end = Address + After.size();
        // One byte at 10 gives an end of 11, so typing at 10 or 11 joins while 12 starts a new
        // step.
        if (next->Address < Address || next->Address > end)
            return false;
        // The command after covers [next->Address, next->Address + size); keep the earliest
        // Before of each byte.
        const qsizetype offset = next->Address - Address;
        const qsizetype newEnd = std::max(end, next->Address + next->After.size());
        QByteArray after = After;
        QByteArray before = Before;
        after.resize(newEnd - Address);
        before.resize(newEnd - Address);
        for (qsizetype i = 0; i < next->After.size(); ++i) {
            after[offset + i] = next->After[i];
            // After still has its old length here; only the copies grew. Typing at 10 then 11
            // gives offset 1, past the old size of 1, so the new Before is taken; retyping 10
            // gives offset 0 and the earlier one stays.
            if (offset + i >= After.size())
                before[offset + i] = next->Before[i];
        }
        After = after;
        Before = before;
        return true;
    }

private:
    ByteBuffer& Buffer;
    qsizetype Address;
    // Members are initialised in this order, and Before takes its length from After, so After must
    // come first.
    QByteArray After;
    QByteArray Before;
    bool Typing;
};

} // namespace

ByteBuffer::ByteBuffer(qsizetype size, QObject* parent)
    : QObject(parent), Bytes(size, static_cast<char>(Blank)), Origin(Bytes) {}

bool ByteBuffer::load(const QByteArray& bytes) {
    if (bytes.size() != Bytes.size())
        return false;
    Undo.clear();
    Bytes = bytes;
    Origin = bytes;
    Different.clear();
    emit reset();
    emit differencesChanged();
    return true;
}

void ByteBuffer::markOrigin() {
    Origin = Bytes;
    // No byte moves, but isChanged may now answer differently at any address, so the whole range
    // is signalled.
    emit bytesChanged(0, Bytes.size());
}

std::optional<QString> ByteBuffer::resize(qsizetype size) {
    if (size < Bytes.size()) {
        const auto lost = std::find_if(Bytes.cbegin() + size, Bytes.cend(),
                                       [](char c) { return c != static_cast<char>(Blank); });
        if (lost != Bytes.cend())
            return QCoreApplication::translate(
                       "studio::ByteBuffer",
                       "The buffer holds data at %1, past the end of the chosen chip (%2 bytes). "
                       "Fill that part with FF first, or choose a larger chip.")
                .arg(AddressText(lost - Bytes.cbegin()))
                .arg(size);
    }
    Undo.clear();
    Bytes.resize(size, static_cast<char>(Blank));
    // isChanged indexes Origin with the buffer's addresses, so both must keep one length.
    Origin.resize(size, static_cast<char>(Blank));
    Different.erase(std::lower_bound(Different.begin(), Different.end(), size), Different.end());
    emit reset();
    emit differencesChanged();
    return std::nullopt;
}

bool ByteBuffer::overwrite(qsizetype address, const QByteArray& bytes) {
    if (address < 0 || bytes.isEmpty() || address + bytes.size() > Bytes.size())
        return false;
    const bool typing = bytes.size() == 1;
    Undo.push(new OverwriteCommand(*this, address, bytes, typing,
                                   QCoreApplication::translate("studio::ByteBuffer", "Typing")));
    return true;
}

bool ByteBuffer::fill(qsizetype address, qsizetype count, std::uint8_t value) {
    if (address < 0 || count <= 0 || address + count > Bytes.size())
        return false;
    Undo.push(new OverwriteCommand(*this, address, QByteArray(count, static_cast<char>(value)),
                                   false,
                                   QCoreApplication::translate("studio::ByteBuffer", "Fill")));
    return true;
}

// The range is not checked here: overwrite and fill check it before they push.
void ByteBuffer::place(qsizetype address, const QByteArray& bytes) {
    std::copy(bytes.cbegin(), bytes.cend(), Bytes.begin() + address);
    emit bytesChanged(address, bytes.size());
}

void ByteBuffer::setDifferences(std::vector<qsizetype> addresses) {
    // unique drops only neighbouring repeats and lower_bound needs order, so the sort comes first:
    // {5, 3, 3, -1} with size 5 ends as {3}.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    addresses.erase(std::lower_bound(addresses.begin(), addresses.end(), Bytes.size()),
                    addresses.end());
    addresses.erase(addresses.begin(), std::lower_bound(addresses.begin(), addresses.end(), 0));
    Different = std::move(addresses);
    emit differencesChanged();
}

void ByteBuffer::compareWith(const QByteArray& other) {
    std::vector<qsizetype> found;
    for (qsizetype i = 0; i < Bytes.size(); ++i)
        if (i >= other.size() || Bytes[i] != other[i])
            found.push_back(i);
    setDifferences(std::move(found));
}

bool ByteBuffer::isDifferent(qsizetype address) const {
    return std::binary_search(Different.begin(), Different.end(), address);
}

std::optional<qsizetype> ByteBuffer::nextDifference(qsizetype address) const {
    // Strictly after: with {3, 8}, 3 gives 8 and 8 gives nothing. The address need not be a
    // difference itself.
    const auto next = std::upper_bound(Different.begin(), Different.end(), address);
    if (next == Different.end())
        return std::nullopt;
    return *next;
}

std::optional<qsizetype> ByteBuffer::previousDifference(qsizetype address) const {
    // This lands on the address itself or the next difference above it, so the entry before is the
    // answer: with {3, 8}, 8 gives 3.
    const auto at = std::lower_bound(Different.begin(), Different.end(), address);
    if (at == Different.begin())
        return std::nullopt;
    return *(at - 1);
}

} // namespace studio
