#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One file of a scanned launch directory.
struct ScannedFile {
    QString path;       // relative to the launch directory, "/" between folders
    QString sourcePath; // absolute path of the file on disk, where its content is read from
    QByteArray hash;    // BLAKE3 of its content, 32 bytes
    qint64 size = 0;
    [[nodiscard]] bool operator==(const ScannedFile&) const = default;
};

// A link inside the launch directory whose target lies outside it. It is followed (its target is published)
// but the launch says so: a cloned project may hold links its owner never meant to publish.
struct OutsideLink {
    QString path;   // the link, relative to the launch directory, in native separators
    QString target; // where it leads, canonical and absolute
    [[nodiscard]] bool operator==(const OutsideLink&) const = default;
};

// What a launch publishes: every file of the launch directory with the hash of its content, read once before
// anything is sent. Every kind of target publishes from it; the web publication protocol encodes it as a
// bundle.
struct SiteScan {
    QString directory; // absolute
    // Depth first, each folder's children sorted by the UTF-8 bytes of their names (the bundle's order); the
    // top-level ".git" and anything that is not a file or a folder are left out.
    QList<ScannedFile> files;
    QList<OutsideLink> outsideLinks; // in listing order
    qint64 totalBytes = 0;           // sum of all files' sizes (duplicates counted each time)
};
