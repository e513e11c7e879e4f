/*
 * Draws a buffer's bytes on a fixed character grid and turns keys and mouse into cursor moves and
 * overwrites. Those moves go through moveCursor, which clamps the address, keeps anchor and
 * selection in step, scrolls and emits the signals. Edits go to the buffer, whose change signals
 * are wired to repaint the viewport. Painting and hit testing share the positions from hexX and
 * textX. These rest on the cell size measured in updateGeometry, which therefore has to run again
 * when the font, the widget's size or the buffer's length changes.
 */
#include "studio/hexview.h"

#include "studio/buffer.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace studio {

namespace {

constexpr int Margin = 1; // characters before the address
constexpr int Gap = 2;    // characters between the columns
const QColor ChangedColor(190, 0, 0);
const QColor DifferentGround(255, 200, 120);

bool Printable(std::uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    updateGeometry();
}

void HexView::setBuffer(ByteBuffer* buffer) {
    if (Buffer)
        disconnect(Buffer, nullptr, this, nullptr);
    Buffer = buffer;
    if (Buffer) {
        // qOverload<>() picks the update() without arguments, so whatever the signal carries is
        // dropped and the whole viewport is repainted.
        connect(Buffer, &ByteBuffer::bytesChanged, viewport(), qOverload<>(&QWidget::update));
        connect(Buffer, &ByteBuffer::differencesChanged, viewport(), qOverload<>(&QWidget::update));
        connect(Buffer, &ByteBuffer::reset, this, [this] {
            updateGeometry();
            // A reset may shorten the buffer: a cursor at 5000 goes to 255 when 256 bytes are
            // left. The scroll ranges are set first, because goTo scrolls within them.
            goTo(std::min(Cursor, std::max<qsizetype>(Buffer->size() - 1, 0)));
            viewport()->update();
        });
    }
    Cursor = Anchor = 0;
    Selecting = false;
    updateGeometry();
    viewport()->update();
}

void HexView::setColumn(Column column) {
    Area = column;
    // A byte half typed keeps its new high digit; the next digit typed is a high one again.
    SecondDigit = false;
    viewport()->update();
}

qsizetype HexView::selectionStart() const {
    return Selecting ? std::min(Anchor, Cursor) : Cursor;
}

qsizetype HexView::selectionCount() const {
    if (!Buffer || Buffer->size() == 0)
        return 0;
    // Both ends count, and the anchor may lie behind the cursor: anchor 20 and cursor 17 give 4
    // bytes starting at 17.
    return Selecting ? std::max(Anchor, Cursor) - std::min(Anchor, Cursor) + 1 : 1;
}

qsizetype HexView::rows() const {
    // Rounds up, so 17 bytes make 2 rows.
    return Buffer ? (Buffer->size() + BytesPerRow - 1) / BytesPerRow : 0;
}

int HexView::addressDigits() const {
    // Four digits reach FFFF, the last address of a buffer of exactly 0x10000 bytes, hence the
    // strict comparison.
    return Buffer && Buffer->size() > 0x10000 ? 5 : 4;
}

int HexView::hexX(int column) const {
    // A byte takes three cells, two digits and a space, and one more space parts the halves of the
    // row. With four address digits column 0 starts at cell 1 + 4 + 2 = 7 and column 8 at 7 + 24 +
    // 1 = 32.
    return (Margin + addressDigits() + Gap + column * 3 + (column >= 8 ? 1 : 0)) * CharWidth;
}

int HexView::textX(int column) const {
    // The space after the last byte already belongs to the gap, so just Gap - 1 is added: with
    // four address digits hexX(16) is cell 56 and the text starts at cell 57.
    return hexX(BytesPerRow) + (Gap - 1) * CharWidth + column * CharWidth;
}

int HexView::textWidth() const {
    return textX(BytesPerRow) + Margin * CharWidth;
}

QSize HexView::sizeHint() const {
    const int frame = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    return {textWidth() + frame, LineHeight * 20};
}

QSize HexView::minimumSizeHint() const {
    const int frame = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    return {textWidth() + frame, LineHeight * 6};
}

// Measures the cell, derives both scroll ranges from it, then calls the base function of the same
// name so that layouts ask for the size hints again. That function is not virtual, so only calls
// made through HexView arrive here.
void HexView::updateGeometry() {
    const QFontMetrics metrics(font());
    CharWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    LineHeight = metrics.height() + 2;
    // The first line is the header with the column numbers.
    const int visible = std::max(1, viewport()->height() / LineHeight - 1);
    // With lines of 16 pixels a viewport 336 high has 21 lines, 20 of them for data, so 100 rows
    // scroll from 0 to 80.
    verticalScrollBar()->setRange(0, static_cast<int>(std::max<qsizetype>(0, rows() - visible)));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, textWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    QAbstractScrollArea::updateGeometry();
}

void HexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateGeometry();
}

