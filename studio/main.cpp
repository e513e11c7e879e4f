// Programátor Studio: the chip list, the buffer editor and the operations in one window.
#include "chip/chips.h"
#include "sim/simulated_programmer.h"
#include "studio/mainwindow.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Programator"));
    QApplication::setApplicationName(QStringLiteral("Programator Studio"));
    QApplication::setApplicationDisplayName(QStringLiteral("Programátor Studio"));
    QApplication::setApplicationVersion(QStringLiteral(PROGRAMMER_VERSION_TEXT));
    QApplication::setDesktopFileName(QStringLiteral("org.example.programator.studio"));

    // The simulated programmers, by every name the chip table knows.
    sim::RegisterStandardPorts([](const std::string& name) {
        const auto found = chip::FindChip(name);
        return found ? found->Name : name;
    });

    QSettings settings;
    studio::StudioWindow window(settings);
    window.show();
    // A file named on the command line (or by the desktop, opening one) goes into the buffer.
    if (const QStringList arguments = QApplication::arguments(); arguments.size() > 1)
        window.openFile(arguments[1]);
    return QApplication::exec();
}
