#pragma once

#include <QDialog>

namespace Ui {
class TForm2;
}

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The info window: the adapter's schematic, the notes and the warning. Shown modally by the
// main window's "?" button; only "Zavřít" closes it.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QLabel* Image1;
    QPlainTextEdit* Memo2; // warning
    QPlainTextEdit* Memo1; // notes
    QPushButton* Button1;  // "Zavřít"

private:
    Ui::TForm2* Form;
};

extern TForm2* Form2;
