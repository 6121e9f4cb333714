/*
 * Builds the launch history view: a change summary with an optional list of changed paths, then
 * one row per history entry, newest first. The rows are rebuilt from scratch whenever the entries
 * or the roll back availability change. Widgets carry object names that restyle,
 * setRollbackEnabled and the accessibility factory look up, so renaming one breaks those lookups.
 * A roll back click goes through confirmRollback, which keeps at most one confirmation open and
 * emits rollbackConfirmed only when it is accepted.
 */
#include "widgets/launch_status/launch_history_view.h"

#include "base/icons.h"
#include "base/style.h"
#include "utils/data_size.h"
#include "widgets/confirmation_dialog.h"
#include "widgets/launch_status/launch_status_style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Side in pixels of each row's status icon, used both for the label's fixed size and for the
// pixmap restyle draws into it.
constexpr int iconSize = 18;

// A roll back names the launch it published again by its time, as the rows show it; one that left the
// history since is "an earlier launch".
QString whatText(const LaunchHistoryEntry& entry, const QList<LaunchHistoryEntry>& entries) {
    if (entry.kind != LaunchHistoryEntry::Kind::rollback) {
        return QStringLiteral("Launch");
    }
    // Looks up the launch this roll back names among the given entries and takes the first match's
    // time; an entry without rolledBackFrom never matches and gets the generic text.
    for (const LaunchHistoryEntry& source : entries) {
        if (entry.rolledBackFrom && source.id == *entry.rolledBackFrom) {
            return QStringLiteral("Roll back to the launch of %1")
                .arg(LaunchHistoryView::timeText(source.time));
        }
    }
    return QStringLiteral("Roll back to an earlier launch");
}

