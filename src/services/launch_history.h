#pragma once

#include "models/launch_history_entry.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The launch history of every launch target, in an SQLite database in the application's data folder: the
// newest `keptPerTarget` launches and roll backs of each target with their figures, and the file table of
// each successful one.
//
// Every call opens a connection of its own, so any thread may call, and another program (a second window, the
// command-line publisher) may use the same file at the same time: writes are transactions in WAL mode, and a
// reader sees whole entries. The asynchronous calls run on worker threads so the window never waits for the
// disk. A database that cannot be read is set aside (renamed) and a new one started; takeNotice() then says
// so once.
class LaunchHistory {
public:
    static constexpr int keptPerTarget = 50;
    static constexpr int schemaVersion = 2;

    // A failure message keeps this many characters; a service's answer may be megabytes long.
    static constexpr qsizetype messageLimit = 16 * 1024;

    explicit LaunchHistory(QString databasePath = defaultPath());
    ~LaunchHistory();
    LaunchHistory(const LaunchHistory&) = delete;
    LaunchHistory& operator=(const LaunchHistory&) = delete;

    // `message` as an entry keeps it: its first messageLimit characters and "… and 80 more (16464
    // characters in all)" when it is longer.
    [[nodiscard]] static QString cappedMessage(const QString& message);

    // "launch-history.sqlite" in the per-user application data folder.
    [[nodiscard]] static QString defaultPath();
    [[nodiscard]] QString path() const;

    // --- Blocking calls (the command line, the workers). Each throws Exception when the database cannot be
    // used (another program holds it locked for long, the disk refuses, a newer program's schema). ---

    // Writes the entry and, for a success, its file table, then keeps only the target's newest entries. Fills
    // in the change counts against the target's previous successful entry. Returns the entry's id.
    qint64 recordBlocking(LaunchHistoryEntry entry, const FileTable& files);
    // The target's entries, newest first.
    [[nodiscard]] QList<LaunchHistoryEntry> entriesBlocking(const QString& target) const;
    [[nodiscard]] std::optional<LaunchHistoryEntry> entryBlocking(qint64 id) const;
    // The target's newest successful entry (a launch or a roll back).
    [[nodiscard]] std::optional<LaunchHistoryEntry> lastSuccessBlocking(const QString& target) const;
    // An entry's file table, sorted by path; empty for a failure.
    [[nodiscard]] FileTable filesBlocking(qint64 id) const;

    // --- The same on a worker thread ---
    QCoro::Task<qint64> record(LaunchHistoryEntry entry, FileTable files);
    QCoro::Task<QList<LaunchHistoryEntry>> entries(QString target);
    QCoro::Task<std::optional<LaunchHistoryEntry>> lastSuccess(QString target);
    QCoro::Task<FileTable> files(qint64 id);

    // Once after a damaged database was set aside: what happened and where the old file went. Empty
    // otherwise, and after it was taken.
    [[nodiscard]] QString takeNotice();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
