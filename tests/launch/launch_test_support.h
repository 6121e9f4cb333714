#pragma once

#include "models/launch_step.h"
#include "models/project.h"
#include "services/launch_job.h"
#include "services/launch_service.h"
#include "services/launcher.h"
#include "support/await_failure.h"
#include "support/fake_hosting_service.h"
#include "support/pending_task.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

// Random bytes (incompressible, so sizes on the wire are real).
inline QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qsizetype i = size - size % 4; i < size; ++i) {
        bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// What the hub keeps of a launch: every reported value in order, and the step list (same title replaced).
struct LaunchRecord {
    QList<LaunchStep> updates;
    QList<LaunchStep> steps;

    void add(const LaunchStep& step) {
        updates.append(step);
        for (LaunchStep& existing : steps) {
            if (existing.title == step.title) {
                existing = step;
                return;
            }
        }
        steps.append(step);
    }
    [[nodiscard]] QStringList titles() const {
        QStringList all;
        for (const LaunchStep& step : steps) {
            all.append(step.title);
        }
        return all;
    }
    [[nodiscard]] const LaunchStep* step(const QString& title) const {
        for (const LaunchStep& step : steps) {
            if (step.title == title) {
                return &step;
            }
        }
        return nullptr;
    }
    [[nodiscard]] const LaunchStep& last() const { return steps.last(); }
};

// Starts `job` with callbacks where the window connects its slots: the steps in order, the team question
// (answered by `onTeamSelection`), the figures at the end. Yields the job's result.
inline QCoro::Task<LaunchResult> startJob(LaunchJob* job, const QString& apiKey,
                                          LaunchService::StepCallback onStep,
                                          LaunchService::TeamSelectionCallback onTeamSelection = {},
                                          LaunchService::FiguresCallback onFigures = {}) {
    const QPointer<LaunchJob> guarded(job);
    if (onStep) {
        QObject::connect(job, &LaunchJob::stepChanged, job, std::move(onStep));
    }
    if (onTeamSelection) {
        QObject::connect(job, &LaunchJob::teamAsked, job, [guarded, onTeamSelection](TeamListResponse list) {
            QCoro::connect(onTeamSelection(std::move(list)), guarded.data(),
                           [guarded](TeamSelectionResult answer) { guarded->answerTeam(std::move(answer)); });
        });
    }
    if (onFigures) {
        QObject::connect(job, &LaunchJob::figuresCollected, job, std::move(onFigures));
    }
    auto ending = job->result();
    job->start(apiKey);
    return ending;
}

// A fake service on HTTPS, a temporary home and a Launcher (its protocol client `service`) with short limits.
class LaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FakeHostingService::trustInProcess(); }

    void SetUp() override {
        server = std::make_unique<FakeHostingService>();
        server->addApiKey(apiKey);
        launcher = std::make_unique<Launcher>();
        service = &launcher->service();
    }
    void TearDown() override {
        launcher->dispose();
        service = nullptr;
        launcher.reset();
        server.reset();
    }

    // A project folder with a package.json naming one launch target on the fake service.
    // `vornExtra` goes inside the "vorn" section (e.g. `"directory": "public", `), `topExtra` at the top
    // level (e.g. `"scripts": {...}, `).
    Project makeProject(const QString& folder, const QString& vornExtra = {},
                        const FakeHostingService* host = nullptr, const QString& topExtra = {}) {
        const QString json =
            QStringLiteral(
                R"({"name": "site", %4"vorn": {%1"sites": {"prod": {"domain": "%2", "service": "%3"}}}})")
                .arg(vornExtra, siteDomain, (host != nullptr ? host : server.get())->service(), topExtra);
        home.writeFile(folder + QStringLiteral("/package.json"), json.toUtf8());
        return Project::fromPackageJson(QDir(home.path()).filePath(folder), JsonUtils::decodeJson(json));
    }
    [[nodiscard]] QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // Runs a launch of the project's only site to its end.
    LaunchResult launch(const Project& project, LaunchRecord& record,
                        LaunchService::TeamSelectionCallback onTeamSelection = {},
                        std::function<void(const LaunchStep&)> onStep = {}) {
        return startLaunch(project, record, std::move(onTeamSelection), std::move(onStep)).get();
    }
    // Starts a launch without waiting; `record` must outlive it.
    Pending<LaunchResult> startLaunch(const Project& project, LaunchRecord& record,
                                      LaunchService::TeamSelectionCallback onTeamSelection = {},
                                      std::function<void(const LaunchStep&)> onStep = {}) {
        LaunchService::StepCallback onStepUpdate = [&record, onStep](LaunchStep step) {
            record.add(step);
            if (onStep) {
                onStep(step);
            }
        };
        return Pending<LaunchResult>(startJob(launcher->launch(project, project.sites().first()), apiKey,
                                              onStepUpdate, std::move(onTeamSelection)));
    }
    // What a launch job reported, once it ended.
    struct JobRun {
        LaunchResult result;
        LaunchRecord record;
        LaunchFigures figures;
    };
    // A launch of the project's only site, or with `hash` a roll back to that bundle, run to its end with no
    // API key (for the targets that need none). `prepare` may connect to the job before it starts; `onStep`
    // sees each step as it is reported.
    JobRun runTarget(const Project& project, const std::optional<QByteArray>& hash = std::nullopt,
                     const std::function<void(LaunchJob*)>& prepare = {},
                     std::function<void(LaunchJob*, const LaunchStep&)> onStep = {}) {
        const Site site = project.sites().first();
        LaunchJob* job = hash ? launcher->rollBack(project, site, *hash) : launcher->launch(project, site);
        if (prepare) {
            prepare(job);
        }
        auto outcome = std::make_shared<JobRun>();
        const QPointer<LaunchJob> guarded(job);
        outcome->result =
            Pending<LaunchResult>(startJob(
                                      job, QString(),
                                      [outcome, guarded, onStep](LaunchStep step) {
                                          outcome->record.add(step);
                                          if (onStep && guarded) {
                                              onStep(guarded.data(), step);
                                          }
                                      },
                                      {}, [outcome](const LaunchFigures& f) { outcome->figures = f; }))
                .get();
        return *outcome;
    }
    [[nodiscard]] static QString keyOf(const Project& project) {
        return Launcher::launchKey(project.path(), project.sites().first().name);
    }

    TempHome home;
    std::unique_ptr<FakeHostingService> server;
    std::unique_ptr<Launcher> launcher;
    LaunchService* service = nullptr;
    QString apiKey = QStringLiteral("key-1");
    QString siteDomain = QStringLiteral("site.example");
};
