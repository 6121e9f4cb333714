/*
 * Keeps a launch history view in step with the site shown. showSite records the project, site and
 * target key and updates the view's rollback state, and signals from the hub or the view trigger
 * reload() or a rollback. reload() bumps a generation counter and starts load(). load() lists past
 * launches, then compares the built launch directory with the files of a successful launch in a
 * worker. Results from a load whose generation is no longer current are dropped.
 */
#include "widgets/launch_status/launch_history_binding.h"

#include "models/build_task.h"
#include "models/change_summary.h"
#include "protocol/bundle.h"
#include "protocol/bundle_files.h"
#include "providers/project_provider.h"
#include "publish/publish_target.h"
#include "services/launch_history.h"
#include "services/launch_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "widgets/launch_status/launch_history_view.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>

LaunchHistoryBinding::LaunchHistoryBinding(ProjectProvider* hub, LaunchHistoryView* view, QObject* parent)
    : QObject(parent)
    , m_hub(hub)
    , m_view(view) {
    // History changes for other targets are ignored.
    connect(hub, &ProjectProvider::launchHistoryChanged, this, [this](const QString& target) {
        if (target == m_target) {
            reload();
        }
    });
    connect(hub, &ProjectProvider::launchHistoryNotice, view, &LaunchHistoryView::setNotice);
    // The user's own run of the build task rewrote the folder.
    connect(hub, &ProjectProvider::taskChanged, this,
            [this](const QString& projectPath, qsizetype taskIndex) {
                // Reloads only when the changed task is a build task of that project and is no
                // longer running. The first project with that path and a valid task index ends the
                // search.
                for (const Project& project : m_hub->projects()) {
                    if (project.path() == projectPath && taskIndex < project.tasks().size()) {
                        const Task& task = project.tasks()[taskIndex];
                        if (BuildTask::isBuild(task) && task.status != TaskStatus::running) {
                            buildEnded(projectPath);
                        }
                        return;
                    }
                }
            });
    connect(view, &LaunchHistoryView::rollbackConfirmed, this, [this](const LaunchHistoryEntry& entry) {
        // Without a shown project and site there is nothing to roll back.
        if (m_project && m_site) {
            AsyncUtils::startUnawaited(m_hub->rollBackLaunch(*m_project, *m_site, entry),
                                       QStringLiteral("Rolling back ") + m_site->domain);
        }
    });
}

void LaunchHistoryBinding::showSite(const std::optional<Project>& project, const Site& site) {
    // Without a project the target is empty, and reload() then clears the view.
    const QString target = project ? LaunchService::launchKey(project->path(), site.name) : QString();
    const bool running = site.status == TaskStatus::running;
    // The launch's own build step ending is a build like any other.
    const auto built = [](const std::optional<Site>& shown) {
        return shown && std::any_of(shown->steps.begin(), shown->steps.end(), [](const LaunchStep& step) {
                   return step.title == BuildTask::stepTitle() && step.status == LaunchStepStatus::completed;
               });
    };
    const bool changedTarget = target != m_target;
    // Compared against the previous site before m_site is replaced, so only the step's change to
    // completed on the same target reloads, not each later update.
    const bool buildJustEnded = !changedTarget && built(site) && !built(m_site);
    m_project = project;
    m_site = site;
    m_view->setDomain(site.domain);
    const PublishTarget::Kind kind = PublishTarget::parse(site.service).kind;
    m_view->setKeepsReleases(kind == PublishTarget::Kind::folder || kind == PublishTarget::Kind::server);
    m_view->setRollbackUnavailable(
        kind == PublishTarget::Kind::bucket
            ? QStringLiteral(
                  "Roll back is not offered for a bucket: it holds only its latest launch. Launch an "
                  "earlier version again instead.")
            : QString());
    // Rollback is disabled while the site's launch is running.
    m_view->setRollbackEnabled(!running);
    m_target = target;
    if (changedTarget || buildJustEnded) {
        reload();
    }
}

void LaunchHistoryBinding::buildEnded(const QString& projectPath) {
    if (m_project && m_project->path() == projectPath) {
        reload();
    }
}

void LaunchHistoryBinding::reload() {
    // The generation is taken first so that any load still under way becomes stale, even when this
    // reload only clears the view.
    const quint64 generation = ++m_generation;
    if (!m_project) {
        m_view->setEntries({});
        m_view->setChangesMessage(QString());
        return;
    }
    // Whatever was shown was about another target, or another state of the folder.
    m_view->setChangesMessage(QStringLiteral("Comparing with the last launch…"));
    AsyncUtils::startUnawaited(load(QPointer<LaunchHistoryBinding>(this), generation, *m_project, m_target),
                               QStringLiteral("Reading the launch history of ") + m_target);
}

QCoro::Task<> LaunchHistoryBinding::load(QPointer<LaunchHistoryBinding> self, quint64 generation,
                                         Project project, QString target) {
    const std::shared_ptr<LaunchHistory> history = self->m_hub->launchHistory();
    QList<LaunchHistoryEntry> entries;
    QString failure;
    try {
        auto listing = history->entries(target);
        entries = co_await std::move(listing);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    // A binding destroyed or reloaded during the listing discards the result here.
    if (!self || self->m_generation != generation) {
        co_return;
    }
    self->m_view->setEntries(entries);
    if (const QString notice = history->takeNotice(); !notice.isEmpty()) {
        self->m_view->setNotice(notice);
    }
    if (!failure.isEmpty()) {
        self->m_view->setChangesMessage(withoutExceptionLabel(failure));
        co_return;
    }
    // The first successful entry in list order is the comparison baseline; with none, the
    // comparison runs against an empty file table.
    const auto since = std::find_if(entries.cbegin(), entries.cend(),
                                    [](const LaunchHistoryEntry& entry) { return entry.success; });
    const std::optional<LaunchHistoryEntry> previous =
        since == entries.cend() ? std::nullopt : std::optional(*since);
    const QString directory = LaunchService::launchDirectory(project.path(), project);
    if (!QFileInfo(directory).isDir()) {
        self->m_view->setChangesMessage(
            QStringLiteral("The launch directory does not exist yet; build the project to compare."));
        co_return;
    }
    try {
        // Bundling the directory and reading the old file table block, so both run off the main
        // thread, using only the values captured here.
        auto comparing = AsyncUtils::runInWorker([history, previous, directory]() {
            const FileTable now = BundleFiles::fileTable(BundleBuilder::createBundleBlocking(directory));
            const FileTable before = previous ? history->filesBlocking(previous->id) : FileTable();
            return ChangeSummary::between(before, now);
        });
        const ChangeSummary summary = co_await std::move(comparing);
        // Checked again because the binding may have gone or reloaded during the comparison.
        if (self && self->m_generation == generation) {
            self->m_view->setChanges(summary, previous);
        }
    } catch (...) {
        if (self && self->m_generation == generation) {
            self->m_view->setChangesMessage(withoutExceptionLabel(currentErrorDisplayText()));
        }
    }
}
