#include "Unit1.h"

#include "ErrorBox.h"
#include "Translations.h"
#include "Unit2.h"
#include "WindowFont.h"
#include "platform/exceptions.h"
#include "platform/executable.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QTextCursor>

#include <algorithm>
#include <exception>
#include <limits>

TForm1* Form1 = nullptr;
std::unique_ptr<TI2CMaster> ManualMaster;

void InsertLineAtTop(QPlainTextEdit* memo, const QString& line) {
    QTextDocument* doc = memo->document();
    if (doc->isEmpty()) {
        memo->setPlainText(line);
        return;
    }
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line + QLatin1Char('\n'));
}

namespace {

// The run's view of the window: the log, the progress bar, the byte counter, the pump.
class FormUploadView final : public upload::UploadView {
public:
    explicit FormUploadView(TForm1& form) : Form(form) {}
    void AddLogLine(const std::string& line) override {
        InsertLineAtTop(Form.LogMemo, QString::fromStdString(line));
    }
    void SetProgressPosition(int position) override { Form.PB->setValue(position); }
    void SetProgressMax(int max) override { Form.PB->setMaximum(max); }
    void SetCounterText(const std::string& text) override {
        Form.Label3->setText(QString::fromStdString(text));
    }
    void PumpMessages() override { QCoreApplication::processEvents(); }

private:
    TForm1& Form;
};

void AppendChar(QLineEdit* edit, bool one) {
    edit->setText(edit->text() + (one ? QLatin1Char('1') : QLatin1Char('0')));
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);

