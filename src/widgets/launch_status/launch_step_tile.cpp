/*
 * Builds and updates the tile for one launch step. The tile has a rail on the left (a status icon,
 * or a spinner while running, over a connector line) and a body on the right (title, message,
 * progress row, log view and a "Show build output" button). The constructor lays out every part
 * and hides those that only some steps use. setStep stores the new step first, then compares it
 * with the previous one and redraws only the parts that changed. restyle re-applies the theme's
 * colours and fonts, and redraws the status only once a step exists, because applyStatus reads the
 * stored step.
 */
#include "widgets/launch_status/launch_step_tile.h"

#include "base/icons.h"
#include "base/style.h"
#include "models/build_task.h"
#include "utils/data_size.h"
#include "widgets/launch_status/launch_status_style.h"
#include "widgets/launch_status/log_view.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The progress bar's range is 0 to this scale, so the value it gets is a thousandth-based
// fraction: 500 fills half the bar, and each unit is a tenth of a percent.
constexpr int progressScale = 1000;

// Used as the accessible name of the indicator. A value outside the listed cases gets an empty
// string.
QString statusName(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::pending:
        return QStringLiteral("Pending");
    case LaunchStepStatus::running:
        return QStringLiteral("Running");
    case LaunchStepStatus::paused:
        return QStringLiteral("Paused");
    case LaunchStepStatus::completed:
        return QStringLiteral("Completed");
    case LaunchStepStatus::failed:
        return QStringLiteral("Failed");
    }
    return {};
}

// Pending and running share an icon, but a running step never shows it: applyStatus puts the
// spinner in its place.
Icons::Name statusIcon(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::pending:
    case LaunchStepStatus::running:
        return Icons::Name::radioUnchecked;
    case LaunchStepStatus::paused:
        return Icons::Name::pauseCircle;
    case LaunchStepStatus::completed:
        return Icons::Name::checkCircle;
    case LaunchStepStatus::failed:
        return Icons::Name::error;
    }
    return Icons::Name::radioUnchecked;
}

} // namespace