// Only exactly 1 is singular: 0 gives "0 files".
QString filesText(qint64 count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

// "3 files · 1.2 MB · 2 changed · 4.1 s", or the failing step and its message.
QString detailsText(const LaunchHistoryEntry& entry) {
    // Milliseconds to seconds with one decimal: 4130 ms gives "4.1 s".
    const QString duration =
        QStringLiteral("%1 s").arg(static_cast<double>(entry.durationMs) / 1000.0, 0, 'f', 1);
    if (!entry.success) {
        const QString where = entry.failedStep.isEmpty()
                                  ? QStringLiteral("Failed")
                                  : QStringLiteral("Failed at %1").arg(entry.failedStep);
        // A failure with a message shows the message in place of the duration, as "Failed at
        // build: timed out"; without one it is "Failed · 4.1 s".
        return entry.failureMessage.isEmpty() ? where + QStringLiteral(" · ") + duration
                                              : where + QStringLiteral(": ") + entry.failureMessage;
    }
    // The two-string arg fills %1 and %2 at once, then each later arg fills the lowest marker
    // left, %3 and then %4.
    return QStringLiteral("%1 · %2 · %3 changed · %4")
        .arg(filesText(entry.fileCount), DataSize::byteText(entry.totalBytes))
        .arg(entry.changeCount())
        .arg(duration);
}

// The rows are a list of items to a screen reader, not frames: it can say "3 of 12" and move by item.
QAccessibleInterface* historyAccessible(const QString& className, QObject* object) {
    // Qt asks the factory about each object; nullptr leaves the object to its default interface,
    // so only QFrame and QWidget classes with the two names below are changed.
    if (object == nullptr || !object->isWidgetType() ||
        (className != QLatin1String("QFrame") && className != QLatin1String("QWidget"))) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    // The names are the ones rebuildRows gives each row and the constructor gives the rows
    // container.
    if (object->objectName() == QLatin1String("historyRow")) {
        return new QAccessibleWidget(widget, QAccessible::ListItem);
    }
    if (object->objectName() == QLatin1String("historyRows")) {
        return new QAccessibleWidget(widget, QAccessible::List);
    }
    return nullptr;
}

// The bold font is derived from the label's own font, so its size and family stay the default.
QLabel* sectionTitle(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

LaunchHistoryView::LaunchHistoryView(QWidget* parent)
    : QWidget(parent)
    , m_notice(new QLabel)
    , m_changesTitle(sectionTitle(QStringLiteral("What changed"), QStringLiteral("changesTitle")))
    , m_changes(new QLabel)
    , m_showFiles(new QToolButton)
    , m_files(new QPlainTextEdit)
    , m_historyTitle(sectionTitle(QStringLiteral("History"), QStringLiteral("historyTitle")))
    , m_rollbackNote(new QLabel)
    , m_empty(new QLabel(QStringLiteral("No launches yet")))
    , m_rows(new QVBoxLayout) {
    setObjectName(QStringLiteral("launchHistoryView"));
    // A function-local static runs the lambda once per process, so only the first view built
    // installs the factory and later views do not add it again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(historyAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled)
    m_notice->setObjectName(QStringLiteral("historyNotice"));
    // Hidden until setNotice gets non-empty text.
    m_notice->setWordWrap(true);
    m_notice->hide();
    m_changes->setObjectName(QStringLiteral("changeSummary"));
    m_changes->setWordWrap(true);
    // Selectable and reachable by Tab, so the summary can be copied and read out from the
    // keyboard.
    m_changes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_changes->setFocusPolicy(Qt::TabFocus);
    m_changes->setAccessibleName(QStringLiteral("What changed since the last launch"));
    m_showFiles->setObjectName(QStringLiteral("showChangedFiles"));
    m_showFiles->setText(QStringLiteral("Show files"));
    // Checkable: its toggled state drives the lambda below, which shows the path list and swaps
    // the button text.
    m_showFiles->setCheckable(true);
    m_showFiles->setAutoRaise(true);
    m_showFiles->setAccessibleName(QStringLiteral("Show the changed files"));
    m_showFiles->hide();
    m_files->setObjectName(QStringLiteral("changedFiles"));
    m_files->setReadOnly(true);
    m_files->setUndoRedoEnabled(false);
    m_files->setAccessibleName(QStringLiteral("Changed files"));
    // Capped at 120 pixels so a long path list scrolls inside the box and does not stretch the
    // view.
    m_files->setMaximumHeight(120);
    m_files->hide();
    connect(m_showFiles, &QToolButton::toggled, this, [this](bool shown) {
        m_files->setVisible(shown);
        m_showFiles->setText(shown ? QStringLiteral("Hide files") : QStringLiteral("Show files"));
    });
    m_empty->setObjectName(QStringLiteral("historyEmpty"));
    m_rollbackNote->setObjectName(QStringLiteral("rollbackUnavailable"));
    m_rollbackNote->setWordWrap(true);
    m_rollbackNote->setFont(Style::smallFont(m_rollbackNote->font()));
    m_rollbackNote->hide();

    auto* changesHeader = new QHBoxLayout;
    changesHeader->addWidget(m_changesTitle);
    changesHeader->addStretch();
    changesHeader->addWidget(m_showFiles);

    auto* rowsContent = new QWidget;
    // This name makes the accessibility factory report the container as a list.
    rowsContent->setObjectName(QStringLiteral("historyRows"));
    rowsContent->setAccessibleName(QStringLiteral("Launch history"));
    rowsContent->setAutoFillBackground(false);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    // m_empty starts at index 0; rows are inserted at indexes 0 to n-1, which leaves it after
    // them, hidden while entries exist.
    m_rows->addWidget(m_empty);
    rowsContent->setLayout(m_rows);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 8, 20, 12);
    layout->setSpacing(6);
    layout->addWidget(m_notice);
    layout->addLayout(changesHeader);
    layout->addWidget(m_changes);
    layout->addWidget(m_files);
    layout->addSpacing(6);
    layout->addWidget(m_historyTitle);
    layout->addWidget(m_rollbackNote);
    // The rows take the room they need: the launch status view around them scrolls.
    layout->addWidget(rowsContent);
    // The text shown until a target's comparison or a message replaces it.
    setChangesMessage(QStringLiteral("Select a launch target to compare"));
    Style::followTheme(this, [this] { restyle(); });
}

// Null once the dialog is destroyed: m_confirmation is a QPointer and the dialog deletes itself on
// close.
ConfirmationDialog* LaunchHistoryView::openConfirmation() const {
    return m_confirmation;
}

QString LaunchHistoryView::timeText(const QDateTime& time) {
    // The C locale keeps month names in English whatever the system language, in local time, as
    // "17 Dec 2026, 09:30:02".
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm:ss"));
}

void LaunchHistoryView::setDomain(const QString& domain) {
    m_domain = domain;
}

void LaunchHistoryView::setEntries(const QList<LaunchHistoryEntry>& entries) {
    // An equal list skips the rebuild, so repeated identical updates keep the existing rows and
    // any focus among them.
    if (entries == m_entries) {
        return;
    }
    m_entries = entries;
    rebuildRows();
}

void LaunchHistoryView::setChanges(const ChangeSummary& summary,
                                   const std::optional<LaunchHistoryEntry>& since) {
    // Without `since` the text starts "Not launched yet: " and always uses summary.text(); with it
    // and zero changes it reads "Since the launch of …: no changes".
    const QString start = since ? QStringLiteral("Since the launch of %1: ").arg(timeText(since->time))
                                : QStringLiteral("Not launched yet: ");
    const QString text =
        summary.changeCount() == 0 && since ? start + QStringLiteral("no changes") : start + summary.text();
    m_changes->setText(text);
    m_changes->setAccessibleDescription(text);
    // One line per path, marked + added, ~ changed, - removed, in that order.
    QStringList lines;
    for (const QString& path : summary.added) {
        lines.append(QStringLiteral("+ ") + path);
    }
    for (const QString& path : summary.changed) {
        lines.append(QStringLiteral("~ ") + path);
    }
    for (const QString& path : summary.removed) {
        lines.append(QStringLiteral("- ") + path);
    }
    m_files->setPlainText(lines.join(QLatin1Char('\n')));
    // With no paths the button is hidden and unchecked; unchecking fires toggled, which hides the
    // list, so the next summary starts collapsed.
    m_showFiles->setVisible(!lines.isEmpty());
    if (lines.isEmpty()) {
        m_showFiles->setChecked(false);
    }
}

void LaunchHistoryView::setChangesMessage(const QString& message) {
    m_changes->setText(message);
    m_changes->setAccessibleDescription(message);
    // Unchecked before hiding, so the toggled handler hides the list and resets the button text.
    m_showFiles->setChecked(false);
    m_showFiles->hide();
    m_files->clear();
}

void LaunchHistoryView::setNotice(const QString& notice) {
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
}

void LaunchHistoryView::setKeepsReleases(bool keeps) {
    m_keepsReleases = keeps;
}

void LaunchHistoryView::setRollbackUnavailable(const QString& why) {
    // The note always follows `why`, but the rows are rebuilt only when it changes, since each row
    // decides on its Roll back button from m_rollbackUnavailable.
    m_rollbackNote->setText(why);
    m_rollbackNote->setVisible(!why.isEmpty());
    if (why != m_rollbackUnavailable) {
        m_rollbackUnavailable = why;
        rebuildRows();
    }
}

void LaunchHistoryView::setRollbackEnabled(bool enabled) {
    if (enabled == m_rollbackEnabled) {
        return;
    }
    m_rollbackEnabled = enabled;
    // Updates the buttons in place instead of rebuilding; rows built later read m_rollbackEnabled.
    // Rows being discarded have no parent, so findChildren skips them.
    for (QPushButton* button : findChildren<QPushButton*>(QStringLiteral("rollbackButton"))) {
        button->setEnabled(enabled);
    }
}

void LaunchHistoryView::rebuildRows() {
    // Out of the view now, freed once control is back in the event loop: a row's button may be the sender of
    // the signal that led here.
    for (QFrame* row : findChildren<QFrame*>(QStringLiteral("historyRow"))) {
        // Dropping the parent also removes the row from later findChildren calls, so restyle and
        // setRollbackEnabled never reach rows waiting for deletion.
        m_rows->removeWidget(row);
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    m_empty->setVisible(m_entries.isEmpty());
    // The newest successful entry is what the service shows now: nothing to roll back to there.
    bool liveSeen = false;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const LaunchHistoryEntry& entry = m_entries[i];
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("historyRow"));
        row->setFocusPolicy(Qt::TabFocus);
        row->setProperty("success", entry.success);
        const QString when = timeText(entry.time);
        const QString result = entry.success ? QStringLiteral("succeeded") : QStringLiteral("failed");
        // Read out as, for example, "Launch of 17 Dec 2026, 09:30:02, succeeded".
        row->setAccessibleName(QStringLiteral("%1 of %2, %3").arg(whatText(entry, m_entries), when, result));
        row->setAccessibleDescription(detailsText(entry));

        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("historyIcon"));
        icon->setFixedSize(iconSize, iconSize);
        // restyle reads this property to choose the icon and its colour.
        icon->setProperty("success", entry.success);
        auto* title = new QLabel(QStringLiteral("%1 · %2").arg(when, whatText(entry, m_entries)));
        title->setObjectName(QStringLiteral("historyTitle"));
        // A narrow pane wraps a row's texts rather than cutting them.
        title->setWordWrap(true);
        auto* details = new QLabel(detailsText(entry));
        details->setObjectName(QStringLiteral("historyDetails"));
        details->setFont(Style::smallFont(details->font()));
        details->setWordWrap(true);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(title);
        texts->addWidget(details);

        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(10);
        layout->addWidget(icon, 0, Qt::AlignTop);
        layout->addLayout(texts, 1);
        // The first successful entry in list order gets "Online now"; later successful ones get
        // Roll back unless roll back is unavailable; failed rows get neither. For [failed, ok,
        // ok], row 2 is online and row 3 offers Roll back.
        if (entry.success && !liveSeen) {
            liveSeen = true;
            auto* live = new QLabel(QStringLiteral("Online now"));
            live->setObjectName(QStringLiteral("historyLive"));
            live->setFont(Style::smallFont(live->font()));
            layout->addWidget(live, 0, Qt::AlignVCenter);
        } else if (entry.success && m_rollbackUnavailable.isEmpty()) {
            auto* rollback = new QPushButton(QStringLiteral("Roll back"));
            rollback->setObjectName(QStringLiteral("rollbackButton"));
            rollback->setEnabled(m_rollbackEnabled);
            rollback->setAccessibleName(QStringLiteral("Roll back to the launch of %1").arg(when));
            rollback->setAccessibleDescription(
                QStringLiteral("Publishes the files of that launch on %1 again").arg(m_domain));
            // The entry is captured by value, so the button keeps its launch even after m_entries
            // is replaced.
            connect(rollback, &QPushButton::clicked, this, [this, entry]() { confirmRollback(entry); });
            layout->addWidget(rollback, 0, Qt::AlignVCenter);
        }
        // Inserting at i keeps newest-first order, ahead of m_empty.
        m_rows->insertWidget(static_cast<int>(i), row);
    }
    // Colours the new icons, details and "Online now" labels, which are all found by object name.
    restyle();
}

