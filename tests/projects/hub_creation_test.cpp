/*
 * Tests how the project hub creates projects: a first creation shows a placeholder project with a
 * running "create" task, a failed creation can be retried, and ProjectService decides what a
 * finished creation must contain. Recorder listens to the hub's changed and taskOutputAppended
 * signals and keeps what the views could have read at each one, so a test can compare the first
 * and last states of one action. storedPaths reads the persisted project list back through
 * PreferencesService, which checks what was saved rather than what the hub holds in memory. Every
 * hub test waits for the initial load to finish before it starts a creation.
 */
#include "models/project_template.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "support/await_failure.h"
#include "support/pending_task.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"
#include "utils/errors.h"
#include "utils/task_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// What the views could read at one notification.
struct Snapshot {
    // True when the recorded folder's path was among importingPaths() at the moment of the
    // notification.
    bool importing = false;
    QString firstName;
    QStringList firstTasks;
    std::optional<Task> selected;
};

// Holds a reference to the hub, so it must be declared after the hub it watches; its snapshots
// start at construction, so creating it just before an action limits the record to that action.
class Recorder {
public:
    Recorder(ProjectProvider& hub, QString path)
        : m_hub(hub)
        , m_path(std::move(path)) {
        // Each changed notification adds exactly one Snapshot, so snapshots.front() is the state
        // right after the action begins and snapshots.back() the state it ends in.
        QObject::connect(&hub, &ProjectProvider::changed, &hub, [this] { record(); });
        QObject::connect(&hub, &ProjectProvider::taskOutputAppended, &hub, [this](const QString& key) {
            // The output is read by key at notification time, so each entry is the whole output up
            // to that point, paired with the importing flag at that moment.
            outputs.emplace_back(m_hub.importingPaths().contains(m_path), m_hub.taskOutput(key));
        });
    }
    std::vector<Snapshot> snapshots;
    // The task output at each output notification, and whether the folder was importing then.
    std::vector<std::pair<bool, QString>> outputs;

private:
    void record() {
        Snapshot s;
        s.importing = m_hub.importingPaths().contains(m_path);
        // With no projects the name and task list stay empty rather than being read from a missing
        // element.
        if (!m_hub.projects().isEmpty()) {
            s.firstName = m_hub.projects()[0].name();
            for (const Task& task : m_hub.projects()[0].tasks()) {
                s.firstTasks.append(task.name);
            }
        }
        s.selected = m_hub.selectedTask();
        snapshots.push_back(s);
    }
    ProjectProvider& m_hub;
    QString m_path;
};

// Keeps the project's task order, so comparisons against a QStringList also check that order.
QStringList taskNames(const Project& project) {
    QStringList names;
    for (const Task& task : project.tasks()) {
        names.append(task.name);
    }
    return names;
}

// Blocks on the asynchronous getProjects() read, so the result is what was persisted; order
// follows the stored list.
QStringList storedPaths() {
    QStringList paths;
    for (const Project& project : QCoro::waitFor(PreferencesService::instance().getProjects())) {
        paths.append(project.path());
    }
    return paths;
}

} // namespace

