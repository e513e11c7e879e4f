#pragma once

#include <QString>

class QTranslator;

namespace studio {

// The studio's languages: English, its texts as written, and Czech from the translation built
// into the program (studio_cs.qm, made by lrelease from translations/studio_cs.ts), with Qt's
// own texts (the file chooser, the standard buttons) from qtbase_cs.qm where it is found.
class Language {
public:
    Language() = default;
    ~Language();
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    // "cs" or "en"; "" follows the system: Czech where the system's language is Czech.
    static QString Resolve(const QString& choice);

    // Installs the language into the running application (a change reaches every window as a
    // LanguageChange event). False when the Czech translation could not be loaded.
    bool install(const QString& choice);
    QString current() const { return Current; }

private:
    void remove();

    QTranslator* Studio = nullptr;
    QTranslator* QtTexts = nullptr;
    QString Current = QStringLiteral("en");
};

} // namespace studio
