// The info window as the user meets it: its texts, its frame, its controls, and that only
// "Zavřít" closes it.
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

QStringList Lines(const QPlainTextEdit* memo) {
    QStringList lines;
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

class Form2Window : public ::testing::Test {
protected:
    // Shows the window modally and runs `inside` in its modal loop; returns exec()'s result.
    int ExecWith(std::function<void()> inside) {
        QTimer::singleShot(0, &form, std::move(inside));
        return form.exec();
    }

    QWidget owner; // stands in for the main window
    TForm2 form{&owner};
};

TEST_F(Form2Window, MemosHoldTheWarningAndTheNotesLineForLine) {
    struct Line {
        const char* memo;
        int number;
        const char* text; // nullptr: the web page of the delay routine, checked by its form
    };
    const Line lines[] = {
        {"Memo2", 1, "PROGRAM NEHLÍDÁ AKCE UŽIVATELE"},
        {"Memo2", 2, "TYPU \"BĚŽÍ NAHRÁVÁNÍ A JA KLIKÁM NA "},
        {"Memo2", 3, "VŠECHNY MOŽNÁ TLAČÍTKA\". PO"},
        {"Memo2", 4, "SPUŠTĚNÍ NAHRÁVÁNÍ JDE PROGRAM"},
        {"Memo2", 5, "UKONČIT AŽ SE ZÁPIS DAT DO EEPROM"},
        {"Memo2", 6, "DOKONČÍ."},
        {"Memo1", 1, "Schéma zapojení jednoduchého"},
        {"Memo1", 2, "programátoru pamětí EEPROM"},
        {"Memo1", 3, "24LCxxx přes I2C sběrnici. "},
        {"Memo1", 4, ""},
        {"Memo1", 5, "Adresa obvodu se skládá z"},
        {"Memo1", 6, "pevné části \"1010\" a volitelné"},
        {"Memo1", 7, "adresy (A2,A1,A0) \"000\". Byte"},
        {"Memo1", 8, "ukončen bitem, který říká jestli"},
        {"Memo1", 9, "budeme data zapisovat (0) nebo"},
        {"Memo1", 10, "číst (1)."},
        {"Memo1", 11, ""},
        {"Memo1", 12, "Podle pramenů na internetu"},
        {"Memo1", 13, "(především diskuze) nejde ve"},
        {"Memo1", 14, "WINDOWS rozumě realizovat "},
        {"Memo1", 15, "zpoždění menší než 10ms a to "},
        {"Memo1", 16, "by znamenalo nejvyšší možnou"},
        {"Memo1", 17, "frekvenci hodin 100 Hz (obvody"},
        {"Memo1", 18, "pamětí 24LCxxx jsou schopny"},
        {"Memo1", 19, "fungovat s taktem 100 kHz)."},
        {"Memo1", 20, "Aby bylo možné odesílat data"},
        {"Memo1", 21, "větší rychlostí, použil jsem pro"},
        {"Memo1", 22, "zpoždění proceduru nalezenou na"},
        {"Memo1", 23, nullptr},
        {"Memo1", 24, "Ta umožňuje realizovat zpoždění i"},
        {"Memo1", 25, "v jednotkách mikrosekund a tedy"},
        {"Memo1", 26, "teoreticky realizovat taktovací"},
        {"Memo1", 27, "kmitočet až do frekvence 500 kHz."},
        {"Memo1", 28, "Jaká je ovšem přesnost takového "},
        {"Memo1", 29, "zpoždění si netroufám tvrdit :)."},
        {"Memo1", 30, ""},
        {"Memo1", 31, "Ovládání programu:"},
        {"Memo1", 32, "- zvol port"},
        {"Memo1", 33, "- zvol rychlost hodin (dop. 7000 Hz)"},
        {"Memo1", 34, "- vyber soubor pro odeslání do EEPROM"},
        {"Memo1", 35, "- připoj napájení programátoru (9V)"},
        {"Memo1", 36, "- klikni na \"Nahrát data\""},
        {"Memo1", 37, "- program nahraje data do EEPROM"},
        {"Memo1", 38, "  potom je z EEPROM přečte a zkontroluje"},
        {"Memo1", 39, "  jestli se odeslala správně"},
        {"Memo1", 40, ""},
        {"Memo1", 41, "Další funkce:"},
        {"Memo1", 42, " - pokud chceš sledovat stavy signálu "},
        {"Memo1", 43, "   SDA a SCL propoj jumper JP2. Aby"},
        {"Memo1", 44, "   se stavy LED diod daly rozumě"},
        {"Memo1", 45, "   sledovat je lepší zvolit menší taktovací"},
        {"Memo1", 46, "   frekvenci hodinového signálu."},
        {"Memo1", 47, ""},
        {"Memo1", 48, " - pro \"hraní si\" s I2C sběrnicí můžeš "},
        {"Memo1", 49, "   použít \"Ruční ovládání\". Před jeho "},
        {"Memo1", 50, "   použitím musíš nejdřív kliknout na"},
        {"Memo1", 51, "   \"Připojit PORT\". Po ukončení ručního"},
        {"Memo1", 52, "   ovládání klini na \"Odpojit PORT\"."},
        {"Memo1", 53, ""},
        {"Memo1", 54, " - signály SDA a SCL I2C sběrnice si "},
        {"Memo1", 55, "   můžeš vyvést(třeba do jiné desky)"},
        {"Memo1", 56, "   z JP3 (je potřeba ještě propojit GND"},
        {"Memo1", 57, "   v \"jiné\" desce s GND programátoru"},
        {"Memo1", 58, "  , aby byly země na stejném potenciálu)."},
    };
    const QStringList warning = Lines(form.Memo2);
    const QStringList notes = Lines(form.Memo1);
    EXPECT_EQ(warning.size(), 6);
    EXPECT_EQ(notes.size(), 58);
    const QRegularExpression webPage(QStringLiteral(R"(^"https://[^" ]+"\.$)"));
    for (const Line& line : lines) {
        const QStringList& shown = QString(line.memo) == QLatin1String("Memo2") ? warning : notes;
        SCOPED_TRACE(std::string(line.memo) + " line " + std::to_string(line.number));
        ASSERT_LT(line.number - 1, shown.size());
        const QString text = shown[line.number - 1];
        if (line.text)
            EXPECT_EQ(text.toStdString(), line.text);
        else
            EXPECT_TRUE(webPage.match(text).hasMatch()) << text.toStdString();
    }
}

TEST_F(Form2Window, HasAFixedSizeAndATitleBarWithTheCaptionAndNoButtons) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Informace o programátoru"));
    EXPECT_EQ(form.size(), QSize(827, 381));
    EXPECT_EQ(form.minimumSize(), QSize(827, 381));
    EXPECT_EQ(form.maximumSize(), QSize(827, 381));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)); // only the hints asked for
    for (Qt::WindowType button :
         {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(button)) << "flag " << std::hex << button;
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
}

TEST_F(Form2Window, ControlsStandWhereTheLayoutPutsThem) {
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 593, 377));
    EXPECT_EQ(form.Memo2->geometry(), QRect(600, 8, 227, 81));
    EXPECT_EQ(form.Memo1->geometry(), QRect(600, 88, 225, 257));
    EXPECT_EQ(form.Button1->geometry(), QRect(600, 352, 225, 25));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Zavřít"));
}

