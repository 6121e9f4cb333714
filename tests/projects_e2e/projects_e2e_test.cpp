// Real Bun 1.3.2 (through the local release host and the real download path) and real packages from the npm
// registry.

#include "models/project_template.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "support/pending_task.h"
#include "support/real_bun_suite.h"
#include "support/records.h"
#include "support/release_host.h"
#include "support/temp_home.h"
#include "net/http_post.h"
#include "utils/task_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// Terminal colour sequences, which a tool may print around the parts of an address.
QString withoutAnsi(QString text) {
    static const QRegularExpression sequence(QStringLiteral("\x1b\\[[0-9;]*m"));
    return text.remove(sequence);
}

class ProjectsE2E : public RealBunSuite {
protected:
    // The listed record of the folder: the hub reports runs to it, whichever read of package.json it is.
    static Project listed(const ProjectProvider& hub, const Project& project) {
        for (const Project& candidate : hub.projects()) {
            if (candidate.path() == project.path()) {
                return candidate;
            }
        }
        ADD_FAILURE() << "not listed: " << project.path().toStdString();
        return project;
    }

    // Runs a task through the hub and waits for its end; returns the ended task.
    static Task runTask(ProjectProvider& hub, const Project& project, const QString& name, int timeoutMs) {
        const std::optional<Task> task = firstNamed(project.tasks(), name);
        EXPECT_TRUE(task) << name.toStdString();
        if (!task) {
            return Task{};
        }
        QCoro::waitFor(hub.toggleTask(project, *task));
        const bool ended = waitUntil(
            [&] {
                const std::optional<Task> current = firstNamed(listed(hub, project).tasks(), name);
                return current && current->status != TaskStatus::running;
            },
            timeoutMs);
        EXPECT_TRUE(ended) << name.toStdString();
        return firstNamed(listed(hub, project).tasks(), name).value_or(Task{});
    }
};

} // namespace

TEST_F(ProjectsE2E, EleventyProjectInstallsAndBuildsAMarkdownPage) {
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    const QString parent = home->makeDir(QStringLiteral("eleventy"));
    QCoro::waitFor(hub.createAndAddProject(parent, QStringLiteral("blog"), ProjectType::eleventy));
    ASSERT_FALSE(hub.projects().isEmpty());
    const Project project = hub.projects()[0];
    EXPECT_EQ(taskNames(project),
              (QStringList{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")}));
    EXPECT_EQ(project.directory(), "_site");

    const Task installed = runTask(hub, project, QStringLiteral("install"), 240000);
    ASSERT_EQ(installed.status, TaskStatus::success) << installed.output.toStdString();
    EXPECT_GE(host->requestCount(), 1); // Bun came through the download path
    EXPECT_TRUE(installed.output.contains(QStringLiteral("@11ty/eleventy@3")))
        << installed.output.toStdString();
    EXPECT_TRUE(
        QFileInfo::exists(project.path() + QStringLiteral("/node_modules/@11ty/eleventy/package.json")));

    home->writeFile(QStringLiteral("eleventy/blog/index.md"),
                    "# Notes from the workshop\n\nThis page was written in *Markdown*.\n");
    const Task built = runTask(hub, project, QStringLiteral("build"), 120000);
    ASSERT_EQ(built.status, TaskStatus::success) << built.output.toStdString();
    const QString html =
        QString::fromUtf8(readFileBytes(project.path() + QStringLiteral("/_site/index.html")));
    EXPECT_TRUE(html.contains(QStringLiteral("<h1>Notes from the workshop</h1>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<em>Markdown</em>"))) << html.toStdString();
}

TEST_F(ProjectsE2E, PlainFilesProjectServesItsFolderWithItsStartTask) {
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    const QString parent = home->makeDir(QStringLiteral("plain"));
    QCoro::waitFor(hub.createAndAddProject(parent, QStringLiteral("pages"), ProjectType::defaultType));
    ASSERT_FALSE(hub.projects().isEmpty());
    const Project project = hub.projects()[0];
    ASSERT_EQ(taskNames(project), QStringList{QStringLiteral("start")});
    EXPECT_EQ(project.tasks()[0].command, ProjectTemplate::previewCommand());
    EXPECT_FALSE(project.directory());

    // The pages sit at the project's root, with no build output folder: "start" serves them as they are.
    const QByteArray page = "<!doctype html>\n<title>Pages</title>\n<h1>Plain pages, served</h1>\n";
    home->writeFile(QStringLiteral("plain/pages/index.html"), page);
    QCoro::waitFor(hub.toggleTask(project, project.tasks()[0]));
    // While the task runs, its output lives in the hub's buffer.
    const auto output = [&] { return hub.taskOutput(TaskUtils::getTaskKey(project, project.tasks()[0])); };
    const QRegularExpression address(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)"));
    // The preview tool comes from the npm registry on first use.
    ASSERT_TRUE(waitUntil([&] { return address.match(withoutAnsi(output())).hasMatch(); }, 240000))
        << output().toStdString();
    ASSERT_EQ(listed(hub, project).tasks()[0].status, TaskStatus::running) << output().toStdString();
    const quint16 port = address.match(withoutAnsi(output())).captured(1).toUShort();

    QObject connections;
    const HttpPost::Response reply = ::runTask(HttpPost::request(
        "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/index.html").arg(port)), {}, {}, {}, &connections));
    EXPECT_EQ(reply.error, QString());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, page);

    // Stopped, the task is idle and the port is free again.
    QCoro::waitFor(hub.toggleTask(listed(hub, project), listed(hub, project).tasks()[0]));
    ASSERT_TRUE(waitUntil([&] { return listed(hub, project).tasks()[0].status == TaskStatus::idle; }));
    // The port can be taken again at once: what a restart of the server needs.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)) << again.errorString().toStdString();
    QCoro::waitFor(PreferencesService::instance().saveProjects({}));
}