void HexView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        viewport()->update();
    }
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& colors = palette();
    painter.fillRect(viewport()->rect(), colors.base());
    // From here on x counts from the left edge of the content, not of the viewport; addressAt adds
    // the same scroll value to undo this.
    painter.translate(-horizontalScrollBar()->value(), 0);
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(font());
    const int ascent = metrics.ascent() + 1;
    const qsizetype first = verticalScrollBar()->value();
    // The quotient counts the header's line as well and one more is added, so a row cut by the
    // lower edge is still drawn.
    const qsizetype last = std::min(rows(), first + viewport()->height() / LineHeight + 1);

    // The header: the column of each byte.
    painter.setPen(colors.color(QPalette::PlaceholderText));
    for (int c = 0; c < BytesPerRow; ++c) {
        painter.drawText(hexX(c), ascent,
                         QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper());
        painter.drawText(textX(c), ascent, QString::number(c, 16).toUpper());
    }
    if (!Buffer)
        return;
    const qsizetype selectionFirst = selectionStart();
    const qsizetype selectionLast = selectionFirst + selectionCount() - 1;
    const bool focused = hasFocus();
    for (qsizetype row = first; row < last; ++row) {
        const int y = static_cast<int>(row - first + 1) * LineHeight;
        painter.setFont(font());
        painter.setPen(colors.color(QPalette::PlaceholderText));
        painter.drawText(Margin * CharWidth, y + ascent,
                         QStringLiteral("%1")
                             .arg(row * BytesPerRow, addressDigits(), 16, QLatin1Char('0'))
                             .toUpper());
        for (int c = 0; c < BytesPerRow; ++c) {
            const qsizetype address = row * BytesPerRow + c;
            if (address >= Buffer->size())
                break;
            const std::uint8_t byte = Buffer->at(address);
            const QRect hexCell(hexX(c), y, 2 * CharWidth, LineHeight);
            const QRect textCell(textX(c), y, CharWidth, LineHeight);
            // Selecting has to be tested, because without a selection the range still covers the
            // cursor's byte.
            const bool selected =
                Selecting && address >= selectionFirst && address <= selectionLast;
            // An invalid colour means no ground; the selection wins over a difference.
            QColor ground;
            if (selected)
                ground = colors.color(QPalette::Highlight);
            else if (Buffer->isDifferent(address))
                ground = DifferentGround;
            if (ground.isValid()) {
                // The ground reaches over the space to the next selected byte.
                const bool joined = selected && address < selectionLast && c + 1 < BytesPerRow;
                // One cell is bridged between neighbours, but two between columns 7 and 8, where
                // hexX leaves the extra space.
                painter.fillRect(
                    hexCell.adjusted(0, 0, joined ? hexX(c + 1) - hexX(c) - 2 * CharWidth : 0, 0),
                    ground);
                painter.fillRect(textCell, ground);
            }
            if (address == Cursor) {
                // The cursor: filled in the column being typed in, outlined in the other.
                const QColor mark = colors.color(QPalette::Highlight);
                QRect active = Area == Column::Hex ? hexCell : textCell;
                // In the hex column the mark covers just the digit to be typed next, so a
                // half-typed byte shows it on the second digit.
                if (Area == Column::Hex)
                    active =
                        QRect(hexX(c) + (SecondDigit ? CharWidth : 0), y, CharWidth, LineHeight);
                const QRect other = Area == Column::Hex ? textCell : hexCell;
                if (focused)
                    painter.fillRect(active, mark);
                painter.setPen(mark);
                // With a thin pen drawRect reaches one pixel past the rectangle's width and
                // height, hence the -1.
                painter.drawRect(other.adjusted(0, 0, -1, -1));
                if (!focused)
                    painter.drawRect(active.adjusted(0, 0, -1, -1));
            }
            const bool changed = Buffer->isChanged(address);
            painter.setFont(changed ? bold : font());
            QColor ink = changed ? ChangedColor : colors.color(QPalette::Text);
            if (selected)
                ink = colors.color(QPalette::HighlightedText);
            const QString hex = QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            // Drawing digit by digit keeps the grid even if bold glyphs have another width, and
            // lets the digit under the cursor have its own ink.
            for (int digit = 0; digit < 2; ++digit) {
                const bool underCursor = focused && address == Cursor && Area == Column::Hex &&
                                         digit == (SecondDigit ? 1 : 0);
                painter.setPen(underCursor ? colors.color(QPalette::HighlightedText) : ink);
                painter.drawText(hexX(c) + digit * CharWidth, y + ascent, hex.mid(digit, 1));
            }
            const bool textCursor = focused && address == Cursor && Area == Column::Text;
            painter.setPen(textCursor ? colors.color(QPalette::HighlightedText) : ink);
            painter.drawText(textX(c), y + ascent,
                             Printable(byte) ? QString(QLatin1Char(static_cast<char>(byte)))
                                             : QStringLiteral("."));
        }
    }
}

