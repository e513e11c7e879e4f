#include "resources/Resources.h"

#include "resources/draw/icon.h"

#include <QString>

// The resources live in a static library, so they are registered on first use rather than by a
// static constructor that the linker might drop. Q_INIT_RESOURCE must stand outside namespaces.
static void RegisterResources() {
    Q_INIT_RESOURCE(programmer);
}

namespace {
void EnsureRegistered() {
    static const bool registered = (RegisterResources(), true);
    (void)registered;
}
} // namespace

QPixmap SchematicPicture() {
    EnsureRegistered();
    return QPixmap(QString::fromLatin1(SchematicResource), "BMP");
}

QIcon ApplicationIcon() {
    EnsureRegistered();
    QIcon icon;
    for (int size : draw::IconSizes)
        icon.addFile(QStringLiteral(":/resources/mainicon_%1.png").arg(size), QSize(size, size));
    return icon;
}
