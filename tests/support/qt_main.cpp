// The main of the window tests: one QApplication for the whole executable, on Qt's offscreen
// platform unless the caller chose another one (a real display, to watch). The offscreen
// screen is an ordinary one of 1280 x 1024 pixels (Qt's own is 800 x 800, too narrow for the
// info window); QT_SCALE_FACTOR scales it as it would a real one.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The platform's options are separated by colons, so the file is named by a path relative
    // to the current folder, which has none even on Windows.
    QTemporaryDir screenFolder(QDir::current().filePath(QStringLiteral("offscreen-XXXXXX")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString config = QDir(screenFolder.path()).filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (screenFolder.isValid() && file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280,
                "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM",
                    "offscreen:configfile=" + QDir::current().relativeFilePath(config).toUtf8());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
#ifdef _WIN32
    // On Windows the offscreen platform reads the fonts of one folder, by default one inside
    // Qt's installation that holds none; the system's font folder is the one a window sees.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR",
                QStandardPaths::writableLocation(QStandardPaths::FontsLocation).toUtf8());
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
