/*
 * Drives the programmer's main window through its real widgets, without a person or a chip. The
 * fixture supplies the forms, a temporary folder, a simulated bench and the list of error boxes
 * shown; the tests set the edit fields, click the buttons and then read back the log, the bar, the
 * counter and the focus. Clicks that open a dialog or run an upload do not return until it is
 * over, so a callback is queued with WhenModal beforehand and does its work inside that call.
 * Layout tests compare fixed pixel sizes, and those that measure text first check that a suitable
 * font is in use.
 */
#include "support/main_window.h"
#include "support/trace_text.h"
#include "ui/Bevel.h"
#include "ui/ErrorBox.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/WindowFont.h"
#include "upload/upload.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

using testing_support::Lines;
using testing_support::MainWindow;
using testing_support::WhenModal;

namespace {

// The fixed label sizes and the log's width hold their texts in the metrics of the design font,
// which Liberation Sans (Debian's fonts-liberation2, which the package depends on) and Arimo
// share. In another font a measurement fails by a few pixels, which would not say why: this
// says it.
testing::AssertionResult DrawnInTheDesignFontsMetrics() {
    // Any one of these is enough, since the check below looks only at the family in use. A family
    // may be added only if its metrics match the others, or the pixel comparisons that rely on
    // this check lose their meaning.
    const QStringList families{QStringLiteral("MS Sans Serif"),
                               QStringLiteral("Microsoft Sans Serif"),
                               QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
    // QFontInfo gives the family the system really chose, while QFont::family() would give back
    // the name asked for even when a substitute is drawn.
    const QString family = QFontInfo(WindowFont()).family();
    if (families.contains(family))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the font the window is measured in is missing: none of "
           << families.join(QStringLiteral(", ")).toStdString()
           << " is installed (on Debian: fonts-liberation2), so the window is drawn in "
           << family.toStdString() << ", whose texts do not fit the fixed sizes";
}

} // namespace

TEST_F(MainWindow, ControlsStandWhereTheLayoutPutsThem) {
    // One row for each widget checked, found by its object name. Places are relative to the
    // parent, as QWidget::geometry() reports them.
    struct Control {
        const char* name;
        const char* kind;
        QRect place;
        const char* text;         // nullptr: not checked
        bool followsText = false; // the size is the text's: only the place is the layout's
    };
    const Control controls[] = {
        {"Label2", "QLabel", {8, 12, 25, 13}, "Port: ", true},
        {"PortCombo", "QComboBox", {35, 8, 81, 21}, "com1"},
        {"Label1", "QLabel", {132, 11, 89, 13}, "Rychlost SCL [Hz]:", true},
        {"SpeedCombo", "QComboBox", {225, 8, 72, 21}, "7000"},
        {"Button1", "QPushButton", {301, 8, 92, 25}, "Nahrát data"},
        {"Button7", "QPushButton", {400, 8, 27, 25}, "?"},
        {"PB", "QProgressBar", {6, 37, 259, 17}, nullptr},
        {"Label3", "QLabel", {272, 40, 153, 13}, ""},
        {"Button2", "QPushButton", {5, 60, 75, 21}, "Soubor"},
        {"SoubEdit", "QLineEdit", {85, 60, 345, 21}, ""},
        {"Bevel1", "TBevel", {6, 88, 424, 17}, nullptr},
        {"LogMemo", "QPlainTextEdit", {5, 96, 425, 105}, ""},
        {"Bevel2", "TBevel", {5, 208, 425, 9}, nullptr},
        {"Label6", "QLabel", {8, 214, 159, 13}, "Ruční ovládání SDA a SCL:"},
        {"Button3", "QPushButton", {8, 232, 75, 25}, "Pripojit PORT"},
        {"Button4", "QPushButton", {88, 232, 75, 25}, "Odpojit PORT"},
        {"Memo1", "QPlainTextEdit", {168, 232, 257, 57}, ""},
        {"Button5", "QPushButton", {8, 264, 75, 25}, "START sek."},
        {"Button6", "QPushButton", {88, 264, 75, 25}, "STOP sek."},
        {"Button9", "QPushButton", {8, 304, 33, 25}, "SDA1"},
        {"Button10", "QPushButton", {48, 304, 33, 25}, "SDA0"},
        {"Edit1", "QLineEdit", {88, 304, 337, 21}, ""},
        {"Edit3", "QLineEdit", {88, 328, 337, 21}, ""},
        {"Label4", "QLabel", {8, 334, 75, 13}, "Skutečná hod.:"},
        {"Button11", "QPushButton", {8, 352, 33, 25}, "SCL1"},
        {"Button12", "QPushButton", {48, 352, 33, 25}, "SCL0"},
        {"Edit2", "QLineEdit", {88, 352, 337, 21}, ""},
        {"Edit4", "QLineEdit", {88, 376, 337, 21}, ""},
        {"Label5", "QLabel", {8, 382, 75, 13}, "Skutečná hod.:"},
    };
    for (const auto& c : controls) {
        // findChild searches all descendants and gives null for an unknown name, so the test has
        // to stop there before it uses the pointer.
        auto* w = Form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        // inherits() compares class names through the meta-object, so a subclass of the listed
        // kind passes too.
        EXPECT_TRUE(w->inherits(c.kind)) << c.name;
        // Label1 and Label2 size themselves to their text, which depends on the font installed.
        // Comparing their width with the table would fail in a wider font, so just the top left
        // corner is held.
        if (c.followsText) {
            EXPECT_EQ(w->pos(), c.place.topLeft()) << c.name;
        } else {
            EXPECT_EQ(w->geometry(), c.place) << c.name;
        }
        if (!c.text)
            continue;
        // Each kind of widget keeps its text behind a different getter. A widget of a kind not
        // handled here leaves the string empty, so a row for one needs nullptr as its text.
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* b = qobject_cast<QPushButton*>(w))
            text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
            text = m->toPlainText();
        else if (auto* cb = qobject_cast<QComboBox*>(w))
            text = cb->currentText();
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
    }