// A project saved before the hub exists is loaded as the only entry, so the new creation has to be
// placed in front of it.
TEST(HubCreation, ShowsTheCreationAndPutsTheProjectFirst) {
    TempHome home;
    home.writeFile(QStringLiteral("old/package.json"), R"({"name": "old"})");
    QCoro::waitFor(PreferencesService::instance().saveProjects(
        {Project(QStringLiteral("old"), home.path() + QStringLiteral("/old"))}));
    ProjectProvider hub;
    // Starting a creation while the saved list is still loading would race with the load, so each
    // hub test waits until isLoading() turns false.
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    // The path is normalized because the hub stores normalized paths and the comparisons below are
    // exact string matches.
    const QString path = Project::normalizePath(home.path() + QStringLiteral("/site"));
    Recorder recorder(hub, path);

    // The task is kept and not awaited yet, so the next two calls run while this creation is still
    // in progress.
    auto creation = hub.createAndAddProject(home.path(), QStringLiteral("site"), ProjectType::eleventy);
    // While it runs: a second creation of the same folder, or of a folder in the list, changes nothing.
    hub.createAndAddProject(home.path(), QStringLiteral("site"), ProjectType::defaultType);
    hub.createAndAddProject(home.path(), QStringLiteral("old"), ProjectType::defaultType);
    // Two entries: the placeholder for "site" and the saved "old"; neither ignored call added one.
    EXPECT_EQ(hub.projects().size(), 2);
    // waitFor drives the event loop until the creation finishes, which delivers the signals the
    // recorder records.
    QCoro::waitFor(std::move(creation));

    ASSERT_GE(recorder.snapshots.size(), 2u);
    const Snapshot& first = recorder.snapshots.front();
    // The first snapshot already shows the placeholder at index 0 with one running "create" task,
    // selected so its progress is visible.
    EXPECT_TRUE(first.importing);
    EXPECT_EQ(first.firstName, "site");
    EXPECT_EQ(first.firstTasks, QStringList{QStringLiteral("create")});
    ASSERT_TRUE(first.selected);
    EXPECT_EQ(first.selected->name, "create");
    EXPECT_EQ(first.selected->command, "Creating 11ty project...");
    EXPECT_EQ(first.selected->type, TaskType::create);
    EXPECT_EQ(first.selected->status, TaskStatus::running);

    // The progress reaches the creation task's output, as printed, while the folder is still importing.
    ASSERT_FALSE(recorder.outputs.empty());
    // The first progress line arrives while the folder is still importing, not after the project
    // has been read back.
    EXPECT_TRUE(recorder.outputs.front().first);
    EXPECT_EQ(hub.taskOutput(TaskUtils::getTaskKey(Project(QStringLiteral("site"), path),
                                                   Task{QStringLiteral("create"), {}})),
              QStringLiteral("Creating Eleventy project configuration\u2026\n"
                             "Creating new package.json\u2026\n"
                             "\u2713 Project configured\n"));

    // After completion the selection is cleared, the folder leaves importingPaths, and the create
    // task is replaced by the tasks read from the new package.json.
    const Snapshot& done = recorder.snapshots.back();
    EXPECT_FALSE(done.importing);
    EXPECT_FALSE(done.selected);
    ASSERT_EQ(hub.projects().size(), 2);
    EXPECT_EQ(hub.projects()[0].path(), path);
    EXPECT_EQ(done.firstTasks,
              (QStringList{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")}));
    EXPECT_EQ(hub.projects()[1].name(), "old");
    EXPECT_TRUE(hub.importingPaths().isEmpty());
    // The stored order matches the list order, with the new project ahead of the older one.
    EXPECT_EQ(storedPaths(),
              (QStringList{path, Project::normalizePath(home.path() + QStringLiteral("/old"))}));
}

// The failed creation stays in the list as a project whose only task is a failed "create", and
// pressing play on that task starts the creation again with the same project type.
TEST(HubCreation, AFailedCreationIsRetriedWithItsTemplate) {
    TempHome home;
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    // A folder named package.json stands in the way: the creation cannot read the project.
    const QString obstacle = home.makeDir(QStringLiteral("site/package.json"));
    const QString path = Project::normalizePath(home.path() + QStringLiteral("/site"));

    // The awaited creation returns normally; the failure is recorded on the create task and not
    // raised to the caller.
    QCoro::waitFor(hub.createAndAddProject(home.path(), QStringLiteral("site"), ProjectType::eleventy));
    ASSERT_EQ(hub.projects().size(), 1);
    const Project failedProject = hub.projects()[0];
    EXPECT_EQ(failedProject.path(), path);
    ASSERT_EQ(failedProject.tasks().size(), 1);
    const Task failed = failedProject.tasks()[0];
    EXPECT_EQ(failed.name, "create");
    EXPECT_EQ(failed.status, TaskStatus::failed);
    EXPECT_EQ(failed.lastExitCode, 1);
    EXPECT_TRUE(
        failed.output.startsWith(QStringLiteral("Directory already exists with package.json, loading "
                                                "existing project\u2026\n\n\nError: File system error: ")))
        << failed.output.toStdString();
    EXPECT_TRUE(failed.output.endsWith(u'\n'));
    ASSERT_TRUE(hub.selectedTask());
    // isSameObject checks identity, not only equal fields: the selection points at the very task
    // in the list.
    EXPECT_TRUE(hub.selectedTask()->isSameObject(failed));
    EXPECT_TRUE(hub.importingPaths().isEmpty());
    // A failed creation is not persisted, so a restart would not show it.
    EXPECT_TRUE(storedPaths().isEmpty());

    // Pressing play on a task that is not failed does nothing; nor does a project without a create task.
    QCoro::waitFor(hub.toggleTask(hub.projects()[0], failed.copyWith(TaskStatus::running)));
    EXPECT_TRUE(hub.projects()[0].tasks()[0].isSameObject(failed));
    EXPECT_TRUE(hub.importingPaths().isEmpty());
    // awaitFailure yields the error text; a project that has no create task is refused with this
    // exact message.
    EXPECT_EQ(awaitFailure(hub.retryCreateProject(Project(QStringLiteral("x"), path))),
              QStringLiteral("Bad state: No create task found"));

    // The user clears the way and presses play: the same position, a running task with emptied output, then
    // the template the first attempt used.
    QDir(obstacle).removeRecursively();
    // Created after the failure, so the first snapshot belongs to the retry and not to the first
    // attempt.
    Recorder recorder(hub, path);
    QCoro::waitFor(hub.toggleTask(hub.projects()[0], failed));
    ASSERT_FALSE(recorder.snapshots.empty());
    ASSERT_TRUE(recorder.snapshots.front().selected);
    EXPECT_EQ(recorder.snapshots.front().selected->status, TaskStatus::running);
    EXPECT_EQ(recorder.snapshots.front().selected->output, QString());
    // Unlike a first creation, the retry does not put the folder into importingPaths.
    EXPECT_FALSE(recorder.snapshots.front().importing);
    EXPECT_EQ(recorder.snapshots.front().firstTasks, QStringList{QStringLiteral("create")});

    ASSERT_EQ(hub.projects().size(), 1);
    EXPECT_EQ(hub.projects()[0].name(), "site");
    EXPECT_EQ(taskNames(hub.projects()[0]),
              (QStringList{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")}));
    // "_site" is the Eleventy upload directory, so the retry used the template of the first
    // attempt although toggleTask received only the project and the task.
    EXPECT_EQ(hub.projects()[0].directory(), QStringLiteral("_site"));
    // The running create task was selected; once it is replaced by the read project, nothing stays
    // selected.
    EXPECT_FALSE(hub.selectedTask());
    EXPECT_EQ(storedPaths(), QStringList{path});
}

TEST(HubCreation, AHugoRetryRunsTheFailedStepAndEndsComplete) {
    TempHome home;
    // installStandInBun's result is kept because setStandInBunXFailing needs it to switch the x
    // step between failing and succeeding.
    const QString bun = installStandInBun();
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    const QString path = Project::normalizePath(home.path() + QStringLiteral("/blog"));

    // The site generator fails: the first attempt leaves a package.json without scripts.
    setStandInBunXFailing(bun, true);
    QCoro::waitFor(hub.createAndAddProject(home.path(), QStringLiteral("blog"), ProjectType::hugo));
    ASSERT_EQ(hub.projects().size(), 1);
    // value(0) yields a default Task when the list is empty, so the status assertion reports a
    // failure instead of indexing out of range.
    const Task failed = hub.projects()[0].tasks().value(0);
    ASSERT_EQ(failed.status, TaskStatus::failed) << failed.output.toStdString();
    EXPECT_TRUE(failed.output.contains(QStringLiteral("Failed to create Hugo site (exit code: 1)")))
        << failed.output.toStdString();

    // A retry while the step still fails fails again with the step's reason, never as a half project.
    QCoro::waitFor(hub.toggleTask(hub.projects()[0], failed));
    // The retry replaces the task, so it is read again from the list rather than reusing the
    // earlier copy.
    const Task again = hub.projects()[0].tasks().value(0);
    EXPECT_EQ(again.name, "create");
    EXPECT_EQ(again.status, TaskStatus::failed);
    EXPECT_TRUE(again.output.contains(QStringLiteral("stand-in x failed"))) << again.output.toStdString();
    EXPECT_TRUE(storedPaths().isEmpty());

    // The step succeeds now: the retry runs it and the project is what a first creation makes.
    setStandInBunXFailing(bun, false);
    // The retry is started from the latest failed task, the one that is now in the list.
    QCoro::waitFor(hub.toggleTask(hub.projects()[0], again));
    ASSERT_EQ(hub.projects().size(), 1);
    const Project created = hub.projects()[0];
    EXPECT_EQ(taskNames(created),
              (QStringList{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")}));
    // "public" is Hugo's upload directory; with hugo.toml and the archetypes folder it shows the
    // site step really ran.
    EXPECT_EQ(created.directory(), QStringLiteral("public"));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/hugo.toml")));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/archetypes")).isDir());
    const Json file = QCoro::waitFor(ProjectService::readPackageJson(path));
    EXPECT_EQ(file["scripts"]["build"], "hugo");
    EXPECT_EQ(file["scripts"]["start"], "hugo server");
    EXPECT_EQ(file["devDependencies"]["hugo-extended"], "^0");
    EXPECT_EQ(storedPaths(), QStringList{path});
}

// missingFromCreation returns nullopt for a complete result, otherwise one text naming every
// missing part, joined with ", " in a fixed order: tasks first, then the upload directory.
TEST(HubCreation, WhatACreationMustLeaveBehind) {
    TempHome home;
    const QString folder = home.makeDir(QStringLiteral("site"));
    // The project is parsed from JSON in memory; only hugo.toml is looked up in the folder itself.
    const auto project = [&](const char* json) {
        return Project::fromPackageJson(folder, Json::parse(json));
    };
    const char* hugoJson = R"({"name": "site", "devDependencies": {"hugo-extended": "^0"},
        "scripts": {"build": "hugo", "start": "hugo server"}, "vorn": {"directory": "public"}})";
    struct Case {
        const char* name;
        ProjectType type;
        const char* json;
        bool withHugoConfiguration;
        std::optional<QString> missing;
    };
    const Case cases[] = {
        {"complete hugo", ProjectType::hugo, hugoJson, true, std::nullopt},
        {"hugo without its site", ProjectType::hugo, hugoJson, false,
         QStringLiteral("the Hugo site's configuration (hugo.toml)")},
        {"only install", ProjectType::hugo, R"({"name": "site", "devDependencies": {"hugo-extended": "^0"}})",
         true, QStringLiteral("the \"build\" task, the \"start\" task, the upload directory \"public\"")},
        {"eleventy without directory", ProjectType::eleventy,
         R"({"name": "s", "devDependencies": {"@11ty/eleventy": "^3"}, "scripts": {"build": "b", "start": "s"}})",
         false, QStringLiteral("the upload directory \"_site\"")},
        {"plain files", ProjectType::defaultType, R"({"name": "s", "scripts": {"start": "x"}})", false,
         std::nullopt},
        {"plain files without start", ProjectType::defaultType, R"({"name": "s"})", false,
         QStringLiteral("the \"start\" task")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed before every case so one case's hugo.toml cannot make a later case
        // look complete.
        QFile::remove(folder + QStringLiteral("/hugo.toml"));
        if (c.withHugoConfiguration) {
            home.writeFile(QStringLiteral("site/hugo.toml"), "title = 'x'\n");
        }
        EXPECT_EQ(ProjectService::missingFromCreation(folder, c.type, project(c.json)), c.missing);
    }
}

// A plain-files creation that left a package.json without "start" behind is completed by its retry, as a
// first creation would have made it; what the file already had stays.
TEST(HubCreation, APlainFilesRetryAddsTheMissingStartTask) {
    TempHome home;
    home.writeFile(QStringLiteral("site/package.json"), R"({"name": "site", "scripts": {"build": "x"}})");
    const QString folder = home.path() + QStringLiteral("/site");
    ProjectService service;
    // runTask drives the coroutine to its end; the progress callback discards every line.
    const Result<Project> result = runTask(service.resumeCreation(
        folder, QStringLiteral("site"), ProjectType::defaultType, [](const QString&) {}));
    ASSERT_FALSE(result.error()) << result.error()->toStdString();
    // The existing "build" task is kept and "start" is appended after it.
    EXPECT_EQ(taskNames(result.value()), (QStringList{QStringLiteral("build"), QStringLiteral("start")}));
    const Json written = Json::parse(readFileBytes(folder + QStringLiteral("/package.json")).toStdString());
    // The added start script is exactly the template's preview command.
    EXPECT_EQ(JsonUtils::toQString(written.at("scripts").at("start").get<std::string>()),
              ProjectTemplate::previewCommand());
    EXPECT_EQ(written.at("scripts").at("build"), "x");
}