// Callers may pass addresses outside the buffer, such as Cursor - 1 at 0. The first extending move
// pins the anchor at the old cursor and later ones leave it: from 10, two extended steps right
// give anchor 10, cursor 12 and 3 bytes. Both signals are sent even if the clamp left the cursor
// in place.
void HexView::moveCursor(qsizetype address, bool extend) {
    if (!Buffer || Buffer->size() == 0)
        return;
    address = std::clamp<qsizetype>(address, 0, Buffer->size() - 1);
    if (extend && !Selecting) {
        // The anchor has to take the old cursor before Cursor is overwritten below.
        Anchor = Cursor;
        Selecting = true;
    } else if (!extend) {
        Selecting = false;
    }
    Cursor = address;
    if (!extend)
        Anchor = Cursor;
    SecondDigit = false;
    ensureVisible(Cursor);
    viewport()->update();
    emit cursorMoved(Cursor);
    emit selectionChanged();
}

// Scrolls no further than needed. With 20 rows shown from row 0, address 0x140 lies in row 20 and
// the top becomes row 1.
void HexView::ensureVisible(qsizetype address) {
    const qsizetype row = address / BytesPerRow;
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(static_cast<int>(row));
    else if (row >= bar->value() + bar->pageStep())
        bar->setValue(static_cast<int>(row - bar->pageStep() + 1));
}

void HexView::goTo(qsizetype address) {
    moveCursor(address, false);
}

void HexView::select(qsizetype address, qsizetype count) {
    if (!Buffer || count <= 0)
        return;
    // The first move drops the old selection and sets the start, the second extends to the last
    // byte. A count of 1 leaves a plain cursor, and a count past the end is cut by the clamp.
    moveCursor(address, false);
    moveCursor(address + count - 1, count > 1);
}

void HexView::selectAll() {
    if (Buffer)
        select(0, Buffer->size());
}

QString HexView::selectionText() const {
    if (!Buffer || Buffer->size() == 0)
        return {};
    const QByteArray bytes = Buffer->mid(selectionStart(), selectionCount());
    if (Area == Column::Hex)
        return QString::fromLatin1(bytes.toHex(' ').toUpper());
    QString text;
    for (char c : bytes)
        text += Printable(static_cast<std::uint8_t>(c)) ? QLatin1Char(c) : QLatin1Char('.');
    return text;
}

void HexView::copy() const {
    QApplication::clipboard()->setText(selectionText());
}

