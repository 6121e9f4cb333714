#pragma once

#include "models/change_summary.h"
#include "models/launch_history_entry.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class ConfirmationDialog;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

// Under a launch target's steps: what changed since its last successful launch (the changed paths on
// demand), and its launch history, newest first, one row per launch or roll back. Every successful entry but
// the one online now offers "Roll back" behind a confirmation naming the domain and the time. Rows and
// buttons are reached with Tab and named for screen readers.
class LaunchHistoryView : public QWidget {
    Q_OBJECT
public:
    explicit LaunchHistoryView(QWidget* parent = nullptr);

    void setDomain(const QString& domain);
    // The target's entries, newest first.
    void setEntries(const QList<LaunchHistoryEntry>& entries);
    // What changed against `since` (none: the target has no successful launch yet).
    void setChanges(const ChangeSummary& summary, const std::optional<LaunchHistoryEntry>& since);
    // A line in place of the change summary: while it is worked out, or why it cannot be.
    void setChangesMessage(const QString& message);
    // A notice about the history itself (a damaged database set aside); empty hides it.
    void setNotice(const QString& notice);
    // Roll backs are offered only while no launch of the target runs.
    void setRollbackEnabled(bool enabled);
    // Whether the target keeps each launch's release (a folder, a server), so that a roll back switches back
    // to one and uploads nothing; the confirmation says so.
    void setKeepsReleases(bool keeps);
    // Why the target cannot roll back at all (a bucket holds only its latest launch): the rows then offer no
    // roll back and the history says why. Empty when it can.
    void setRollbackUnavailable(const QString& why);

    // The confirmation open now, if any.
    [[nodiscard]] ConfirmationDialog* openConfirmation() const;
    // "17 Dec 2026, 09:30:02": how rows and confirmations name an entry's time.
    [[nodiscard]] static QString timeText(const QDateTime& time);

Q_SIGNALS:
    // The person confirmed a roll back to `entry`.
    void rollbackConfirmed(const LaunchHistoryEntry& entry);

private:
    void confirmRollback(const LaunchHistoryEntry& entry);
    void rebuildRows();
    void restyle();

    QString m_domain;
    QList<LaunchHistoryEntry> m_entries;
    bool m_rollbackEnabled = true;
    bool m_keepsReleases = false;
    QString m_rollbackUnavailable;
    QLabel* m_notice;
    QLabel* m_changesTitle;
    QLabel* m_changes;
    QToolButton* m_showFiles;
    QPlainTextEdit* m_files;
    QLabel* m_historyTitle;
    QLabel* m_rollbackNote;
    QLabel* m_empty;
    QVBoxLayout* m_rows;
    QPointer<ConfirmationDialog> m_confirmation;
};
