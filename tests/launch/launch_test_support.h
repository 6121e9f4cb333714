#pragma once

#include "models/launch_step.h"
#include "models/project.h"
#include "services/launch_service.h"
#include "support/fake_hosting_service.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

// A task started on the event loop whose end a test can wait for.
template <typename T> class Pending {
public:
    explicit Pending(QCoro::Task<T> task)
        : m_box(std::make_shared<Box>()) {
        auto wrapper = [](QCoro::Task<T> inner, std::shared_ptr<Box> into) -> QCoro::Task<> {
            try {
                into->value.emplace(co_await std::move(inner));
            } catch (...) {
                into->error = std::current_exception();
            }
            into->done = true;
        };
        m_running.emplace(wrapper(std::move(task), m_box));
    }

    [[nodiscard]] bool done() const { return m_box->done; }
    // Waits for the end; rethrows the task's error. Fails the test when it does not end in time.
    T get(int timeoutMs = 60000) {
        auto box = m_box;
        if (!waitUntil([box]() { return box->done; }, timeoutMs)) {
            ADD_FAILURE() << "the task did not end within " << timeoutMs << " ms";
            throw std::runtime_error("task did not end");
        }
        if (m_box->error) {
            std::rethrow_exception(m_box->error);
        }
        return std::move(*m_box->value);
    }

private:
    struct Box {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    std::shared_ptr<Box> m_box;
    std::optional<QCoro::Task<>> m_running;
};

// Runs a task on the event loop until it ends; rethrows its error.
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 60000) {
    return Pending<T>(std::move(task)).get(timeoutMs);
}

inline void runTask(QCoro::Task<> task, int timeoutMs = 60000) {
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    runTask(wrapped(std::move(task)), timeoutMs);
}

// The display text of the error a task ends with, or "" when it succeeds.
template <typename T> QString errorOf(QCoro::Task<T> task, int timeoutMs = 60000) {
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    }
    return {};
}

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

// A fake service on HTTPS, a temporary home and a LaunchService with short limits.
class LaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FakeHostingService::trustInProcess(); }

    void SetUp() override {
        server = std::make_unique<FakeHostingService>();
        server->addApiKey(apiKey);
        service = std::make_unique<LaunchService>();
    }
    void TearDown() override {
        service->dispose();
        service.reset();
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
        return Pending<LaunchResult>(service->launch(apiKey, onStepUpdate, std::move(onTeamSelection),
                                                     project, project.path(), project.sites().first()));
    }
    [[nodiscard]] static QString keyOf(const Project& project) {
        return LaunchService::launchKey(project.path(), project.sites().first().name);
    }

    TempHome home;
    std::unique_ptr<FakeHostingService> server;
    std::unique_ptr<LaunchService> service;
    QString apiKey = QStringLiteral("key-1");
    QString siteDomain = QStringLiteral("site.example");
};
