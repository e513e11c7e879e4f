#pragma once

#include "ui_Unit2.h"

#include <QDialog>

class QKeyEvent;
class QCloseEvent;

// The info window: the adapter's schematic, the notes and the warning. Shown modally by the
// main window's "?" button; only "Zavřít" closes it (result 1). It has no close box, and
// neither Escape nor the window system's close request closes it; only a quit asked by the system
// (a log-out, a shutdown, a termination signal) closes it as well. Its controls are the members
// that Unit2.ui names: Image1 (the schematic), Memo2 (the warning), Memo1 (the notes) and
// Button1 ("Zavřít", modal result 1).
class TForm2 : public QDialog, public Ui::TForm2 {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

    // The window in `room`, the client area the screen has for it: at its fixed size and
    // layout whenever they fit, and otherwise as large as the room allows, with the picture
    // scaled down and the notes shorter, so that the whole window and "Zavřít" stay within it.
    // True when the window has its fixed size.
    bool FitInto(const QSize& room);

    // A dialog rejects itself on Escape and on a close request; this one stays open.
    void reject() override;

    // Watches the application for the system's quit.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

extern TForm2* Form2;