void LaunchHistoryView::confirmRollback(const LaunchHistoryEntry& entry) {
    // Only one confirmation at a time: a second click while one is open is ignored. The QPointer
    // goes null when the dialog is deleted, which lets the next one open.
    if (m_confirmation) {
        return;
    }
    const QString when = timeText(entry.time);
    m_confirmation = new ConfirmationDialog(
        QStringLiteral("Roll Back"),
        QStringLiteral("Publish the launch of %1 on %2 again?\n\nIts %3 replace what %2 shows now. %4")
            .arg(when, m_domain, filesText(entry.fileCount),
                 m_keepsReleases ? QStringLiteral("Its release is still kept there: nothing is uploaded.")
                                 : QStringLiteral("Nothing is uploaded when the service still holds them.")),
        QStringLiteral("Roll back"), QStringLiteral("confirmRollbackButton"), this);
    m_confirmation->setObjectName(QStringLiteral("rollbackDialog"));
    // Deleted on close, whether accepted or cancelled, which nulls m_confirmation.
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    // Enter cancels rather than publishing.
    m_confirmation->makeCancelTheDefault();
    // The entry is a copy held by the lambda, so it outlives the row that opened the dialog.
    connect(m_confirmation, &QDialog::accepted, this, [this, entry]() { Q_EMIT rollbackConfirmed(entry); });
    // open() returns at once; the outcome arrives through accepted.
    m_confirmation->open();
}

