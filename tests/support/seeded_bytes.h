#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Incompressible bytes, the same for the same seed: a test that fails can be run again on the same input.
inline QByteArray seededBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}
