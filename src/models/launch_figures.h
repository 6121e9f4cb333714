#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// What a launch sent and published, for its history entry. Filled as the launch goes: a launch that failed
// early leaves the later figures at zero.
struct LaunchFigures {
    QByteArray bundleHash;  // 32 bytes; empty until the bundle was made
    QByteArray bundleBytes; // the bundle's encoding, from which its file table is read when it is recorded
    QHash<QString, qint64> partSizes; // hash text -> size of every distinct part of the bundle
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    qint64 partsUploaded = 0;
    qint64 bytesSent = 0; // content bytes of the bundle and the parts uploaded
};
