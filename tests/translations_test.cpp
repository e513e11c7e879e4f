/*
 * Checks where Qt's own translations are looked for, in what order, and what loading them does to
 * a standard button. The tests pass their own folder lists to InstallQtTranslations and judge the
 * result by the returned translator's file path and by the Cancel button's text. An installed
 * translator affects the whole process, so each test has to let go of its own before the next one
 * expects English.
 */
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString QtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);

// Builds a new box on each call, so the text comes from the translators installed at that moment.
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
    EXPECT_EQ(CancelText(), "Cancel");
    // With nothing in the first folder, the search has to go on to the second.
    QTemporaryDir empty;
    std::unique_ptr<QTranslator> translator(InstallQtTranslations({empty.path(), QtFolder}));
    ASSERT_NE(translator, nullptr);
    // Compared as QDir, so two spellings of the same path count as equal.
    EXPECT_EQ(QDir(translator->filePath()), QDir(QtFolder + "/qtbase_cs.qm"));
    EXPECT_EQ(CancelText(), QString::fromUtf8("Zrušit"));
    translator.reset(); // uninstalls itself
    EXPECT_EQ(CancelText(), "Cancel");
}

TEST(QtTranslations, TheCopyBesideTheExecutableComesFirst) {
    // Declared before the translator, so the copied file outlives it.
    QTemporaryDir beside;
    ASSERT_TRUE(QFile::copy(QtFolder + "/qtbase_cs.qm", beside.filePath("qtbase_cs.qm")));
    // Both folders hold the file, so only their order decides.
    std::unique_ptr<QTranslator> translator(InstallQtTranslations({beside.path(), QtFolder}));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->filePath(), beside.filePath("qtbase_cs.qm"));
}

TEST(QtTranslations, NoneFoundLeavesQtInEnglish) {
    QTemporaryDir empty;
    EXPECT_EQ(InstallQtTranslations({empty.path()}), nullptr);
    EXPECT_EQ(CancelText(), "Cancel");
}