void HexView::keyPressEvent(QKeyEvent* event) {
    if (!Buffer || Buffer->size() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qsizetype page = static_cast<qsizetype>(verticalScrollBar()->pageStep()) * BytesPerRow;
    switch (event->key()) {
    case Qt::Key_Left:
        // In the middle of a byte, Left just steps back to its high digit; what was typed stays in
        // the buffer.
        if (Area == Column::Hex && SecondDigit && !extend) {
            SecondDigit = false;
            viewport()->update();
        } else {
            moveCursor(Cursor - 1, extend);
        }
        return;
    case Qt::Key_Right:
        moveCursor(Cursor + 1, extend);
        return;
    case Qt::Key_Up:
        moveCursor(Cursor - BytesPerRow, extend);
        return;
    case Qt::Key_Down:
        moveCursor(Cursor + BytesPerRow, extend);
        return;
    case Qt::Key_PageUp:
        moveCursor(Cursor - page, extend);
        return;
    case Qt::Key_PageDown:
        moveCursor(Cursor + page, extend);
        return;
    case Qt::Key_Home:
        moveCursor(control ? 0 : Cursor - Cursor % BytesPerRow, extend);
        return;
    case Qt::Key_End:
        // From 0x25 End goes to 0x2F, and Home above to 0x20. In a short last row the clamp stops
        // End at the last byte.
        moveCursor(control ? Buffer->size() - 1 : Cursor - Cursor % BytesPerRow + BytesPerRow - 1,
                   extend);
        return;
    case Qt::Key_Tab:
        if (control) {
            setColumn(Area == Column::Hex ? Column::Text : Column::Hex);
            return;
        }
        break;
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() == 1 && !control && !(event->modifiers() & Qt::AltModifier)) {
        const QChar c = text[0];
        if (Area == Column::Hex) {
            // The index in the string is the digit's value; -1 means the key is no hex digit and
            // goes to the base class.
            const auto digit =
                static_cast<int>(QStringLiteral("0123456789abcdef").indexOf(c.toLower()));
            if (digit >= 0) {
                const std::uint8_t old = Buffer->at(Cursor);
                // The first digit is written at once into the high half: typing A and 5 over 3C
                // gives AC, then A5.
                const auto value = static_cast<std::uint8_t>(
                    SecondDigit ? (old & 0xF0) | digit : (old & 0x0F) | (digit << 4));
                Buffer->overwrite(Cursor, QByteArray(1, static_cast<char>(value)));
                if (SecondDigit) {
                    moveCursor(Cursor + 1, false); // the last byte keeps the cursor
                } else {
                    // The cursor stays on the byte for its low digit. moveCursor is not called
                    // here, since it would clear SecondDigit.
                    Selecting = false;
                    SecondDigit = true;
                    viewport()->update();
                }
                return;
            }
        } else if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            Buffer->overwrite(Cursor, QByteArray(1, static_cast<char>(c.unicode())));
            moveCursor(Cursor + 1, false);
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// A point up to half a cell left of a column still counts for it. Left of the first byte c stays
// -1 and is clamped to 0. The header's line gives the row above the first one shown, so dragging
// onto it scrolls up.
qsizetype HexView::addressAt(const QPoint& point, Column* column) const {
    const int x = point.x() + horizontalScrollBar()->value();
    const qsizetype row = verticalScrollBar()->value() + point.y() / LineHeight - 1;
    int c = -1;
    if (x >= textX(0) - CharWidth / 2) {
        *column = Column::Text;
        c = (x - textX(0)) / CharWidth;
    } else {
        *column = Column::Hex;
        for (int i = BytesPerRow - 1; i >= 0; --i)
            if (x >= hexX(i) - CharWidth / 2) {
                c = i;
                break;
            }
    }
    c = std::clamp(c, 0, BytesPerRow - 1);
    return std::clamp<qsizetype>(std::max<qsizetype>(row, 0) * BytesPerRow + c, 0,
                                 Buffer ? Buffer->size() - 1 : 0);
}

void HexView::mousePressEvent(QMouseEvent* event) {
    if (!Buffer || event->button() != Qt::LeftButton)
        return;
    Column column = Area;
    const qsizetype address = addressAt(event->position().toPoint(), &column);
    Area = column;
    moveCursor(address, event->modifiers() & Qt::ShiftModifier);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
    if (!Buffer || !(event->buttons() & Qt::LeftButton))
        return;
    // The column found here is dropped, so a drag that crosses into the other column keeps the one
    // it began in.
    Column column = Area;
    moveCursor(addressAt(event->position().toPoint(), &column), true);
}

} // namespace studio
