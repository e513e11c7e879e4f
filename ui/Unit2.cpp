#include "Unit2.h"

#include "WindowFont.h"
#include "resources/Resources.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <span>

TForm2* Form2 = nullptr;

namespace {

// The texts of the two memos, one line a row, exactly as the user sees them: spaces at the ends
// and the quotes inside belong to the text.
constexpr const char* WarningLines[] = {
    "PROGRAM NEHLÍDÁ AKCE UŽIVATELE",    "TYPU \"BĚŽÍ NAHRÁVÁNÍ A JA KLIKÁM NA ",
    "VŠECHNY MOŽNÁ TLAČÍTKA\". PO",      "SPUŠTĚNÍ NAHRÁVÁNÍ JDE PROGRAM",
    "UKONČIT AŽ SE ZÁPIS DAT DO EEPROM", "DOKONČÍ.",
};

constexpr const char* NoteLines[] = {
    "Schéma zapojení jednoduchého",
    "programátoru pamětí EEPROM",
    "24LCxxx přes I2C sběrnici. ",
    "",
    "Adresa obvodu se skládá z",
    "pevné části \"1010\" a volitelné",
    "adresy (A2,A1,A0) \"000\". Byte",
    "ukončen bitem, který říká jestli",
    "budeme data zapisovat (0) nebo",
    "číst (1).",
    "",
    "Podle pramenů na internetu",
    "(především diskuze) nejde ve",
    "WINDOWS rozumě realizovat ",
    "zpoždění menší než 10ms a to ",
    "by znamenalo nejvyšší možnou",
    "frekvenci hodin 100 Hz (obvody",
    "pamětí 24LCxxx jsou schopny",
    "fungovat s taktem 100 kHz).",
    "Aby bylo možné odesílat data",
    "větší rychlostí, použil jsem pro",
    "zpoždění proceduru nalezenou na",
    "\"https://learn.microsoft.com/windows/win32/sysinfo/acquiring-high-resolution-time-stamps\".",
    "Ta umožňuje realizovat zpoždění i",
    "v jednotkách mikrosekund a tedy",
    "teoreticky realizovat taktovací",
    "kmitočet až do frekvence 500 kHz.",
    "Jaká je ovšem přesnost takového ",
    "zpoždění si netroufám tvrdit :).",
    "",
    "Ovládání programu:",
    "- zvol port",
    "- zvol rychlost hodin (dop. 7000 Hz)",
    "- vyber soubor pro odeslání do EEPROM",
    "- připoj napájení programátoru (9V)",
    "- klikni na \"Nahrát data\"",
    "- program nahraje data do EEPROM",
    "  potom je z EEPROM přečte a zkontroluje",
    "  jestli se odeslala správně",
    "",
    "Další funkce:",
    " - pokud chceš sledovat stavy signálu ",
    "   SDA a SCL propoj jumper JP2. Aby",
    "   se stavy LED diod daly rozumě",
    "   sledovat je lepší zvolit menší taktovací",
    "   frekvenci hodinového signálu.",
    "",
    " - pro \"hraní si\" s I2C sběrnicí můžeš ",
    "   použít \"Ruční ovládání\". Před jeho ",
    "   použitím musíš nejdřív kliknout na",
    "   \"Připojit PORT\". Po ukončení ručního",
    "   ovládání klini na \"Odpojit PORT\".",
    "",
    " - signály SDA a SCL I2C sběrnice si ",
    "   můžeš vyvést(třeba do jiné desky)",
    "   z JP3 (je potřeba ještě propojit GND",
    "   v \"jiné\" desce s GND programátoru",
    "  , aby byly země na stejném potenciálu).",
};

// A memo that blends into the window: read-only but selectable, no frame, the window's
// button-face colour behind the text, lines wrapped at its width (a word longer than the
// width, such as the web address, is broken where it must be).
void SetUpMemo(QPlainTextEdit* memo, std::span<const char* const> lines, const QColor& face,
               const QColor& text) {
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::StrongFocus);
    memo->setTabChangesFocus(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = memo->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, face);
        palette.setColor(group, QPalette::Window, face);
        palette.setColor(group, QPalette::Text, text);
    }
    memo->setPalette(palette);
    QStringList all;
    for (const char* line : lines)
        all << QString::fromUtf8(line);
    memo->setPlainText(all.join(QLatin1Char('\n')));
    // Text close to the edges, as in a native memo: the warning's six lines just fit.
    memo->document()->setDocumentMargin(1);
}

} // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setupUi(this);

    // A fixed, single border with the caption and no buttons in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(827, 381);
    setFont(WindowFont());

    const QColor face = palette().color(QPalette::Button);
    QPalette window = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        window.setColor(group, QPalette::Window, face);
    setPalette(window);
    setAutoFillBackground(true);

    // The schematic at its own size from the top-left corner; the control clips what does not
    // fit (only white margin and the legend frame's outer edge).
    Image1->setPixmap(SchematicPicture());
    Image1->setScaledContents(false);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    SetUpMemo(Memo2, WarningLines, face, QColor(255, 0, 0));
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetUpMemo(Memo1, NoteLines, face, palette().color(QPalette::WindowText));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
    Memo1->setFocus();
    QCoreApplication::instance()->installEventFilter(this);
}

bool TForm2::FitInto(const QSize& room) {
    const QSize fixed(827, 381);
    const QRect picture(0, 0, 593, 377), warning(600, 8, 227, 81), notes(600, 88, 225, 257),
        close(600, 352, 225, 25);
    if (room.width() >= fixed.width() && room.height() >= fixed.height()) {
        if (size() == fixed)
            return true;
        setFixedSize(fixed);
        Image1->setGeometry(picture);
        Memo2->setGeometry(warning);
        Memo1->setGeometry(notes);
        Button1->setGeometry(close);
        Image1->setPixmap(SchematicPicture());
        return true;
    }
    // The column on the right keeps its width, so that the warning keeps its six lines, and
    // stands at the right edge; the notes take the height that is left above "Zavřít". The
    // picture gets the rest, the part the fixed layout shows scaled down to it whole.
    const int width = std::min(room.width(), fixed.width());
    const int height = std::min(room.height(), fixed.height());
    const int column = width - (fixed.width() - warning.left());
    setFixedSize(width, height);
    Memo2->setGeometry(warning.translated(column - warning.left(), 0));
    Memo1->setGeometry(column, notes.top(), notes.width(),
                       std::max(40, height - (fixed.height() - notes.height())));
    Button1->setGeometry(column, height - (fixed.height() - close.top()), close.width(),
                         close.height());
    const QSize area(std::max(1, column - (warning.left() - picture.width())),
                     std::max(1, height - (fixed.height() - picture.height())));
    Image1->setGeometry(QRect(QPoint(0, 0), area));
    // In the screen's own pixels, so that a large scale draws it no coarser than it must.
    const qreal ratio = devicePixelRatioF();
    QPixmap shown = SchematicPicture().copy(picture).scaled(area * ratio, Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    Image1->setPixmap(shown);
    return false;
}

void TForm2::reject() {}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // Escape would reject the dialog, Enter would press its default button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TForm2::closeEvent(QCloseEvent* event) {
    event->ignore();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // The system's quit (Qt's answer to a log-out, a shutdown or a termination signal) comes to
    // the application before the windows are asked to close. This window gives way to it, so
    // that the main window alone decides whether the program ends now or after its upload.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && isVisible())
        done(QDialog::Rejected);
    return QDialog::eventFilter(watched, event);
}