    // Window settings: fixed client area, no maximize box, button-face background.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(433, 401);
    setFont(WindowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    QFont bold = WindowFont();
    bold.setBold(true);
    Label6->setFont(bold);
    Button7->setFont(bold);
    QPalette blue = Button7->palette();
    blue.setColor(QPalette::ButtonText, Qt::blue);
    Button7->setPalette(blue);
    // Two labels take the size of their text, in the font they are drawn in: a substitute for
    // the design font has other widths, and a label left at its design size would clip it.
    for (QLabel* label : {Label2, Label1})
        label->resize(label->sizeHint());
    // The line histories grow by one character per click, without end: no length limit.
    for (QLineEdit* history : {Edit1, Edit2, Edit3, Edit4})
        history->setMaxLength(std::numeric_limits<int>::max());

    // Both combo boxes take any text and complete nothing.
    for (QComboBox* combo : {PortCombo, SpeedCombo}) {
        combo->setCompleter(nullptr);
        combo->setInsertPolicy(QComboBox::NoInsert);
    }
    PortCombo->setCurrentIndex(0);
    SpeedCombo->setCurrentText(QStringLiteral("7000"));
    // The byte counter changes with every byte of an upload: plain text at a fixed size keeps
    // each change to a repaint of the label alone.
    Label3->setTextFormat(Qt::PlainText);
    Label3->setFixedSize(Label3->size());
    Label3->setAutoFillBackground(true); // opaque: the window behind it need not repaint
    PB->setRange(0, 100);
    PB->setValue(0);

    OD = new QFileDialog(this);
    OD->setNameFilter(QStringLiteral("soubor BIN (*.bin)"));
    OD->setFileMode(QFileDialog::AnyFile);
    OD->setAcceptMode(QFileDialog::AcceptOpen);
    OD->setOption(QFileDialog::DontUseNativeDialog, true);
    OD->setSizeGripEnabled(true);
    UseDefaultLocaleInFileColumns(*OD);

    UploadPrototype = std::make_unique<TI2CMaster>();
    // test.bin goes beside the executable; an installed program's folder is not the user's to
    // write, and then it goes to the user's data folder.
    TestBinFolder = [] {
        return platform::WritableFolderOr(platform::ExecutableFolder(), "Programator");
    };

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
    connect(Button12, &QPushButton::clicked, this, &TForm1::Button12Click);

    PortCombo->setFocus();
    FormCreate(); // the window and all its controls exist now
}

void TForm1::FormCreate() {
    ManualMaster = std::make_unique<TI2CMaster>();
}

void TForm1::FormClose() {
    // Releases the panel's port, with a STOP first if a START is pending. Once gone, it is gone:
    // a second close request finds nothing to destroy.
    ManualMaster.reset();
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    if (UploadsRunning > 0) {
        // The upload runs on inside its pumping; the program ends when it has returned.
        CloseRequested = true;
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::Button1Click() {
    upload::UploadInput input;
    input.SourcePath = SoubEdit->text().toStdString();
    input.PortName = PortCombo->currentText().toStdString();
    input.SpeedText = SpeedCombo->currentText().toStdString();
    input.TestBinFolder = TestBinFolder();
    FormUploadView view(*this);
    ++UploadsRunning;
    // Exceptions must not leave a Qt event handler: the run has cleaned up already, the box
    // tells the user, and the program carries on.
    try {
        upload::RunUpload(input, view, *UploadPrototype);
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromStdString(e.what()));
    }
    --UploadsRunning;
    if (UploadsRunning == 0 && CloseRequested)
        close();
}

void TForm1::Button2Click() {
    if (!LastChosenFile.isEmpty())
        OD->selectFile(LastChosenFile);
    if (OD->exec() == QDialog::Accepted && !OD->selectedFiles().isEmpty()) {
        LastChosenFile =
            QDir::toNativeSeparators(QFileInfo(OD->selectedFiles().first()).absoluteFilePath());
        SoubEdit->setText(LastChosenFile);
    } else {
        SoubEdit->clear();
    }
}

void TForm1::Button7Click() {
    if (!Form2)
        return;
    // Centred on the main window's outer frame as it stands now; never off the top or left.
    const QRect main = frameGeometry();
    const QSize decoration = main.size() - size();
    // At its fixed size wherever that fits the screen's free area (beside the panels). Where it
    // does not (a small screen, a large scale), the window is made to fit and kept within the
    // area: it has no close box, and "Zavřít" off the screen would leave no way out.
    const QScreen* screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const bool fixed = !screen || Form2->FitInto(available.size() - decoration);
    const QSize outer = Form2->size() + decoration;
    int left = std::max(0, main.left() + (main.width() - outer.width()) / 2);
    int top = std::max(0, main.top() + (main.height() - outer.height()) / 2);
    if (!fixed) {
        left = std::max(available.left(), std::min(left, available.right() + 1 - outer.width()));
        top = std::max(available.top(), std::min(top, available.bottom() + 1 - outer.height()));
    }
    Form2->move(left, top);
    Form2->exec();
}

// The manual panel. Nothing here looks at Connected or Status (the self-test at connect asks
// only whether the serial object holds a port). After the close handler has
// destroyed ManualMaster (possible only while an upload still runs), the panel does nothing.

void TForm1::Button3Click() {
    if (!ManualMaster)
        return;
    ManualMaster->PortName = PortCombo->currentText().toStdString();
    ManualMaster->SetFrequency(1);
    ManualMaster->Open();
    // The line self-test, so that the line reads below come from a fresh status on a cable
    // whose status lags. Unpaced: at the panel's 1 Hz each Delay would last a second.
    if (ManualMaster->Serial->InstanceActive())
        ManualMaster->SelfTest(/*paced=*/false);
    InsertLineAtTop(Memo1, QStringLiteral("Oteviram port"));
}

void TForm1::Button4Click() {
    if (!ManualMaster)
        return;
    ManualMaster->Close();
    InsertLineAtTop(Memo1, QStringLiteral("Zaviram port"));
}

void TForm1::Button5Click() {
    if (!ManualMaster)
        return;
    ManualMaster->Start();
    InsertLineAtTop(Memo1, QStringLiteral("Start sekvence OK"));
}

void TForm1::Button6Click() {
    if (!ManualMaster)
        return;
    ManualMaster->Stop();
    InsertLineAtTop(Memo1, QStringLiteral("Stop sekvence OK"));
}

// One click of a line button: the commanded level goes into its history before the line is
// driven, the level the adapter then reports into the read-back history at once.
void TForm1::DriveLine(QLineEdit* commanded, QLineEdit* readBack, bool high,
                       void (TI2CMaster::*drive)(), bool (TI2CMaster::*read)()) {
    if (!ManualMaster)
        return;
    AppendChar(commanded, high);
    ((*ManualMaster).*drive)();
    AppendChar(readBack, ((*ManualMaster).*read)());
}

void TForm1::Button9Click() {
    DriveLine(Edit1, Edit3, true, &TI2CMaster::SdaHigh, &TI2CMaster::GetSda);
}

void TForm1::Button10Click() {
    DriveLine(Edit1, Edit3, false, &TI2CMaster::SdaLow, &TI2CMaster::GetSda);
}

void TForm1::Button11Click() {
    DriveLine(Edit2, Edit4, true, &TI2CMaster::SclHigh, &TI2CMaster::GetScl);
}

void TForm1::Button12Click() {
    DriveLine(Edit2, Edit4, false, &TI2CMaster::SclLow, &TI2CMaster::GetScl);
}
