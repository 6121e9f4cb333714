/*
 * Tests ProjectService::createProject on each kind of template. Templates that run no program only
 * write package.json. A folder that already holds a package.json is loaded unchanged. Hugo runs
 * the install and the generator through a RecordingBun and then completes package.json. Every
 * failure comes back as a Result error, not as an exception. fixedBun supplies the bun path
 * provider, Reports collects each text the output callback receives, and create runs the coroutine
 * to completion with runTask.
 */
#include "base/app_config.h"
#include "models/project_template.h"
#include "project_files.h"
#include "recording_bun.h"
#include "services/binary_manager.h"
#include "services/project_service.h"
#include "support/pending_task.h"
#include "support/records.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Progress texts are compared for exact equality, both by progressOf and when the reports are
// joined, so one changed character (the trailing ellipsis, or the leading newline of
// configuringProject) breaks the Hugo expectations.
const QString creatingPackageJson = QStringLiteral("Creating package.json\u2026\n");
const QString installingHugo = QStringLiteral("Installing hugo-extended\u2026\n");
const QString creatingHugoSite = QStringLiteral("Creating Hugo site\u2026\n");
const QString configuringProject = QStringLiteral("\nConfiguring project\u2026\n");
const QString updatingPackageJson = QStringLiteral("Updating package.json\u2026\n");
const QString configured = QStringLiteral("\u2713 Project configured\n");

// Everything a creation reported, call by call.
struct Reports {
    QStringList texts;
    // The lambda captures this, so the Reports must outlive the task; create runs the task to its
    // end before returning, and each test keeps its Reports in scope until then.
    ProjectService::OutputCallback callback() {
        return [this](const QString& text) { texts.append(text); };
    }
};

// `downloads`: the runtime is fetched first, as on a fresh install, and says so as it begins.
ProjectService::BunPathProvider fixedBun(const QString& path, bool downloads = false) {
    // Both values are captured by copy. When downloads is set and a progress callback is given,
    // onProgress(0, -1) is called once before the path is returned; in the Hugo test this shows up
    // as the "Downloading Bun" line in the reports.
    return [path, downloads](const ProjectService::DownloadProgress& onProgress) -> QCoro::Task<QString> {
        if (downloads && onProgress) {
            onProgress(0, -1);
        }
        co_return path;
    };
}

Result<Project> create(ProjectService& service, const QString& parent, const QString& name, ProjectType type,
                       Reports& reports) {
    // runTask waits for the coroutine, so the result and every report are complete when this
    // returns.
    return runTask(service.createProject(parent, name, type, reports.callback()));
}

// The Hugo sequence's progress texts among everything reported, in order.
QStringList progressOf(const QStringList& texts) {
    // Any text that is not exactly one of these, such as a program's output, is dropped; the kept
    // texts stay in report order, and repeated texts are kept.
    const QStringList progress{creatingPackageJson, installingHugo,      creatingHugoSite,
                               configuringProject,  updatingPackageJson, configured};
    QStringList found;
    for (const QString& text : texts) {
        if (progress.contains(text)) {
            found.append(text);
        }
    }
    return found;
}

} // namespace

TEST(ProjectTemplate, PlainFilesPackageRunsThePreviewTool) {
    // dump() gives compact JSON with no spaces, which is the form this expected string is written
    // in.
    const Json map = ProjectTemplate(ProjectType::defaultType).generatePackageJson(QStringLiteral("blog"));
    EXPECT_EQ(QString::fromStdString(map.dump()),
              QStringLiteral(
                  R"({"name":"blog","scripts":{"start":"bun x %1 preview --outDir . --host 127.0.0.1"}})")
                  .arg(AppConfig::previewPackage()));
    // The override is read each time previewCommand is called. EXPECT does not abort the test, so
    // the unset below always runs and later tests see the default package.
    qputenv("MASTER_VORN_PREVIEW_PACKAGE", "other-tool");
    EXPECT_EQ(ProjectTemplate::previewCommand(),
              QStringLiteral("bun x other-tool preview --outDir . --host 127.0.0.1"));
    qunsetenv("MASTER_VORN_PREVIEW_PACKAGE");
}

