#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QTranslator;

// Qt's own texts (the file chooser, the standard buttons of the boxes) in Czech like the rest of
// the program: the file qtbase_cs.qm, looked for first in the folder `translations` beside the
// executable (where the Windows package puts it), then in Qt's translations folder (where
// Debian's qt6-translations-l10n puts it).
QStringList QtTranslationFolders();

// Installs qtbase_cs.qm from the first of `folders` that has it into the running application,
// which owns the translator; returns it, or nullptr when no folder had the file (the texts then
// stay in English).
QTranslator* InstallQtTranslations(const QStringList& folders = QtTranslationFolders());

// The texts of Qt's file chooser that Qt's Czech catalogue lacks ("Folder" and the other kinds of
// entry), in a catalogue of the program's own, installed after Qt's so that it is asked first;
// it answers only the texts it has. The application owns it.
QTranslator* InstallOwnTranslations();

// Czech for what Qt writes by the locale: the file chooser's dates, sizes and file kinds. The
// window's own texts and numbers do not depend on it.
void UseCzechLocale();

// The file chooser's sizes and dates in the default locale: Qt's file model writes them in the
// system's ("3 bytes", "5 Mar 2024 14:07").
void UseDefaultLocaleInFileColumns(QFileDialog& dialog);
