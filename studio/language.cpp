#include "studio/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// The translation is a resource of this static library: registered here, where it is used, not by
// a static constructor that the linker might drop. Q_INIT_RESOURCE must stand outside namespaces.
static void InitialiseTranslations() {
    Q_INIT_RESOURCE(studio_translations);
}

namespace studio {

Language::~Language() {
    remove();
}

QString Language::Resolve(const QString& choice) {
    if (choice == QLatin1String("cs") || choice == QLatin1String("en"))
        return choice;
    return QLocale::system().language() == QLocale::Czech ? QStringLiteral("cs")
                                                          : QStringLiteral("en");
}

void Language::remove() {
    for (QTranslator** translator : {&Studio, &QtTexts})
        if (*translator) {
            QCoreApplication::removeTranslator(*translator);
            delete *translator;
            *translator = nullptr;
        }
}

bool Language::install(const QString& choice) {
    const QString language = Resolve(choice);
    remove();
    Current = QStringLiteral("en");
    if (language == QLatin1String("en")) {
        // No translator: a LanguageChange still goes out, so that every text is set again.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        return true;
    }
    InitialiseTranslations();
    auto* studio = new QTranslator;
    if (!studio->load(QStringLiteral(":/studio/translations/studio_cs.qm"))) {
        delete studio;
        return false;
    }
    // Qt's own texts: beside the executable (the Windows package), else Qt's folder (Debian).
    auto* qt = new QTranslator;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    if (qt->load(QStringLiteral("qtbase_cs"), beside) ||
        qt->load(QStringLiteral("qtbase_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(QtTexts = qt);
    else
        delete qt;
    QCoreApplication::installTranslator(Studio = studio);
    Current = QStringLiteral("cs");
    return true;
}

} // namespace studio
