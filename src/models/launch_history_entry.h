#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// One file of a published bundle: where it sits in the launch directory and which part holds its content.
struct BundleFile {
    QString path; // relative to the launch directory, "/" between folders
    QString hash; // the part's hash text
    qint64 size = 0;
    [[nodiscard]] bool operator==(const BundleFile&) const = default;
};

// A bundle's files, sorted by path.
using FileTable = QList<BundleFile>;

// One launch or roll back of a launch target as the history keeps it.
struct LaunchHistoryEntry {
    enum class Kind { launch, rollback };

    qint64 id = 0;
    QString target; // the launch target's key: project path, ":" and site name
    QString domain;
    Kind kind = Kind::launch;
    QDateTime time; // when it started
    bool success = false;
    QString failedStep;     // empty unless it failed on a step
    QString failureMessage; // that step's message
    QString bundleHash;     // hash text; empty when it failed before the bundle was made
    qint64 fileCount = 0;
    qint64 totalBytes = 0;
    qint64 partsUploaded = 0;
    qint64 partsReused = 0;
    qint64 bytesSent = 0;
    qint64 durationMs = 0;
    // Files added, changed and removed since the target's previous successful entry (all added for the
    // first); zero for a failure.
    qint64 added = 0;
    qint64 changed = 0;
    qint64 removed = 0;
    // The entry a roll back published again.
    std::optional<qint64> rolledBackFrom;

    [[nodiscard]] qint64 changeCount() const { return added + changed + removed; }
    [[nodiscard]] bool operator==(const LaunchHistoryEntry&) const = default;
};