    // Tab order, from 0.
    const char* order[] = {"PortCombo", "Button1", "SpeedCombo", "SoubEdit", "Button2",
                           "LogMemo",   "Button3", "Button4",    "Button5",  "Button6",
                           "Memo1",     "Button9", "Button10",   "Button11", "Button12",
                           "Edit1",     "Edit2",   "Edit3",      "Edit4",    "Button7"};
    // The walk starts on the first entry, which is why the loop below compares from index 1.
    QWidget* w = Form->PortCombo;
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // The focus chain also holds widgets that are no stop of the user's: labels, unnamed
        // children and Qt's own parts, whose names start with qt_. At least one step is taken each
        // time, then these are passed over until a named, focusable control is reached.
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || !w->objectName().size() ||
               w->objectName().startsWith(QLatin1String("qt_")));
        EXPECT_EQ(w->objectName().toStdString(), order[i]) << "place " << i;
    }
    EXPECT_EQ(Form->PB->focusPolicy(), Qt::NoFocus);
}

// Both memos give Tab to the window: it moves the focus on along the tab order, as Shift+Tab
// moves it back, and types nothing.
TEST_F(MainWindow, TabLeavesEachMemoForTheNextControlAndTypesNothing) {
    struct Case {
        QPlainTextEdit* memo;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* next;
    };
    const Case cases[] = {
        {Form->Memo1, Qt::Key_Tab, Qt::NoModifier, Form->Button9},
        {Form->Memo1, Qt::Key_Backtab, Qt::ShiftModifier, Form->Button6},
        {Form->LogMemo, Qt::Key_Tab, Qt::NoModifier, Form->Button3},
        {Form->LogMemo, Qt::Key_Backtab, Qt::ShiftModifier, Form->Button2},
    };
    // The window is shown and made active first, so that focus changes and key events behave as
    // they do for a user.
    Form->show();
    QApplication::setActiveWindow(Form.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memo->objectName().toStdString() + " " +
                     std::to_string(static_cast<int>(c.modifiers)));
        c.memo->setFocus();
        // Without this check a memo that refused the focus could make the key press look like a
        // failure of the tab order.
        ASSERT_EQ(Form->focusWidget(), c.memo);
        // Qt reports Shift+Tab as the separate key Key_Backtab with the Shift modifier, so the
        // backward cases send both.
        QTest::keyClick(c.memo, c.key, c.modifiers);
        EXPECT_EQ(Form->focusWidget(), c.next)
            << (Form->focusWidget() ? Form->focusWidget()->objectName().toStdString() : "none");
        EXPECT_FALSE(c.memo->toPlainText().contains(QLatin1Char('\t')));
    }
    // The manual log is still the user's to type in.
    Form->Memo1->setFocus();
    // Leaving Tab to the window must not cost the memo its ordinary keys. The exact comparison
    // also shows that the Tab presses above left nothing behind in Memo1.
    QTest::keyClicks(Form->Memo1, QStringLiteral("ab"));
    EXPECT_EQ(Form->Memo1->toPlainText(), QStringLiteral("ab"));
}