TEST_F(ProjectsE2E, HugoFailsWhereItsBinaryCannotBeFetchedAndARetryFailsAgainWithItsReason) {
    // Real Bun installs the hugo-extended package, but the package cannot download its Hugo binary here.
    const QString parent = home->makeDir(QStringLiteral("hugo"));
    {
        ProjectService service;
        QStringList texts;
        const Result<Project> result =
            ::runTask(service.createProject(parent, QStringLiteral("direct"), ProjectType::hugo,
                                            [&texts](const QString& text) { texts.append(text); }));
        ASSERT_TRUE(result.error());
        EXPECT_TRUE(result.error()->startsWith(QStringLiteral("Failed to create Hugo site (exit code: ")))
            << result.error()->toStdString();
        EXPECT_NE(*result.error(), QStringLiteral("Failed to create Hugo site (exit code: 0)"));
        const qsizetype generating = texts.indexOf(QStringLiteral("Creating Hugo site\u2026\n"));
        ASSERT_GE(generating, 2) << texts.join(QString()).toStdString();
        EXPECT_EQ(texts.mid(0, 2), (QStringList{QStringLiteral("Creating package.json\u2026\n"),
                                                QStringLiteral("Installing hugo-extended\u2026\n")}));
        EXPECT_TRUE(texts.mid(2, generating - 2).join(QString()).contains(QStringLiteral("hugo-extended@")));
        EXPECT_FALSE(texts.contains(QStringLiteral("\nConfiguring project\u2026\n")));
        EXPECT_EQ(readFileBytes(parent + QStringLiteral("/direct/package.json")),
                  QByteArray("{\n  \"name\": \"direct\",\n  \"devDependencies\": {\n    \"hugo-extended\": "
                             "\"^0\"\n  }\n}"));
    }

    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    QCoro::waitFor(hub.createAndAddProject(parent, QStringLiteral("site"), ProjectType::hugo));
    ASSERT_FALSE(hub.projects().isEmpty());
    EXPECT_EQ(hub.projects()[0].path(), Project::normalizePath(parent + QStringLiteral("/site")));
    const Task failed = hub.projects()[0].tasks().value(0);
    EXPECT_EQ(failed.name, "create");
    EXPECT_EQ(failed.status, TaskStatus::failed);
    EXPECT_EQ(failed.lastExitCode, 1);
    EXPECT_TRUE(failed.output.contains(QStringLiteral("\n\nError: Failed to create Hugo site (exit code: ")))
        << failed.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(parent + QStringLiteral("/site/package.json")));

    // The retry runs the Hugo steps again: the generator still cannot be fetched, so it fails again with the
    // reason, instead of loading a project without its build.
    QCoro::waitFor(hub.toggleTask(hub.projects()[0], failed));
    ASSERT_FALSE(hub.projects().isEmpty());
    const Task retried = hub.projects()[0].tasks().value(0);
    EXPECT_EQ(taskNames(hub.projects()[0]), QStringList{QStringLiteral("create")});
    EXPECT_EQ(retried.status, TaskStatus::failed);
    EXPECT_TRUE(retried.output.contains(QStringLiteral("Failed to create Hugo site (exit code: ")))
        << retried.output.toStdString();
    const QList<Project> stored = QCoro::waitFor(PreferencesService::instance().getProjects());
    EXPECT_TRUE(stored.isEmpty());
}
