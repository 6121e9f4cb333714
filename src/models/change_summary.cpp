/*
 * Compares two file tables by path and by part hash to count added, changed and removed files and
 * the parts a launch would probably upload.
 */
#include "models/change_summary.h"

#include "utils/data_size.h"

#include <QHash>
#include <QSet>

ChangeSummary ChangeSummary::between(const FileTable& previous, const FileTable& current) {
    QHash<QString, QString> before; // path -> hash
    QSet<QString> knownParts;
    for (const BundleFile& file : previous) {
        before.insert(file.path, file.hash);
        knownParts.insert(file.hash);
    }
    ChangeSummary summary;
    QSet<QString> counted;
    for (const BundleFile& file : current) {
        const auto old = before.constFind(file.path);
        if (old == before.cend()) {
            summary.added.append(file.path);
        } else if (*old != file.hash) {
            summary.changed.append(file.path);
        }
        // A hash is counted once, however many new files share it: two new files with the same
        // unknown 500-byte content add 500 bytes and one part.
        if (!knownParts.contains(file.hash) && !counted.contains(file.hash)) {
            counted.insert(file.hash);
            summary.probableUploadBytes += file.size;
            ++summary.probableUploadParts;
        }
        // Matched paths are removed here, so `before` ends up holding only the old paths missing
        // from the new table, which the next loop reports as removed.
        before.remove(file.path);
    }
    for (const BundleFile& file : previous) {
        if (before.contains(file.path)) {
            summary.removed.append(file.path);
        }
    }
    summary.added.sort();
    summary.changed.sort();
    summary.removed.sort();
    return summary;
}

QString ChangeSummary::text() const {
    return QStringLiteral("%1 added, %2 changed, %3 removed · about %4 to upload")
        .arg(added.size())
        .arg(changed.size())
        .arg(removed.size())
        .arg(DataSize::byteText(probableUploadBytes));
}
