#pragma once

#include "bus/i2c.h"
#include "ui_Unit1.h"
#include "upload/upload.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QFileDialog;

// The main window: port, speed and file at the top, the upload log, and the manual bus panel.
// Its controls, top to bottom, are the members that Unit1.ui names (Label2, PortCombo, Label1,
// SpeedCombo, Button1 "Nahrát data", Button7 "?", PB, Label3 the byte counter, Button2
// "Soubor", SoubEdit, Bevel1, LogMemo, and the manual panel: Bevel2, Label6, Button3 "Pripojit
// PORT", Button4 "Odpojit PORT", Memo1, Button5 "START sek.", Button6 "STOP sek.", Button9
// "SDA1", Button10 "SDA0", Edit1, Edit3, Label4, Button11 "SCL1", Button12 "SCL0", Edit2,
// Edit4, Label5).
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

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

    // Where uploads get their master (each run a fresh one, made by UploadPrototype->Create())
    // and put test.bin; tests replace them.
    std::unique_ptr<TI2CMaster> UploadPrototype;
    std::function<std::string()> TestBinFolder;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DriveLine(QLineEdit* commanded, QLineEdit* readBack, bool high,
                   void (TI2CMaster::*drive)(), bool (TI2CMaster::*read)());

    int UploadsRunning = 0;
    bool CloseRequested = false;
    QString LastChosenFile;
};

extern TForm1* Form1;

// The manual panel's master: created by FormCreate, destroyed by FormClose.
extern std::unique_ptr<TI2CMaster> ManualMaster;

// Inserts `line` as the first line of a memo: the newest line is always on top.
void InsertLineAtTop(QPlainTextEdit* memo, const QString& line);
