#pragma once

#include "models/launch_figures.h"
#include "models/launch_step.h"
#include "models/project.h"
#include "models/team.h"
#include "publish/publisher.h"
#include "utils/async_utils.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class LaunchService;
class TaskService;

// One launch or roll back of a launch target, as an object. It holds what the launch works with (the project,
// the site, its API key, its publisher) and reports on its signals: the steps in order, the build's output,
// the team question, the figures, and its end.
//
// A job is made by the Launcher and does nothing until start(). Once started it leaves its parent, runs to
// its end on its own and then deletes itself (after finished()); never delete a started job, cancel() it. A
// job that was never started is its owner's (or its parent's) to delete. Everything happens on the GUI
// thread; the signals are emitted directly from the running launch.
class LaunchJob : public QObject {
    Q_OBJECT
public:
    // Makes the publisher once the job starts, from the context the job gives it, the launch key, the site
    // and the API key.
    using PublisherFactory = std::function<std::unique_ptr<Publisher>(
        PublishContext context, const QString& launchKey, const Site& site, const QString& apiKey)>;

    // A launch of `site` (a site of `project`); with `rollbackHash`, a roll back to that earlier bundle. Its
    // build runs through `builds`; `service` files its cancellation under its launch key.
    LaunchJob(std::shared_ptr<LaunchService> service, std::shared_ptr<TaskService> builds,
              PublisherFactory publisherFactory, Project project, Site site,
              std::optional<QByteArray> rollbackHash = std::nullopt);
    ~LaunchJob() override;

    // The project path and the site name (RunKey).
    [[nodiscard]] const QString& launchKey() const { return m_launchKey; }
    [[nodiscard]] QString projectPath() const { return m_project.path(); }
    [[nodiscard]] const Project& project() const { return m_project; }
    [[nodiscard]] const Site& site() const { return m_site; }
    [[nodiscard]] bool isRollback() const { return m_rollbackHash.has_value(); }
    [[nodiscard]] bool isStarted() const { return m_started; }
    [[nodiscard]] bool isCancelled() const;

    // Before start(): the records to publish, should a newer read of package.json have replaced them since
    // the job was made. The site keeps its name.
    void setTarget(Project project, Site site);
    // Runs the launch: the build (for a launch of a project with a "build" script), the publisher's
    // preparation, the scan of the launch directory, and the publication; or, for a roll back, the
    // preparation and the roll back. Never fails: every error ends as a failed step.
    void start(QString apiKey);
    // The launch's end, once it comes (a job deleted before it started never ends).
    [[nodiscard]] QCoro::Task<LaunchResult> result() const;

public Q_SLOTS:
    // The answer to the team question the job asked last; ignored when none is open.
    void answerTeam(TeamSelectionResult answer);
    // The answer to the host key question the job asked last (true: trust the key); ignored when none is
    // open. A cancel answers it with false.
    void answerHostKey(bool trust);
    // Stops the launch at its next check, within 100 ms during a request. A running build is left to finish.
    void cancel();

Q_SIGNALS:
    // A step began, logged, progressed, paused, resumed or ended: its whole value as it is now.
    void stepChanged(LaunchStep step);
    // One line of the build's output as it comes, unchanged: a terminal must escape it. "Error starting
    // task: ..." when the build could not start.
    void buildOutput(QString line);
    // The build script's exit code once it has ended (whether or not the launch goes on).
    void buildFinished(int exitCode);
    // The publisher asks which team to publish with; answerTeam() takes the answer.
    void teamAsked(TeamListResponse teams);
    // The publisher asks whether to trust the host key of `host` that the known hosts do not hold, shown by
    // its fingerprint; answerHostKey() takes the answer.
    void hostKeyAsked(QString host, QString fingerprint);
    // What the launch sent and published (failed or not), once, just before finished().
    void figuresCollected(LaunchFigures figures);
    void finished(LaunchResult result);

private:
    QCoro::Task<> run(std::unique_ptr<Publisher> publisher);
    QCoro::Task<bool> runLaunch(Publisher* publisher);
    QCoro::Task<bool> runRollback(Publisher* publisher);
    // The step that runs the project's "build" script, when it has one; whether the launch goes on.
    QCoro::Task<bool> buildStep();
    // The step "Creating bundle": the launch directory scanned into a bundle; none when cancelled meanwhile.
    QCoro::Task<std::optional<BundleBuilder::Bundle>> scanStep();
    QCoro::Task<TeamSelectionResult> askForTeam(TeamListResponse teams);
    QCoro::Task<bool> askHostKey(QString host, QString fingerprint);

    std::shared_ptr<LaunchService> m_service;
    std::shared_ptr<TaskService> m_builds;
    PublisherFactory m_publisherFactory;
    Project m_project;
    Site m_site;
    QString m_launchKey;
    std::optional<QByteArray> m_rollbackHash;
    std::shared_ptr<LaunchSteps> m_steps;
    std::optional<AsyncUtils::Completer<TeamSelectionResult>> m_teamAnswer;
    std::optional<AsyncUtils::Completer<bool>> m_hostKeyAnswer;
    AsyncUtils::Completer<LaunchResult> m_result;
    bool m_started = false;
};
