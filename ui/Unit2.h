#pragma once

#include <QDialog>

namespace Ui {
class TForm2;
}

class QKeyEvent;
class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The info window: the adapter's schematic, the notes and the warning. Shown modally by the
// main window's "?" button; only "Zavřít" closes it (result 1). It has no close box, and
// neither Escape nor the window system's close request closes it.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QLabel* Image1;
    QPlainTextEdit* Memo2; // warning
    QPlainTextEdit* Memo1; // notes
    QPushButton* Button1;  // "Zavřít", modal result 1

    // A dialog rejects itself on Escape and on a close request; this one stays open.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::TForm2* Form;
};

extern TForm2* Form2;
