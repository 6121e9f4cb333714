#pragma once

#include "models/launch_step.h"

#include <QWidget>
#include <optional>

class Spinner;
class LogView;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// One step of a launch in the launch status view: the status indicator on the rail with the connector line
// down to the next tile, then the title (with the duration once completed), the message, the upload
// progress and the log lines; a failed build step also offers to show the build task's terminal. A new value
// of the step changes only the parts of the tile that differ; new log lines are appended.
class LaunchStepTile : public QWidget {
    Q_OBJECT
public:
    explicit LaunchStepTile(QWidget* parent = nullptr);

    void setStep(const LaunchStep& step);
    // The last tile has no connector line below it.
    void setLast(bool last);
    // Takes the colours and fonts again (after the theme changed).
    void restyle();

    // The colour of a status: pending on-surface at 30 %, running primary, paused secondary, completed
    // tertiary (secondary when the theme has none), failed error.
    [[nodiscard]] static QColor statusColour(LaunchStepStatus status);

Q_SIGNALS:
    // "Show build output" was pressed on a failed build step.
    void buildOutputRequested();

private:
    void applyStatus();
    void applyMessage();
    void applyProgress();

    std::optional<LaunchStep> m_step;
    QLabel* m_icon;
    Spinner* m_spinner;
    QWidget* m_connector;
    QLabel* m_title;
    QLabel* m_message;
    QWidget* m_progressRow;
    QProgressBar* m_progressBar;
    QLabel* m_progressText;
    QVBoxLayout* m_bodyLayout = nullptr;
    LogView* m_logs;
    QPushButton* m_showBuildOutput;
};
