#pragma once

#include "bus/i2c.h"
#include "eeprom/upload.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TForm1;
}

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TBevel;

// The main window: port, speed and file at the top, the upload log, and the manual bus panel.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, top to bottom.
    QLabel* Label2;
    QComboBox* PortCombo;
    QLabel* Label1;
    QComboBox* SpeedCombo;
    QPushButton* Button1; // "Nahrát data"
    QPushButton* Button7; // "?"
    QProgressBar* PB;
    QLabel* Label3;       // byte counter
    QPushButton* Button2; // "Soubor"
    QLineEdit* SoubEdit;
    TBevel* Bevel1;
    QPlainTextEdit* LogMemo;
    TBevel* Bevel2;
    QLabel* Label6;
    QPushButton* Button3; // "Pripojit PORT"
    QPushButton* Button4; // "Odpojit PORT"
    QPlainTextEdit* Memo1;
    QPushButton* Button5;  // "START sek."
    QPushButton* Button6;  // "STOP sek."
    QPushButton* Button9;  // "SDA1"
    QPushButton* Button10; // "SDA0"
    QLineEdit* Edit1;
    QLineEdit* Edit3;
    QLabel* Label4;
    QPushButton* Button11; // "SCL1"
    QPushButton* Button12; // "SCL0"
    QLineEdit* Edit2;
    QLineEdit* Edit4;
    QLabel* Label5;
    QFileDialog* OD;

    // Handlers.
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();

    // Where uploads get their master and put test.bin; tests replace them.
    eeprom::MasterFactory UploadMasterFactory;
    std::function<std::string()> TestBinFolder;

    bool UploadRunning() const { return UploadsRunning > 0; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DriveLine(QLineEdit* commanded, QLineEdit* readBack, bool high,
                   void (TI2CMaster::*drive)(), bool (TI2CMaster::*read)());

    Ui::TForm1* Form;
    int UploadsRunning = 0;
    bool CloseRequested = false;
    QString LastChosenFile;
};

extern TForm1* Form1;

// The manual panel's master: created by FormCreate, destroyed by FormClose.
extern std::unique_ptr<TI2CMaster> ManualMaster;

// Inserts `line` as the first line of a memo: the newest line is always on top.
void InsertLineAtTop(QPlainTextEdit* memo, const QString& line);