TEST_F(Form2Window, MemosAreSelectableButNotEditableAndBlendIntoTheWindow) {
    const QColor face = form.palette().color(QPalette::Button);
    for (QPlainTextEdit* memo : {form.Memo1, form.Memo2}) {
        SCOPED_TRACE(memo->objectName().toStdString());
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_TRUE(memo->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(memo->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        EXPECT_EQ(memo->frameShape(), QFrame::NoFrame);
        EXPECT_EQ(memo->palette().color(QPalette::Base), face);
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        const QString before = memo->toPlainText();
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("x"));
        QTest::keyClick(memo, Qt::Key_Delete);
        EXPECT_EQ(memo->toPlainText(), before);
    }
    // Shown, nothing runs off to the right (the web address wraps too), and the warning fits
    // its height, since it cannot scroll.
    form.show();
    EXPECT_EQ(form.Memo1->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(form.Memo2->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(form.Memo2->verticalScrollBar()->maximum(), 0);
    form.hide();
    EXPECT_EQ(form.Memo2->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_FALSE(form.Memo2->font().bold());
    EXPECT_EQ(form.Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(Form2Window, ShowsTheSchematicAtItsOwnSizeFromTheTopLeftCorner) {
    const QPixmap picture = form.Image1->pixmap();
    ASSERT_EQ(picture.size(), QSize(603, 379));
    form.show();
    const QImage shown = form.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected =
        picture.toImage().copy(0, 0, 593, 377).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, expected);
    form.hide();
}

TEST_F(Form2Window, OpensWithTheFocusOnTheNotesAndTabsToCloseButtonThenWarning) {
    QWidget* seen[4] = {};
    const int result = ExecWith([&] {
        seen[0] = form.focusWidget();
        for (int k = 1; k < 4; ++k) {
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            seen[k] = form.focusWidget();
        }
        form.Button1->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen[0], form.Memo1);
    EXPECT_EQ(seen[1], form.Button1);
    EXPECT_EQ(seen[2], form.Memo2);
    EXPECT_EQ(seen[3], form.Memo1);
}

TEST_F(Form2Window, OnlyZavritClosesItWithResultOne) {
    bool open[3] = {};
    const int result = ExecWith([&] {
        QTest::keyClick(form.Memo1, Qt::Key_Escape);
        open[0] = form.isVisible();
        QTest::keyClick(form.Memo1, Qt::Key_Return);
        open[1] = form.isVisible();
        form.close(); // what the window system's close request (Alt+F4) does
        open[2] = form.isVisible();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    });
    EXPECT_TRUE(open[0]) << "Escape closed it";
    EXPECT_TRUE(open[1]) << "Enter in the notes closed it";
    EXPECT_TRUE(open[2]) << "a close request closed it";
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(form.isVisible());
}

// The window's fixed layout, which holds wherever the window fits.
void ExpectFixedLayout(const TForm2& form) {
    EXPECT_EQ(form.size(), QSize(827, 381));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 593, 377));
    EXPECT_EQ(form.Memo2->geometry(), QRect(600, 8, 227, 81));
    EXPECT_EQ(form.Memo1->geometry(), QRect(600, 88, 225, 257));
    EXPECT_EQ(form.Button1->geometry(), QRect(600, 352, 225, 25));
    EXPECT_EQ(form.Image1->pixmap().size(), QSize(603, 379));
}

// Room for the window (its client area) that is too small departs from the fixed size: the
// picture is scaled down, the notes get the height there is, and the warning and "Zavřít"
// keep their sizes, all of it within the room. Room enough gives the fixed layout back.
TEST_F(Form2Window, FitsRoomSmallerThanItsFixedSizeAndTakesItBackWhenThereIsRoom) {
    const QSize rooms[] = {{1920, 1080}, {827, 381}, {640, 490}, {826, 381},
                           {827, 300},   {500, 280}, {900, 200}};
    for (const QSize room : rooms) {
        SCOPED_TRACE(std::to_string(room.width()) + " x " + std::to_string(room.height()));
        form.FitInto(room);
        if (room.width() >= 827 && room.height() >= 381) {
            ExpectFixedLayout(form);
            continue;
        }
        EXPECT_LE(form.width(), room.width());
        EXPECT_LE(form.height(), room.height());
        EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "still of a fixed size";
        const QRect client = form.rect();
        for (QWidget* control :
             {static_cast<QWidget*>(form.Image1), static_cast<QWidget*>(form.Memo1),
              static_cast<QWidget*>(form.Memo2), static_cast<QWidget*>(form.Button1)})
            EXPECT_TRUE(client.contains(control->geometry()))
                << control->objectName().toStdString();
        EXPECT_EQ(form.Button1->size(), QSize(225, 25));
        EXPECT_EQ(form.Memo2->size(), QSize(227, 81));
        EXPECT_GE(form.Memo1->height(), 40);
        // The whole picture, scaled down alike in both directions, in the room it has.
        const QSize picture = form.Image1->pixmap().deviceIndependentSize().toSize();
        EXPECT_LE(picture.width(), form.Image1->width());
        EXPECT_LE(picture.height(), form.Image1->height());
        EXPECT_NEAR(picture.width() * 377.0 / 593.0, picture.height(), 1.5);
        EXPECT_FALSE(form.Image1->geometry().intersects(form.Memo1->geometry()));
        EXPECT_FALSE(form.Image1->geometry().intersects(form.Button1->geometry()));
    }
}

// "?" on the screen the test runs on: 1280 x 1024 pixels, at the scale the environment asks
// for (ctest runs this at 100 % and at 200 %). Wherever the info window fits the screen's
// available area it opens at its fixed size; where it does not, it opens whole within that
// area, "Zavřít" included.
TEST(Form2OnScreen, OpensWholeWithinTheScreenAndAtItsFixedSizeWhereverThatFits) {
    TForm1 main;
    Form1 = &main;
    TForm2 info(&main);
    Form2 = &info;
    main.show();
    const QRect available = main.screen()->availableGeometry();
    const QSize decoration = main.frameGeometry().size() - main.size();
    const bool fits = available.width() >= 827 + decoration.width() &&
                      available.height() >= 381 + decoration.height();
    // At 200 % the 1280-pixel screen is 640 pixels wide for the windows.
    EXPECT_EQ(fits, main.devicePixelRatio() < 2.0) << available.width();
    QRect frame, closeButton;
    bool closeVisible = false;
    QTimer::singleShot(0, &info, [&] {
        frame = info.frameGeometry();
        closeButton = QRect(info.Button1->mapToGlobal(QPoint(0, 0)), info.Button1->size());
        closeVisible = info.Button1->isVisible();
        if (fits)
            ExpectFixedLayout(info);
        info.Button1->click();
    });
    main.Button7Click();
    EXPECT_TRUE(closeVisible);
    if (!fits) {
        EXPECT_TRUE(available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << " x " << frame.height();
        EXPECT_TRUE(available.contains(closeButton));
    }
    Form2 = nullptr;
    Form1 = nullptr;
    ManualMaster.reset();
}

} // namespace
