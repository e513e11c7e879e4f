#pragma once

#include <QString>

#include <functional>

// The application's title: the executable's file name up to its first full stop, in lower case
// after its first letter.
QString ApplicationTitle();

// The message as the error box shows it: a full stop is appended when the last character's
// code is above that of the full stop.
QString ErrorBoxText(const QString& message);

// Shows a failure the way every handler reports an exception: error icon, one OK button, the
// application's title as caption. Modal.
void ShowErrorBox(const QString& message);

// Replaces the box, for tests; an empty function restores it.
void SetErrorBoxPresenter(std::function<void(const QString& title, const QString& text)> presenter);
