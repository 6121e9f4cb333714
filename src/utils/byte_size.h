/*
 * Formats a byte count in the largest binary unit that divides it exactly, otherwise in plain
 * bytes.
 */
#pragma once

#include <QString>

// A byte count as limits name it in messages: "64 MiB", "4 KiB", "100 bytes".
[[nodiscard]] inline QString byteSizeText(qint64 bytes) {
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = kib * 1024;
    constexpr qint64 gib = mib * 1024;
    // Units are tried largest first and each needs an exact multiple: 3145728 gives "3 MiB", while
    // 1536 gives "1536 bytes".
    if (bytes >= gib && bytes % gib == 0) {
        return QString::number(bytes / gib) + QStringLiteral(" GiB");
    }
    if (bytes >= mib && bytes % mib == 0) {
        return QString::number(bytes / mib) + QStringLiteral(" MiB");
    }
    if (bytes >= kib && bytes % kib == 0) {
        return QString::number(bytes / kib) + QStringLiteral(" KiB");
    }
    return QString::number(bytes) + QStringLiteral(" bytes");
}
