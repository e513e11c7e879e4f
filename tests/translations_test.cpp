/*
 * Checks that Qt's standard dialogs appear in Czech: where the catalogue is looked for, which copy
 * wins, what happens when there is none, and how a file chooser words its columns. CancelText and
 * ChooserColumns read the texts from real widgets, so a catalogue that loads without taking effect
 * is noticed. Translators and the default locale belong to the whole process, so the tests hold
 * translators in unique_ptr and the last one puts the locale back; the English checks depend on
 * that.
 */
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString QtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);

// Makes a new box on each call, because a button gets its text when it is created; the result
// shows the translators installed at that moment.
QString CancelText() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

} // namespace

TEST(QtTranslations, AreLookedForBesideTheExecutableThenInQtsFolder) {
    const QStringList folders = QtTranslationFolders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath() + "/translations");
    EXPECT_EQ(folders[1], QtFolder);
}

TEST(QtTranslations, MakeTheStandardButtonsCzech) {
    ASSERT_TRUE(QFile::exists(QtFolder + "/qtbase_cs.qm"))
        << "qtbase_cs.qm is missing: scripts/install-deps installs qt6-translations-l10n";
    // Shows that the Czech text below comes from the translator and was not there before.
    EXPECT_EQ(CancelText(), "Cancel");
    // Listed first, so the search has to go on past a folder without the catalogue.
    QTemporaryDir empty;
    std::unique_ptr<QTranslator> translator(InstallQtTranslations({empty.path(), QtFolder}));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(QDir(translator->filePath()), QDir(QtFolder + "/qtbase_cs.qm"));
    EXPECT_EQ(CancelText(), QString::fromUtf8("Zrušit"));
    translator.reset(); // uninstalls itself
    EXPECT_EQ(CancelText(), "Cancel");
}

TEST(QtTranslations, TheCopyBesideTheExecutableComesFirst) {
    QTemporaryDir beside;
    ASSERT_TRUE(QFile::copy(QtFolder + "/qtbase_cs.qm", beside.filePath("qtbase_cs.qm")));
    // Both folders hold the catalogue, so only their order decides, and the translator's path
    // tells which copy was loaded.
    std::unique_ptr<QTranslator> translator(InstallQtTranslations({beside.path(), QtFolder}));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->filePath(), beside.filePath("qtbase_cs.qm"));
}

TEST(QtTranslations, NoneFoundLeavesQtInEnglish) {
    QTemporaryDir empty;
    EXPECT_EQ(InstallQtTranslations({empty.path()}), nullptr);
    EXPECT_EQ(CancelText(), "Cancel");
}

namespace {

// The file chooser's detail columns of one folder, once its model has read it: name -> the
// size, type and date columns.
QMap<QString, QStringList> ChooserColumns(QFileDialog& chooser, const QString& folder,
                                          int entries) {
    chooser.setDirectory(folder);
    auto* view = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
    EXPECT_NE(view, nullptr);
    QMap<QString, QStringList> rows;
    if (!view)
        return rows;
    // `entries` must not exceed what the folder holds, as the wait below has no time limit. The
    // caller passes 6: five files and one subfolder.
    QAbstractItemModel* model = view->model();
    // The model reads the folder on a thread of its own and tells by events.
    while (model->rowCount(view->rootIndex()) < entries)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        QStringList columns;
        for (int column = 1; column < 4; ++column)
            columns << model->index(row, column, view->rootIndex()).data().toString();
        rows[model->index(row, 0, view->rootIndex()).data().toString()] = columns;
    }
    // The four column titles share the map under the key "header", so no entry in the folder may
    // have that name.
    for (int column = 0; column < 4; ++column)
        rows[QStringLiteral("header")] << model->headerData(column, Qt::Horizontal).toString();
    return rows;
}

// A failed ASSERT leaves only this function; the calling test runs on with the failure recorded.
void PutFile(const QString& path, qint64 size, const QDateTime& modified) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(static_cast<qsizetype>(size), 'x'));
    ASSERT_TRUE(file.flush()); // the time is set after the last write
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

// Qt's Czech catalogue lacks some texts of the file chooser ("Folder"), and its sizes and dates
// come in the system's language: with the program's own catalogue after Qt's and the Czech
// locale, the whole chooser is Czech.
TEST(QtTranslations, TheFileChoosersColumnsAreCzech) {
    // Qt asks the translator installed last first, so where both catalogues have a text, the
    // program's own wins.
    std::unique_ptr<QTranslator> qt(InstallQtTranslations({QtFolder}));
    ASSERT_NE(qt, nullptr);
    std::unique_ptr<QTranslator> own(InstallOwnTranslations());
    ASSERT_NE(own, nullptr);
    // A default-constructed QLocale is a copy of the current default, kept to be restored at the
    // end.
    const QLocale before;
    UseCzechLocale();
    {
        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("podklady")));
        const QDateTime modified(QDate(2024, 3, 5), QTime(14, 7));
        // The sizes take in the Czech plural forms: 1 bajt, 3 bajty, 5 and 0 bajtů. The last one
        // checks unit and decimal comma: 1500 / 1024 = 1.4648, shown as "1,46 KiB".
        const struct {
            const char* name;
            qint64 size;
            const char* shown;
        } files[] = {
            {"jeden.bin", 1, "1 bajt"}, {"tri.bin", 3, "3 bajty"},       {"pet.bin", 5, "5 bajtů"},
            {"nula.bin", 0, "0 bajtů"}, {"velky.bin", 1500, "1,46 KiB"},
        };
        for (const auto& f : files)
            PutFile(folder.filePath(QString::fromLatin1(f.name)), f.size, modified);

        // Created after the translators and the locale are in place, so its texts are made with
        // them.
        TForm1 form;
        const auto rows = ChooserColumns(*form.OD, folder.path(), 6);
        EXPECT_EQ(rows.value(QStringLiteral("header")),
                  QStringList({QString::fromUtf8("Název"), QStringLiteral("Velikost"),
                               QStringLiteral("Typ"), QString::fromUtf8("Datum změny")}));
        const QStringList subfolder = rows.value(QStringLiteral("podklady"));
        ASSERT_EQ(subfolder.size(), 3);
        // A folder shows no size, but the column is still there, which keeps the type at index 1.
        EXPECT_EQ(subfolder[0], QString());
#ifdef _WIN32
        EXPECT_EQ(subfolder[1], QString::fromUtf8("Složka souborů")); // Explorer's "File Folder"
#else
        EXPECT_EQ(subfolder[1], QString::fromUtf8("Složka"));
#endif
        for (const auto& f : files) {
            const QStringList columns = rows.value(QString::fromLatin1(f.name));
            SCOPED_TRACE(f.name);
            ASSERT_EQ(columns.size(), 3);
            EXPECT_EQ(columns[0], QString::fromUtf8(f.shown));
            // The type's exact wording is left open; only the text "unknown" is ruled out.
            EXPECT_NE(columns[1], QStringLiteral("unknown"));
            EXPECT_EQ(columns[2], QStringLiteral("05.03.24 14:07"));
        }
    }
    // Comes after the block, when the form has already been destroyed.
    ManualMaster.reset();
    QLocale::setDefault(before);
}
