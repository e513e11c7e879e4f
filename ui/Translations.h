#pragma once

#include <QString>
#include <QStringList>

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
