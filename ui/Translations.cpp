#include "Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

QStringList QtTranslationFolders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QTranslator* InstallQtTranslations(const QStringList& folders) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_cs"), folder) &&
            QCoreApplication::installTranslator(translator))
            return translator;
    }
    delete translator;
    return nullptr;
}

namespace {

// Qt's texts that its Czech catalogue (qtbase_cs) lacks, by context and source text. The kinds
// of entry in the file chooser's type column come from QAbstractFileIconProvider, which the
// catalogue knows only under its old name, QFileIconProvider.
struct MissingText {
    const char* Context;
    const char* Source;
    const char* Czech;
};
constexpr MissingText MissingTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "Složka"},
    {"QAbstractFileIconProvider", "File Folder", "Složka souborů"},
    {"QAbstractFileIconProvider", "Drive", "Jednotka"},
    {"QAbstractFileIconProvider", "File", "Soubor"},
    {"QAbstractFileIconProvider", "Shortcut", "Zástupce"},
    {"QAbstractFileIconProvider", "Alias", "Alias"},
    {"QAbstractFileIconProvider", "Unknown", "Neznámý"},
};

class TMissingQtTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (!context || !sourceText)
            return {};
        for (const MissingText& text : MissingTexts)
            if (std::strcmp(text.Context, context) == 0 &&
                std::strcmp(text.Source, sourceText) == 0)
                return QString::fromUtf8(text.Czech);
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

QTranslator* InstallOwnTranslations() {
    auto* translator = new TMissingQtTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(translator);
    return translator;
}

void UseCzechLocale() {
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
}

namespace {

// The size and date columns of the file model, written again in the default locale.
class TLocaleFileColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case SizeColumn:
            return files->isDir(source) ? QString() : Size(files->size(source));
        case TimeColumn:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

private:
    enum { SizeColumn = 1, TimeColumn = 3 }; // QFileSystemModel's columns

    // Czech counts bytes in three forms (1 bajt, 2 až 4 bajty, 5 bajtů); the locale's data has
    // one ("bajty") for all.
    static QString Size(qint64 bytes) {
        const QLocale locale;
        if (locale.language() != QLocale::Czech || bytes >= 1024)
            return locale.formattedDataSize(bytes);
        const char* unit = bytes == 1 ? "bajt" : bytes >= 2 && bytes <= 4 ? "bajty" : "bajtů";
        return locale.toString(bytes) + QLatin1Char(' ') + QString::fromUtf8(unit);
    }
};

} // namespace

void UseDefaultLocaleInFileColumns(QFileDialog& dialog) {
    dialog.setProxyModel(new TLocaleFileColumns(&dialog));
}
