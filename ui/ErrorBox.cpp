#include "ErrorBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {
std::function<void(const QString&, const QString&)>& Presenter() {
    static std::function<void(const QString&, const QString&)> presenter;
    return presenter;
}
} // namespace

QString ApplicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(const QString& message) {
    const QString title = ApplicationTitle();
    const QString text = ErrorBoxText(message);
    if (Presenter()) {
        Presenter()(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.exec();
}

void SetErrorBoxPresenter(std::function<void(const QString&, const QString&)> presenter) {
    Presenter() = std::move(presenter);
}