void LaunchHistoryView::restyle() {
    Style::setTextColour(m_changes, Style::colour(ColourRole::onSurfaceVariant));
    Style::setTextColour(m_empty, Style::colour(ColourRole::onSurface, 0.5));
    Style::setTextColour(m_rollbackNote, Style::colour(ColourRole::onSurfaceVariant));
    Style::setTextColour(m_notice, Style::colour(ColourRole::error));
    Style::setTextColour(m_changesTitle, Style::colour(ColourRole::onSurface));
    Style::setTextColour(m_historyTitle, Style::colour(ColourRole::onSurface));
    for (QLabel* icon : findChildren<QLabel*>(QStringLiteral("historyIcon"))) {
        const bool success = icon->property("success").toBool();
        icon->setPixmap(Icons::get(success ? Icons::Name::checkCircle : Icons::Name::error,
                                   Style::colour(success ? ColourRole::tertiary : ColourRole::error))
                            .pixmap(QSize(iconSize, iconSize)));
    }
    for (QLabel* details : findChildren<QLabel*>(QStringLiteral("historyDetails"))) {
        Style::setTextColour(details, Style::colour(ColourRole::onSurface, 0.6));
    }
    for (QLabel* live : findChildren<QLabel*>(QStringLiteral("historyLive"))) {
        Style::setTextColour(live, Style::colour(ColourRole::primary));
    }
    // Set on the view itself, so the rules reach every current and future row, button and path
    // list by object name. %1 (primary) serves as the focus border and as the button text.
    setStyleSheet(QStringLiteral("QFrame#historyRow { border-radius: 8px; border: 2px solid transparent; }"
                                 "QFrame#historyRow:focus { border-color: %1; }"
                                 "QFrame#historyRow:hover { background: %2; }"
                                 "QPushButton#rollbackButton { border: 1px solid %3; border-radius: 14px;"
                                 " padding: 0 12px; min-height: 28px; color: %1; background: transparent; }"
                                 "QPushButton#rollbackButton:focus { border: 2px solid %1; }"
                                 "QPushButton#rollbackButton:disabled { color: %4; border-color: %4; }"
                                 "QPlainTextEdit#changedFiles { background: %5; color: %6; border: none;"
                                 " border-radius: 6px; }")
                      .arg(Style::css(Style::colour(ColourRole::primary)),
                           Style::css(Style::colour(ColourRole::onSurface, 0.05)),
                           Style::css(Style::colour(ColourRole::outline)),
                           Style::css(Style::colour(ColourRole::onSurface, 0.3)),
                           Style::css(Style::colour(ColourRole::surfaceContainerLow)),
                           Style::css(Style::colour(ColourRole::onSurface))));
}