LaunchStepTile::LaunchStepTile(QWidget* parent)
    : QWidget(parent)
    , m_icon(new QLabel)
    , m_spinner(LaunchStatusStyle::makeSpinner())
    , m_connector(new QWidget)
    , m_title(new QLabel)
    , m_message(new QLabel)
    , m_progressRow(new QWidget)
    , m_progressBar(new QProgressBar)
    , m_progressText(new QLabel)
    , m_logs(new LogView)
    , m_showBuildOutput(new QPushButton(QStringLiteral("Show build output"))) {
    setObjectName(QStringLiteral("launchStepTile"));

    // The rail: indicator on top, the connector line below it down to the tile's bottom edge, where the
    // next tile's indicator begins.
    auto* indicator = new QWidget;
    indicator->setFixedSize(LaunchStatusStyle::indicatorSize, LaunchStatusStyle::indicatorSize);
    m_icon->setObjectName(QStringLiteral("stepIcon"));
    m_icon->setParent(indicator);
    m_icon->setFixedSize(LaunchStatusStyle::indicatorSize, LaunchStatusStyle::indicatorSize);
    m_spinner->setObjectName(QStringLiteral("stepSpinner"));
    m_spinner->setParent(indicator);
    // The spinner is only visible while a step runs, so its name is always the running status.
    m_spinner->setAccessibleName(statusName(LaunchStepStatus::running));
    m_connector->setObjectName(QStringLiteral("stepConnector"));
    m_connector->setFixedWidth(2);
    // The line is painted by filling its background, and restyle sets that colour through the
    // palette's Window role.
    m_connector->setAutoFillBackground(true);
    // A fixed 2-pixel width while it expands vertically, so the line stretches down to the tile's
    // bottom edge.
    m_connector->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* rail = new QWidget;
    rail->setFixedWidth(LaunchStatusStyle::railWidth);
    auto* railLayout = new QVBoxLayout(rail);
    railLayout->setContentsMargins(0, 0, 0, 3);
    railLayout->setSpacing(3);
    railLayout->addWidget(indicator, 0, Qt::AlignHCenter | Qt::AlignTop);
    railLayout->addWidget(m_connector, 1, Qt::AlignHCenter);

    m_title->setObjectName(QStringLiteral("stepTitle"));
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setObjectName(QStringLiteral("stepMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown only by applyMessage, and only when the step has a non-empty message.
    m_message->hide();

    m_progressBar->setObjectName(QStringLiteral("stepProgress"));
    m_progressBar->setRange(0, progressScale);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_progressBar->setMaximumWidth(420);
    m_progressText->setObjectName(QStringLiteral("stepProgressText"));
    m_progressRow->setObjectName(QStringLiteral("stepProgressRow"));
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 4, 0, 4);
    progressLayout->setSpacing(10);
    progressLayout->addWidget(m_progressBar, 1);
    progressLayout->addWidget(m_progressText);
    // Stays hidden until the step carries progress, and also the log view below until it has
    // lines, and the button until a build step fails.
    m_progressRow->hide();

    m_logs->hide();

    // The log keeps only the build's last lines; the task's terminal has the rest.
    m_showBuildOutput->setObjectName(QStringLiteral("showBuildOutput"));
    m_showBuildOutput->setAccessibleName(QStringLiteral("Show build output"));
    m_showBuildOutput->setAccessibleDescription(QStringLiteral(
        "Selects the project's build task, whose terminal shows the whole output of the build"));
    m_showBuildOutput->setToolTip(QStringLiteral("Show the build task's terminal"));
    m_showBuildOutput->setFocusPolicy(Qt::StrongFocus);
    m_showBuildOutput->setCursor(Qt::PointingHandCursor);
    m_showBuildOutput->hide();
    // The button only re-emits the click; which task's terminal opens is up to whoever listens to
    // the signal.
    connect(m_showBuildOutput, &QPushButton::clicked, this, &LaunchStepTile::buildOutputRequested);

    auto* body = new QVBoxLayout;
    body->setSpacing(3);
    body->addWidget(m_title);
    body->addWidget(m_message);
    body->addWidget(m_progressRow);
    body->addWidget(m_logs);
    body->addWidget(m_showBuildOutput, 0, Qt::AlignLeft);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(LaunchStatusStyle::railGap);
    layout->addWidget(rail);
    layout->addLayout(body, 1);
    // Kept so restyle can recompute the body's top margin from the current title font.
    m_bodyLayout = body;

    // Runs before any step is set, so the m_step check in restyle skips applyStatus here.
    restyle();
}

// A completed step uses tertiary, but falls back to secondary when the theme gives an invalid
// tertiary colour.
QColor LaunchStepTile::statusColour(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::pending:
        return Style::colour(ColourRole::onSurface, 0.3);
    case LaunchStepStatus::running:
        return Style::colour(ColourRole::primary);
    case LaunchStepStatus::paused:
        return Style::colour(ColourRole::secondary);
    case LaunchStepStatus::completed: {
        const QColor tertiary = Style::colour(ColourRole::tertiary);
        return tertiary.isValid() ? tertiary : Style::colour(ColourRole::secondary);
    }
    case LaunchStepStatus::failed:
        return Style::colour(ColourRole::error);
    }
    return {};
}

void LaunchStepTile::setStep(const LaunchStep& step) {
    // m_step must hold the new step before the apply methods run, since they read it rather than
    // the argument. The old value is kept only for the comparisons below, and is empty on the
    // first call, so everything is drawn then.
    std::optional<LaunchStep> previous = std::exchange(m_step, step);
    if (!previous || previous->status != step.status) {
        // The button's visibility is only decided when the status changes. A failed step whose
        // title later changes keeps the button as it was.
        applyStatus();
        m_showBuildOutput->setVisible(step.status == LaunchStepStatus::failed &&
                                      step.title == BuildTask::stepTitle());
    }
    const QString title = step.titleWithDuration();
    // The title carries a duration and is rebuilt on every update, so it is compared before
    // setting. This way frequent progress or log updates don't reset an unchanged label.
    if (m_title->text() != title) {
        m_title->setText(title);
    }
    if (!previous || previous->message != step.message) {
        applyMessage();
    }
    if (!previous || previous->progress != step.progress) {
        applyProgress();
    }
    if (!previous || previous->logs != step.logs) {
        // LogView appends when the new lines only extend the old ones, and rewrites everything
        // otherwise. The view is hidden while the step has no log lines.
        m_logs->setLines(step.logs.shownLines());
        m_logs->setVisible(!step.logs.isEmpty());
    }
}