TEST_F(MainWindow, EveryLabelShowsItsWholeTextInTheFontItIsDrawnIn) {
    // The design font is rarely installed; its substitute is wider ("Rychlost SCL [Hz]:" is
    // 92 px in Liberation Sans against 89 px in the layout), so the labels that follow their
    // text are measured here in the font they really use, and the fixed ones checked to fit.
    ASSERT_TRUE(DrawnInTheDesignFontsMetrics());
    for (QWidget* window : {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(Info.get())})
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue; // the byte counter between runs, the picture
            const QString name = label->objectName();
            const QFontMetrics metrics(label->font());
            // Width is checked against the contents rectangle, the part left inside the frame,
            // because that is where the text is drawn. The sizeHint check further down adds
            // whatever margins the label itself asks for.
            EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(label->text()))
                << name.toStdString();
            EXPECT_GE(label->contentsRect().height(), metrics.height()) << name.toStdString();
            EXPECT_GE(label->width(), label->sizeHint().width()) << name.toStdString();
            if (name == QLatin1String("Label1") || name == QLatin1String("Label2")) {
                // These two follow their text, so they must match the hint exactly: a larger label
                // would pass the checks above yet could reach over the combo box next to it.
                EXPECT_EQ(label->size(), label->sizeHint()) << name.toStdString();
            }
        }
}

TEST_F(MainWindow, EveryCauseOfAFailedConnectionFitsOneLineOfTheLog) {
    // The log box scrolls sideways, but a cause cut at its edge is read as the whole of it.
    ASSERT_TRUE(DrawnInTheDesignFontsMetrics());
    // Collects 24 texts: 11 from open codes, one for a lost port, and 12 from four refusal causes
    // with three driver strings each. A new code or cause has to be added to these lists by hand
    // to be measured.
    std::vector<std::string> causes;
    for (const int code :
         {platform::ErrPortAlreadyOpen, platform::ErrPortInUse, platform::ErrNoSuchPort,
          platform::ErrPortUnusable, platform::ErrNoModemLines, platform::ErrNotASerialPort,
          platform::ErrNoSuchModel, platform::ErrBadPortOption, platform::ErrFlowControlKept,
          EACCES, 123456})
        causes.push_back(upload::OpenFailure(code));
    causes.push_back(upload::PortLost());
    using Cause = bus::AdapterReport::Cause;
    for (const Cause why :
         {Cause::SclStuck, Cause::NoStatus, Cause::SclUnreadable, Cause::SdaUnreadable})
        for (const char* driver : {"", "cdc_acm", "ftdi_sio"}) {
            bus::AdapterReport report;
            report.What = bus::AdapterReport::Kind::Refused;
            report.Why = why;
            report.Driver = driver;
            causes.push_back(upload::AdapterRefusal(report));
        }
    // Shown before measuring, because the viewport gets its final width when the layout of the
    // shown window is done.
    Form->show();
    const QPlainTextEdit* log = Form->LogMemo;
    const QFontMetrics metrics(log->font());
    // The document keeps its margin on both the left and the right, so it comes off the viewport's
    // width twice. What remains is the room for one line before it has to scroll.
    const int room =
        log->viewport()->width() - 2 * static_cast<int>(log->document()->documentMargin());
    for (const std::string& cause : causes)
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(cause)), room) << cause;
}

