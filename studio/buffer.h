#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUndoStack>

#include <cstdint>
#include <optional>
#include <vector>

namespace studio {

// The bytes the studio edits, as long as the chosen chip: a model that knows nothing of
// drawing. Every edit is a command on its undo stack. A byte is "changed" while it differs from
// the origin, what the last file or chip read gave; the differences are the addresses that the
// last verify or compare found unequal, kept until the next one or a new origin.
class ByteBuffer : public QObject {
    Q_OBJECT

public:
    // A fresh buffer reads as an erased chip does.
    static constexpr std::uint8_t Blank = 0xFF;

    explicit ByteBuffer(qsizetype size = 0, QObject* parent = nullptr);

    qsizetype size() const { return Bytes.size(); }
    std::uint8_t at(qsizetype address) const { return static_cast<std::uint8_t>(Bytes[address]); }
    const QByteArray& bytes() const { return Bytes; }
    QByteArray mid(qsizetype address, qsizetype count) const { return Bytes.mid(address, count); }

    // What the last file or chip read gave.
    const QByteArray& origin() const { return Origin; }
    bool isChanged(qsizetype address) const { return Bytes[address] != Origin[address]; }
    bool hasChanges() const { return Bytes != Origin; }

    // New contents and a new origin, exactly `size()` bytes; the undo stack and the differences
    // are cleared. False (nothing changes) for any other length.
    bool load(const QByteArray& bytes);
    // The contents as they are become the origin (the chip now holds them).
    void markOrigin();

    // Another chip: a larger one adds erased bytes at the end; a smaller one only when every
    // byte that would be lost is erased. The reason, and nothing changed, otherwise. Edits from
    // before cannot be undone afterwards.
    std::optional<QString> resize(qsizetype size);

    // Edits, as commands. They are refused (false, nothing done) when they would reach past
    // the end.
    bool overwrite(qsizetype address, const QByteArray& bytes);
    bool fill(qsizetype address, qsizetype count, std::uint8_t value);

    QUndoStack* undoStack() { return &Undo; }

    // The differences of the last verify or compare, or those between the buffer and `other`
    // (compared over the shorter of the two; the rest of the longer one counts as different).
    void setDifferences(std::vector<qsizetype> addresses);
    void compareWith(const QByteArray& other);
    void clearDifferences() { setDifferences({}); }
    const std::vector<qsizetype>& differences() const { return Different; }
    bool isDifferent(qsizetype address) const;
    // The first difference after `address`, or before it; nothing when there is none.
    std::optional<qsizetype> nextDifference(qsizetype address) const;
    std::optional<qsizetype> previousDifference(qsizetype address) const;

    // Used by the commands: puts the bytes in place and tells the views.
    void place(qsizetype address, const QByteArray& bytes);

signals:
    // Bytes in [address, address + count) have new values.
    void bytesChanged(qsizetype address, qsizetype count);
    // Everything may be new, the size too.
    void reset();
    void differencesChanged();

private:
    QByteArray Bytes;
    QByteArray Origin;
    std::vector<qsizetype> Different; // ascending
    QUndoStack Undo;
};

} // namespace studio
