#pragma once

#include "models/launch_history_entry.h"

#include <QString>
#include <QStringList>

// What changed between two file tables of a launch target: files added, changed (same path, other content)
// and removed, and the bytes a launch will probably upload: the parts of the new table that the old one
// lacks (the service may still hold some from older launches, hence "probably"). A renamed file is one
// removed and one added, and uploads nothing.
struct ChangeSummary {
    QStringList added, changed, removed; // paths, sorted
    qint64 probableUploadBytes = 0;
    qint64 probableUploadParts = 0;

    [[nodiscard]] static ChangeSummary between(const FileTable& previous, const FileTable& current);

    [[nodiscard]] qint64 changeCount() const { return added.size() + changed.size() + removed.size(); }
    // "2 added, 1 changed, 0 removed · about 1.2 MB to upload"
    [[nodiscard]] QString text() const;
};
