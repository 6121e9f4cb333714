#pragma once

#include "models/project.h"
#include "services/launch_job.h"
#include "services/launch_service.h"

#include <QByteArray>
#include <QString>
#include <memory>

class TaskService;

// Starts launches and roll backs for the window and the command line alike: each is a LaunchJob with the
// publisher its site's service calls for, sharing the launcher's protocol client (its connections and
// limits) and its own TaskService for the builds (not the hub's). The launcher keeps no list of its jobs:
// whoever starts one holds it.
//
// Jobs hold what they share by shared pointer, so destroying the launcher while a job runs is safe (the job
// then ends on its own).
class Launcher {
public:
    Launcher();
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    void setLimits(LaunchService::Limits limits);
    [[nodiscard]] LaunchService::Limits limits() const;
    // The protocol client of the jobs, for the lower-level callers (the tests among them).
    [[nodiscard]] LaunchService& service() const { return *m_service; }

    // A launch of `site`, a site of `project`, not started yet: connect to its signals, then start() it.
    [[nodiscard]] LaunchJob* launch(Project project, Site site) const;
    // A roll back of `site` to the bundle an earlier launch of it published (its 32-byte hash), not started
    // yet.
    [[nodiscard]] LaunchJob* rollBack(Project project, Site site, QByteArray bundleHash) const;

    // The launch directory of `project` scanned into a bundle, as a launch's step "Creating bundle" does (a
    // dry run compares it with the last launch). Fails for a configured directory that does not exist.
    [[nodiscard]] static QCoro::Task<BundleBuilder::Bundle> scan(QString projectPath, Project project) {
        return LaunchService::createBundleNode(std::move(projectPath), std::move(project));
    }

    // Cancels every job and closes the protocol client (no request is made afterwards); the builds are
    // ended too: the application is going away.
    void dispose();

    // The project path and the site name (RunKey): files a launch's cancellation and its history.
    [[nodiscard]] static QString launchKey(const QString& projectPath, const QString& siteName) {
        return LaunchService::launchKey(projectPath, siteName);
    }

private:
    [[nodiscard]] LaunchJob::PublisherFactory publisherFactory() const;

    std::shared_ptr<LaunchService> m_service;
    std::shared_ptr<TaskService> m_builds;
};
