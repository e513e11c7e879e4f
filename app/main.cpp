// Start-up and end of the program: the platform, the application object, the main window
// (whose create handler makes the manual panel's master), the hidden info window, and the
// message loop with the main window centred on the desktop. The loop ends when the main window
// has closed: by the user, or at the system's request (a log-out, a termination signal).
#include "resources/Resources.h"
#include "sim/simulated_programmer.h"
#include "ui/TerminationSignals.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/WindowFont.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ApplicationIcon());
    QApplication::setFont(WindowFont());
    InstallQtTranslations();  // the file chooser and the boxes' buttons in Czech too
    InstallOwnTranslations(); // what Qt's Czech lacks
    UseCzechLocale();         // the file chooser's dates, sizes and kinds of file

    // The simulated programmers, offered beside the real ports.
    sim::RegisterStandardPorts();

    // kill, a closed terminal or Ctrl-C: the windows close as at a log-out.
    TTerminationSignals terminationSignals;

    TForm1 form1;
    Form1 = &form1;
    TForm2 form2(&form1);
    Form2 = &form2;

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = form1.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        form1.move(frame.topLeft());
    }
    form1.show();
    const int result = QApplication::exec();
    Form2 = nullptr;
    Form1 = nullptr;
    return result;
}