TEST(CreateProject, TemplatesWithoutProgramsWriteTheirPackageJson) {
    TempHome home;
    // The bun path does not exist, so these two templates only succeed if they never start bun;
    // the "bun cannot be started" case below shows what happens when bun is started from a missing
    // path.
    ProjectService service(fixedBun(QStringLiteral("/nonexistent/bun")));
    {
        SCOPED_TRACE("plain files in a new folder");
        Reports reports;
        // Neither new nor parents exists yet; the creation makes the whole chain of folders.
        const Result<Project> result = create(service, home.path() + QStringLiteral("/new/parents"),
                                              QStringLiteral("plain"), ProjectType::defaultType, reports);
        ASSERT_FALSE(result.error()) << result.error()->toStdString();
        EXPECT_EQ(reports.texts,
                  (QStringList{QStringLiteral("Creating project configuration\u2026\n"),
                               QStringLiteral("Creating new package.json\u2026\n"), configured}));
        const QString file = home.path() + QStringLiteral("/new/parents/plain/package.json");
        EXPECT_EQ(QString::fromUtf8(readFileBytes(file)),
                  QStringLiteral("{\n  \"name\": \"plain\",\n  \"scripts\": {\n    \"start\": \"%1\"\n  }\n}")
                      .arg(ProjectTemplate::previewCommand()));
        EXPECT_EQ(taskNames(result.value()), QStringList{QStringLiteral("start")});
        EXPECT_EQ(result.value().tasks()[0].command, ProjectTemplate::previewCommand());
        // The plain template writes no vorn.directory, so directory() is empty.
        EXPECT_FALSE(result.value().directory());
        EXPECT_EQ(result.value().path(),
                  Project::normalizePath(home.path() + QStringLiteral("/new/parents/plain")));
    }
    {
        SCOPED_TRACE("eleventy in an existing empty folder");
        (void)home.makeDir(QStringLiteral("eleven"));
        Reports reports;
        const Result<Project> result =
            create(service, home.path(), QStringLiteral("eleven"), ProjectType::eleventy, reports);
        ASSERT_FALSE(result.error()) << result.error()->toStdString();
        EXPECT_EQ(reports.texts,
                  (QStringList{QStringLiteral("Directory exists, initializing as new project\u2026\n"),
                               QStringLiteral("Creating Eleventy project configuration\u2026\n"),
                               QStringLiteral("Creating new package.json\u2026\n"), configured}));
        EXPECT_EQ(QString::fromUtf8(readFileBytes(home.path() + QStringLiteral("/eleven/package.json"))),
                  QStringLiteral("{\n"
                                 "  \"name\": \"eleven\",\n"
                                 "  \"devDependencies\": {\n"
                                 "    \"@11ty/eleventy\": \"^3\"\n"
                                 "  },\n"
                                 "  \"scripts\": {\n"
                                 "    \"build\": \"bun x @11ty/eleventy\",\n"
                                 "    \"start\": \"bun x @11ty/eleventy --serve\"\n"
                                 "  },\n"
                                 "  \"vorn\": {\n"
                                 "    \"directory\": \"_site\"\n"
                                 "  }\n"
                                 "}"));
        // The written file has devDependencies plus build and start scripts, and the task list
        // puts install first.
        EXPECT_EQ(taskNames(result.value()),
                  (QStringList{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")}));
        EXPECT_EQ(result.value().directory(), "_site");
    }
}

TEST(CreateProject, AFolderWithPackageJsonIsLoadedAsItIs) {
    TempHome home;
    // The file has a vorn section but no directory in it, so directory() stays empty after
    // loading.
    const QByteArray original = R"({"name":"kept","scripts":{"serve":"x"},"vorn":{"sites":{}}})";
    const QString file = home.writeFile(QStringLiteral("kept/package.json"), original);
    const RecordingBun bun(home.path() + QStringLiteral("/bin"), {});
    ProjectService service(fixedBun(bun.path()));
    // Every project type takes the same loading path. The bun calls are checked once, after all
    // rounds, and none of the types may start bun.
    for (ProjectType type : allProjectTypes()) {
        SCOPED_TRACE(projectTypeTitle(type).toStdString());
        Reports reports;
        const Result<Project> result = create(service, home.path(), QStringLiteral("kept"), type, reports);
        ASSERT_FALSE(result.error()) << result.error()->toStdString();
        EXPECT_EQ(reports.texts,
                  QStringList{QStringLiteral(
                      "Directory already exists with package.json, loading existing project\u2026\n")});
        EXPECT_EQ(taskNames(result.value()), QStringList{QStringLiteral("serve")});
        EXPECT_FALSE(result.value().directory());
        EXPECT_EQ(readFileBytes(file), original);
    }
    EXPECT_TRUE(bun.calls().isEmpty());
}

TEST(CreateProject, HugoRunsTheGeneratorThroughBunAndCompletesPackageJson) {
    TempHome home;
    const QString folder = home.path() + QStringLiteral("/hugo-site");
    // The install rewrites package.json, as package managers may: what it leaves is what gets completed.
    const RecordingBun bun(
        home.path() + QStringLiteral("/bin"),
        {0, 0,
         R"({"name": "hugo-site", "devDependencies": {"hugo-extended": "^0"}, "trustedDependencies": ["hugo-extended"]})"});
    // downloads is true, so the provider reports download progress, which adds the "Downloading
    // Bun" line between installingHugo and the install output.
    ProjectService service(fixedBun(bun.path(), true));
    Reports reports;
    const Result<Project> result =
        create(service, home.path(), QStringLiteral("hugo-site"), ProjectType::hugo, reports);
    ASSERT_FALSE(result.error()) << result.error()->toStdString();

    // Progress texts are reported as they are, one call each, in order, around the programs' output.
    const QStringList progress{creatingPackageJson, installingHugo,      creatingHugoSite,
                               configuringProject,  updatingPackageJson, configured};
    EXPECT_EQ(progressOf(reports.texts), progress);
    EXPECT_EQ(reports.texts.join(QString()),
              creatingPackageJson + installingHugo +
                  QStringLiteral("Downloading Bun %1\u2026\n").arg(QLatin1String(BinaryManager::bunVersion)) +
                  RecordingBun::installOutput + creatingHugoSite + RecordingBun::generateOutput +
                  configuringProject + updatingPackageJson + configured);

    const QString binFolder = home.path() + QStringLiteral("/bin");
    // Each recorded call joins the project folder, the bin folder and bun's arguments with '|',
    // and the install must come before the generator.
    EXPECT_EQ(bun.calls(), (QStringList{folder + u'|' + binFolder + QStringLiteral("|install"),
                                        folder + u'|' + binFolder +
                                            QStringLiteral("|x hugo-extended new site . --force")}));
    // compactJson removes formatting, so only keys and order count: the keys the install left come
    // first, then scripts and vorn are appended.
    EXPECT_EQ(
        compactJson(readFileBytes(folder + QStringLiteral("/package.json"))),
        R"({"name":"hugo-site","devDependencies":{"hugo-extended":"^0"},"trustedDependencies":["hugo-extended"],)"
        R"("scripts":{"build":"hugo","start":"hugo server"},"vorn":{"directory":"public"}})");
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/hugo.toml")));
    EXPECT_EQ(taskNames(result.value()),
              (QStringList{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")}));
    EXPECT_EQ(result.value().directory(), "public");
}

TEST(CreateProject, HugoFailuresKeepTheFirstPackageJson) {
    TempHome home;
    // This is the package.json written before the install; in both cases neither fake program
    // rewrites it, so it must survive byte for byte.
    const QByteArray firstPackageJson =
        "{\n  \"name\": \"site\",\n  \"devDependencies\": {\n    \"hugo-extended\": \"^0\"\n  }\n}";
    struct Case {
        const char* label;
        RecordingBun::Behaviour behaviour;
        QString error;
        QStringList progress;
    };
    const Case cases[] = {
        {"install fails",
         {1, 0, {}},
         QStringLiteral("Failed to install hugo-extended (exit code: 1)"),
         {creatingPackageJson, installingHugo}},
        {"generator fails",
         {0, 3, {}},
         QStringLiteral("Failed to create Hugo site (exit code: 3)"),
         {creatingPackageJson, installingHugo, creatingHugoSite}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = QStringLiteral("site");
        // Each case gets its own parent folder (round1, round2), so the second case never finds
        // the first case's site/package.json and loads it instead.
        const QString parent = home.makeDir(QStringLiteral("round%1").arg(++round));
        const RecordingBun bun(parent + QStringLiteral("/bin"), c.behaviour);
        ProjectService service(fixedBun(bun.path()));
        Reports reports;
        const Result<Project> result = create(service, parent, name, ProjectType::hugo, reports);
        ASSERT_TRUE(result.error());
        EXPECT_EQ(*result.error(), c.error);
        EXPECT_EQ(reports.texts.first(), c.progress.first());
        // This check passes whenever configuringProject is absent, so the line after it is the one
        // that makes the check strict.
        EXPECT_EQ(reports.texts.last() == c.progress.last() || !reports.texts.contains(configuringProject),
                  true);
        EXPECT_FALSE(reports.texts.contains(configuringProject));
        EXPECT_EQ(readFileBytes(parent + QStringLiteral("/site/package.json")), firstPackageJson);

        // A second creation of the folder loads it in the state the failure left.
        Reports again;
        // The kept file has devDependencies and no scripts, and loading it gives install as the
        // only task.
        const Result<Project> loaded = create(service, parent, name, ProjectType::defaultType, again);
        ASSERT_FALSE(loaded.error());
        EXPECT_EQ(taskNames(loaded.value()), QStringList{QStringLiteral("install")});
    }
}

TEST(CreateProject, ReportsEveryOtherFailureAsData) {
    TempHome home;
    {
        SCOPED_TRACE("bun unavailable");
        // The co_return makes the lambda a coroutine, so the throw happens inside the task. The
        // service turns it into an error prefixed "Failed to create Hugo project: Exception: ",
        // after the two texts reported before bun is requested.
        ProjectService service([](const ProjectService::DownloadProgress&) -> QCoro::Task<QString> {
            throw Exception(QStringLiteral("Failed to download bun: 404"));
            co_return QString();
        });
        Reports reports;
        const Result<Project> result =
            create(service, home.path(), QStringLiteral("h1"), ProjectType::hugo, reports);
        EXPECT_EQ(result.error(),
                  QStringLiteral("Failed to create Hugo project: Exception: Failed to download bun: 404"));
        EXPECT_EQ(reports.texts, (QStringList{creatingPackageJson, installingHugo}));
    }
    {
        SCOPED_TRACE("bun cannot be started");
        ProjectService service(fixedBun(home.path() + QStringLiteral("/missing/bun")));
        Reports reports;
        const Result<Project> result =
            create(service, home.path(), QStringLiteral("h2"), ProjectType::hugo, reports);
        ASSERT_TRUE(result.error());
        // The rest of the message comes from the failed process start, so only the prefix is
        // checked.
        EXPECT_TRUE(result.error()->startsWith(QStringLiteral("Failed to create Hugo project: Exception: ")))
            << result.error()->toStdString();
    }

    ProjectService service(fixedBun(QStringLiteral("/nonexistent/bun")));
    const QString aFile = home.writeFile(QStringLiteral("file"), "x");
    {
        SCOPED_TRACE("parent is a file");
        Reports reports;
        // The parent is a regular file, so creation fails at the folder step, before any progress
        // is reported.
        const Result<Project> result =
            create(service, aFile, QStringLiteral("p"), ProjectType::eleventy, reports);
        ASSERT_TRUE(result.error());
        EXPECT_TRUE(result.error()->startsWith(QStringLiteral("File system error: ")))
            << result.error()->toStdString();
        EXPECT_TRUE(reports.texts.isEmpty());
    }
    {
        SCOPED_TRACE("existing package.json with bad JSON");
        // The JSON is cut short; loading fails, and the file must stay byte for byte as written.
        const QByteArray bad = "{\"name\": ";
        const QString file = home.writeFile(QStringLiteral("bad/package.json"), bad);
        Reports reports;
        const Result<Project> result =
            create(service, home.path(), QStringLiteral("bad"), ProjectType::eleventy, reports);
        ASSERT_TRUE(result.error());
        EXPECT_TRUE(
            result.error()->startsWith(QStringLiteral("Failed to create project: Invalid JSON format: ")))
            << result.error()->toStdString();
        EXPECT_EQ(readFileBytes(file), bad);
    }
    {
        SCOPED_TRACE("writes refused");
        const QString parent = home.makeDir(QStringLiteral("full"));
        // The results are kept outside the inner block, so every check runs after the
        // FileSizeLimit goes out of scope.
        std::optional<Result<Project>> eleventy; // set inside the limit's scope
        std::optional<Result<Project>> plain;    // set inside the limit's scope
        {
            FileSizeLimit limit(16);
            Reports reports;
            eleventy = create(service, parent, QStringLiteral("e"), ProjectType::eleventy, reports);
            plain = create(service, parent, QStringLiteral("p"), ProjectType::defaultType, reports);
        }
        ASSERT_TRUE(eleventy->error() && plain->error());
        // The same refused write gives different prefixes: Eleventy wraps the FileSystemException,
        // while the plain template reports a file system error.
        EXPECT_TRUE(eleventy->error()->startsWith(
            QStringLiteral("Failed to create 11ty project: FileSystemException: ")))
            << eleventy->error()->toStdString();
        EXPECT_TRUE(plain->error()->startsWith(QStringLiteral("File system error: ")))
            << plain->error()->toStdString();
        // A refused write leaves no partial files: both project folders must end up empty.
        EXPECT_TRUE(folderEntries(parent + QStringLiteral("/e")).isEmpty());
        EXPECT_TRUE(folderEntries(parent + QStringLiteral("/p")).isEmpty());
    }
}