TEST_F(MainWindow, WindowSettingsAndLists) {
    EXPECT_EQ(Form->windowTitle(), QString::fromUtf8("EEPROM I2C programátor (24LCxxx)"));
    EXPECT_EQ(Form->size(), QSize(433, 401));
    // Equal minimum and maximum sizes are what keep the window from being resized, which the fixed
    // places of the controls depend on.
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
    EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(Form->font().pixelSize(), 11);
    EXPECT_EQ(Form->focusWidget(), Form->PortCombo); // where the keyboard starts

    QStringList ports, speeds;
    for (int i = 0; i < Form->PortCombo->count(); ++i)
        ports << Form->PortCombo->itemText(i);
    for (int i = 0; i < Form->SpeedCombo->count(); ++i)
        speeds << Form->SpeedCombo->itemText(i);
    EXPECT_EQ(ports.join(' '), "com1 com2 com3 com4 com5 com6 com7 com8");
    EXPECT_EQ(speeds.join(' '), "5 10 20 30 40 50 60 70 80 90 100 200 250 500 1000 2000 4000 "
                                "5000 6000 7000 8000 9000 10000");
    for (QComboBox* combo : {Form->PortCombo, Form->SpeedCombo}) {
        EXPECT_TRUE(combo->isEditable());
        // An editable QComboBox gets a completer by default. It could finish a typed text with an
        // entry of the list, so the combo boxes must have theirs removed.
        EXPECT_EQ(combo->completer(), nullptr);
    }
    EXPECT_TRUE(Form->LogMemo->isReadOnly());
    EXPECT_FALSE(Form->Memo1->isReadOnly());
    EXPECT_EQ(Form->PB->minimum(), 0);
    EXPECT_EQ(Form->PB->maximum(), 100);
    EXPECT_TRUE(Form->Label6->font().bold());
    EXPECT_TRUE(Form->Button7->font().bold());

    // Typed texts stay, also outside the lists.
    Form->PortCombo->setEditText("sim:24LC512");
    Form->SpeedCombo->setEditText("12345");
    EXPECT_EQ(Form->PortCombo->currentText(), "sim:24LC512");
    EXPECT_EQ(Form->SpeedCombo->currentText(), "12345");
    // setEditText changes just the text in the edit field. The list still has its eight entries,
    // so a typed port is not added to it.
    EXPECT_EQ(Form->PortCombo->count(), 8);

    // The create handler made the panel's master with its defaults; no port is touched.
    ASSERT_NE(ManualMaster, nullptr);
    EXPECT_EQ(ManualMaster->PortName, "com1");
    EXPECT_EQ(ManualMaster->Frequency, 2000);
    EXPECT_FALSE(ManualMaster->Connected);
}

TEST_F(MainWindow, FileChooserConfirmPutsTheFullPathAndCancelClears) {
    // Qt keeps paths with forward slashes, while the edit field is expected to show the system's
    // own separators. The chosen name is converted once here, and the names the dialog offers are
    // converted before each comparison.
    const QString chosen = QDir::toNativeSeparators(Folder.filePath("data.bin"));
    WhenModal([&] {
        Form->OD->selectFile(chosen);              // named file need not exist
        static_cast<QDialog*>(Form->OD)->accept(); // QFileDialog hides it
    });
    Form->Button2Click();
    EXPECT_EQ(Form->SoubEdit->text(), chosen);

    // Filled inside the callback, while the dialog is open, to record what it offers before the
    // cancel.
    QStringList offered;
    WhenModal([&] {
        offered = Form->OD->selectedFiles();
        Form->OD->reject();
    });
    Form->Button2Click();
    // A cancel empties the field instead of leaving the earlier path, so the path offered next
    // cannot come from the field; it has to be the chooser's own last confirmed name.
    EXPECT_TRUE(Form->SoubEdit->text().isEmpty());
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(QDir::toNativeSeparators(offered.front()), chosen);

    // After a cancel the last confirmed name is offered again.
    WhenModal([&] {
        offered = Form->OD->selectedFiles();
        Form->OD->reject();
    });
    Form->Button2Click();
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(QDir::toNativeSeparators(offered.front()), chosen);
    EXPECT_EQ(Form->OD->nameFilters(), QStringList{"soubor BIN (*.bin)"});
}

