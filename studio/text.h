#pragma once

#include <QString>

namespace studio {

// An address as the studio writes it: "0x01A0", at least four hexadecimal digits.
inline QString AddressText(qsizetype address) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

// A count of bytes: "256 B", "32 KiB", "256 KiB".
inline QString SizeText(qsizetype bytes) {
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 B").arg(bytes);
}

} // namespace studio
