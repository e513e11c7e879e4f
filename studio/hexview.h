#pragma once

#include <QAbstractScrollArea>

#include <cstdint>

namespace studio {

class ByteBuffer;

// The buffer as a hex editor shows it: the address, sixteen bytes in hexadecimal, and the same
// bytes as text. Typing overwrites: hexadecimal digits in the hex column, printable characters
// in the text column (Ctrl+Tab goes from one to the other). Changed bytes are drawn bold in
// red, the differences of the last verify or compare on an orange ground.
class HexView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int BytesPerRow = 16;
    enum class Column { Hex, Text };

    explicit HexView(QWidget* parent = nullptr);

    void setBuffer(ByteBuffer* buffer);
    ByteBuffer* buffer() const { return Buffer; }

    qsizetype cursor() const { return Cursor; }
    Column column() const { return Area; }
    void setColumn(Column column);
    // The selection runs from the anchor to the cursor, both included; without one it is the
    // cursor's byte alone (hasSelection() false).
    bool hasSelection() const { return Selecting; }
    qsizetype selectionStart() const;
    qsizetype selectionCount() const;

    // Moves the cursor (and the view to it), dropping the selection.
    void goTo(qsizetype address);
    void select(qsizetype address, qsizetype count);
    void selectAll();
    // The selection as text for the clipboard: "01 A0 FF" from the hex column, the characters
    // (a dot for each byte that is not printable) from the text column.
    QString selectionText() const;
    void copy() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void cursorMoved(qsizetype address);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateGeometry();
    void moveCursor(qsizetype address, bool extend);
    void ensureVisible(qsizetype address);
    qsizetype rows() const;
    int addressDigits() const;
    int hexX(int column) const;
    int textX(int column) const;
    qsizetype addressAt(const QPoint& point, Column* column) const;
    int textWidth() const;

    ByteBuffer* Buffer = nullptr;
    qsizetype Cursor = 0;
    qsizetype Anchor = 0;
    bool Selecting = false;
    bool SecondDigit = false; // the next hex digit typed is the byte's low one
    Column Area = Column::Hex;
    int CharWidth = 8;
    int LineHeight = 16;
};

} // namespace studio