TEST(ErrorBox, CaptionAndFullStop) {
    // The test executable is mainwindow_test: its title is that name up to the first full stop,
    // with its first letter as it stands and lower case after it.
    EXPECT_EQ(ApplicationTitle(), "mainwindow_test");
    // A full stop is added unless the text is empty or already ends in a stop, a quote or a
    // closing bracket. A slash or a digit at the end does not count as an ending, so those texts
    // get one.
    const std::pair<const char*, const char*> cases[] = {
        {"Stream read error", "Stream read error."},
        {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"ends with a stop.", "ends with a stop."},
        {"ends with a quote\"", "ends with a quote\""},
        {"ends with a bracket)", "ends with a bracket)"},
        {"ends with a slash/", "ends with a slash/."},
        {"ends with a digit 7", "ends with a digit 7."},
        {"", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(MainWindow, InfoWindowIsCentredOnTheMainWindowAndNeverOffTheTopLeft) {
    struct Case {
        QPoint main;
        // Half the difference in size is added to the main window's corner, and a negative result
        // becomes 0. Across that is (433 - 827) / 2 = -197, down it is (401 - 381) / 2 = 10. So
        // 500, 400 gives 303, 410; 0, 300 gives -197, 310 and so 0, 310; 100, -50 gives -97, -40
        // and so 0, 0.
        QPoint expected;
    };
    // The info window (827 x 381) is wider than the main window (433 x 401).
    const Case cases[] = {
        {{500, 400}, {500 + (433 - 827) / 2, 400 + (401 - 381) / 2}},
        {{0, 300}, {0, 310}},
        {{100, -50}, {0, 0}},
    };
    Form->show();
    for (const auto& c : cases) {
        Form->move(c.main);
        ASSERT_EQ(Form->frameGeometry().topLeft(), c.main); // no decorations offscreen
        QPoint shown;
        // The position is read while the info window is open, and the click on its button then
        // ends the modal call. Without that click Button7Click would not return.
        WhenModal([&] {
            shown = Form2->pos();
            Form2->Button1->click();
        });
        Form->Button7Click();
        EXPECT_EQ(shown, c.expected) << c.main.x() << "," << c.main.y();
        EXPECT_FALSE(Form2->isVisible());
    }
}

namespace {
// The lines stand newest first, as the log shows them: a run reads from the last entry up to the
// first. Index 0 is therefore the final success line and the last index the first step.
const char* const kGoodRun[] = {"OK - data souhlasí :)", "Kontroluji data.",
                                "Čtu data z EEPROM.",    "Zapisuji data do EEPROM.",
                                "Rychlost nastavena.",   "Port nastaven."};

} // namespace

TEST_F(MainWindow, UploadDrivesTheLogTheBarAndTheCounter) {
    std::vector<std::uint8_t> data(20);
    // The values 0, 7, 14 up to 133 are all different, so a byte that is lost, repeated or out of
    // place shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    Form->SoubEdit->setText(WriteFile("data.bin", data));
    // The bench's port name sends the upload to the simulated programmer instead of a real port.
    Form->PortCombo->setEditText(QString::fromStdString(Bench.PortName));
    QString counterAtFirstPump;
    int barAtFirstPump = -1;
    // Runs while the upload is still inside the click. One byte of 20 is done by then, hence 1/20
    // in the counter and 100 * 1 / 20 = 5 on the bar; both are cleared by the end of the run, so
    // they have to be copied here.
    WhenModal([&] {
        counterAtFirstPump = Form->Label3->text();
        barAtFirstPump = Form->PB->value();
    });
    Form->Button1->click();

    QStringList expected;
    for (const char* line : kGoodRun)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(Lines(Form->LogMemo), expected);
    EXPECT_EQ(counterAtFirstPump, "1/20 [B]");
    EXPECT_EQ(barAtFirstPump, 5);
    EXPECT_EQ(Form->PB->value(), 0);
    EXPECT_EQ(Form->Label3->text(), "");
    EXPECT_TRUE(ErrorBoxes.isEmpty());
    std::ifstream back(Folder.filePath("test.bin").toStdString(), std::ios::binary);
    std::vector<std::uint8_t> read((std::istreambuf_iterator<char>(back)), {});
    // The file the run leaves as test.bin must equal the source byte for byte, which checks the
    // data apart from the success line in the log.
    EXPECT_EQ(read, data);
    EXPECT_EQ(Bench.Programmer->StopBlocked, 0);
    EXPECT_FALSE(Bench.Programmer->Held());
}

// A file with a Czech name is uploaded like any other, on every system.
TEST_F(MainWindow, UploadsAFileWithACzechName) {
    const std::vector<std::uint8_t> data = {0x10, 0x20, 0x30, 0x40};
    Form->SoubEdit->setText(WriteFile(QString::fromUtf8("čip nový.bin"), data));
    Form->PortCombo->setEditText(QString::fromStdString(Bench.PortName));
    Form->Button1->click();
    EXPECT_TRUE(ErrorBoxes.isEmpty()) << ErrorBoxes.join("; ").toStdString();
    ASSERT_FALSE(Lines(Form->LogMemo).isEmpty());
    // The last line of the log is the oldest, so this shows the run got past setting the port.
    // That the upload succeeded is shown by the bytes compared below.
    EXPECT_EQ(Lines(Form->LogMemo).last(), QString::fromUtf8(kGoodRun[std::size(kGoodRun) - 1]));
    std::ifstream back(PathOf(Folder.filePath("test.bin")), std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(back)), {}), data);
}

TEST_F(MainWindow, PlatformFailureShowsTheErrorBoxAndTheProgramCarriesOn) {
    Form->SoubEdit->setText(WriteFile("data.bin", {1, 2, 3}));
    Form->PortCombo->setEditText(QString::fromStdString(Bench.PortName));
    Form->SpeedCombo->setEditText("abc");
    Form->Button1->click();
    EXPECT_EQ(ErrorBoxes, QStringList{"mainwindow_test | 'abc' is not a valid integer value."});
    // The port's name is taken before the speed is converted, so one line is logged before the
    // error. The conversion fails before the port is opened, which is why Opens stays 0.
    EXPECT_EQ(Lines(Form->LogMemo), QStringList{"Port nastaven."});
    EXPECT_FALSE(Bench.Programmer->Held());
    EXPECT_EQ(Bench.Programmer->Opens, 0);

    // A missing file is a log line, not a box.
    Form->SoubEdit->setText(Folder.filePath("missing.bin"));
    Form->Button1->click();
    // The one box is still that of the bad speed. SpeedCombo still holds abc here, so the missing
    // file must be noticed before the speed is converted.
    EXPECT_EQ(ErrorBoxes.size(), 1);
    EXPECT_EQ(
        Lines(Form->LogMemo).front(),
        QString::fromUtf8("Soubor \"%1\" nebyl nalezen !").arg(Folder.filePath("missing.bin")));
}

TEST_F(MainWindow, CloseRequestDuringAnUploadWaitsForTheUploadToEnd) {
    Form->show();
    Form->SoubEdit->setText(WriteFile("data.bin", std::vector<std::uint8_t>(8, 0x5A)));
    Form->PortCombo->setEditText(QString::fromStdString(Bench.PortName));
    bool visibleAfterClose = false, masterGone = false, visibleAfterSecond = false;
    // Everything in this callback happens in the middle of the upload. The first close destroys
    // the manual panel's master at once but leaves the window up, since the running upload still
    // uses its widgets. States are copied to locals because they are different once the click
    // returns.
    WhenModal([&] {
        Form->close();
        masterGone = ManualMaster == nullptr;
        visibleAfterClose = Form->isVisible();
        Form->close(); // nothing left to destroy: changes nothing
        visibleAfterSecond = Form->isVisible();
        Form->Button9->click(); // the panel must not reach the destroyed master
        Form->Button3->click();
    });
    Form->Button1->click();
    EXPECT_TRUE(masterGone);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(visibleAfterSecond);
    // The success line on top shows that the close request did not cut the upload short.
    EXPECT_EQ(Lines(Form->LogMemo).front(), QString::fromUtf8(kGoodRun[0]));
    EXPECT_FALSE(Form->isVisible()); // closed once the upload had returned
    // Button9 and Button3 were clicked after the master was gone. Empty fields show that their
    // handlers did nothing, rather than reporting a line state or a connection that no longer
    // exists.
    EXPECT_EQ(Form->Edit1->text(), "");
    EXPECT_TRUE(Lines(Form->Memo1).isEmpty());
}