void LaunchStepTile::setLast(bool last) {
    // Hiding the connector leaves the rail's stretch empty, so the last tile ends without a line.
    m_connector->setVisible(!last);
}

void LaunchStepTile::restyle() {
    QPalette connector = m_connector->palette();
    connector.setColor(QPalette::Window, Style::colour(ColourRole::onSurface, 0.2));
    m_connector->setPalette(connector);

    m_message->setFont(Style::smallFont(font()));
    Style::setTextColour(m_message, Style::colour(ColourRole::onSurfaceVariant));

    m_progressText->setFont(Style::smallFont(font()));
    Style::setTextColour(m_progressText, Style::colour(ColourRole::onSurfaceVariant));
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                       "QProgressBar::chunk { border-radius: 3px; background: %2; }")
            .arg(Style::css(ColourRole::surfaceContainerHighest), Style::css(ColourRole::primary)));

    // The title's first line is centred on the indicator.
    const int titleHeight = QFontMetrics(m_title->font()).height();
    // Centres the first title line on the indicator. For example, an indicator of 24 and a line
    // height of 17 give a top margin of (24 − 17) / 2 = 3; a title taller than the indicator gives
    // 0. The bottom margin is the gap to the next tile.
    m_bodyLayout->setContentsMargins(0, std::max(0, (LaunchStatusStyle::indicatorSize - titleHeight) / 2), 0,
                                     LaunchStatusStyle::tileGap);

    m_logs->setFont(Style::smallMonospaceFont(font()));
    m_logs->setColours(Style::colour(ColourRole::onSurface, 0.5), Style::colour(ColourRole::primary));

    m_showBuildOutput->setFont(Style::smallFont(font()));
    m_showBuildOutput->setStyleSheet(
        QStringLiteral("QPushButton#showBuildOutput { border: 1px solid %1; border-radius: 12px;"
                       " padding: 0 10px; min-height: 24px; color: %1; background: transparent; }"
                       "QPushButton#showBuildOutput:focus { border: 2px solid %1; }")
            .arg(Style::css(ColourRole::primary)));

    // The status colours come from the theme, so a theme change needs them recomputed, but only
    // once a step exists.
    if (m_step) {
        applyStatus();
    }
}

void LaunchStepTile::applyStatus() {
    const LaunchStepStatus status = m_step->status;
    const QColor colour = statusColour(status);
    const bool running = status == LaunchStepStatus::running;
    m_spinner->setColour(colour);
    m_spinner->setVisible(running);
    m_icon->setVisible(!running);
    if (!running) {
        // The pixmap is rendered at the label's device pixel ratio, so it stays sharp on
        // high-density screens.
        m_icon->setPixmap(
            Icons::get(statusIcon(status), colour)
                .pixmap(QSize(LaunchStatusStyle::indicatorSize, LaunchStatusStyle::indicatorSize),
                        m_icon->devicePixelRatioF()));
        m_icon->setAccessibleName(statusName(status));
    }
    QFont titleFont = font();
    // Bold marks a step that is in progress, whether running or paused.
    titleFont.setBold(running || status == LaunchStepStatus::paused);
    m_title->setFont(titleFont);
    Style::setTextColour(m_title, colour);
}

void LaunchStepTile::applyMessage() {
    // A missing message and an empty one both hide the label.
    const bool shown = m_step->message && !m_step->message->isEmpty();
    m_message->setText(shown ? *m_step->message : QString());
    m_message->setVisible(shown);
}

void LaunchStepTile::applyProgress() {
    // A step without progress hides the whole row, including the text beside the bar.
    if (!m_step->progress) {
        m_progressRow->hide();
        return;
    }
    const LaunchProgress& progress = *m_step->progress;
    m_progressBar->setValue(DataSize::fraction(progress.done, progress.total, progressScale));
    m_progressText->setText(DataSize::progressText(progress.done, progress.total));
    m_progressRow->show();
}
