/*
 * Tests how Project is built from package.json text, how JsonUtils encodes and decodes JSON, and
 * how ProjectService::reloadProject reports each kind of failure. fromText decodes the text with
 * JsonUtils::decodeJson and builds a Project at the fixed path "/p", so decoding or type errors
 * raise from that call. The reload tests write files under a TempHome and run the service's
 * coroutine to a Result, then check the error text or the loaded value.
 */
#include "models/project.h"
#include "services/project_service.h"
#include "support/pending_task.h"
#include "support/records.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

// Throws whatever decodeJson or fromPackageJson throws, so callers can test both.
Project fromText(const char* text) {
    return Project::fromPackageJson(QStringLiteral("/p"), JsonUtils::decodeJson(QByteArray(text)));
}

} // namespace

// An install task comes first only when some dependency map is non-empty; two empty maps give no
// tasks. Scripts follow in file order, not sorted.
TEST(ProjectModel, ReadsTasksInOrderWithInstallFirst) {
    struct Case {
        const char* json;
        QStringList tasks;
    };
    const std::vector<Case> cases = {
        {"{}", {}},
        {R"({"devDependencies": {"a": "1"}})", {"install"}},
        {R"({"dependencies": {}, "devDependencies": {}})", {}},
        {R"({"scripts": {"build": "x", "start": "y"}, "dependencies": {"a": "1"}})",
         {"install", "build", "start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(taskNames(fromText(c.json)), c.tasks);
    }
    // With no fields the name falls back to "Unnamed Project", with no sites and no directory.
    const Project empty = fromText("{}");
    EXPECT_EQ(empty.name(), "Unnamed Project");
    EXPECT_TRUE(empty.sites().isEmpty());
    EXPECT_FALSE(empty.directory().has_value());

    // Only the command and type are fixed; the status starts idle.
    const Task install = fromText(R"({"devDependencies": {"a": "1"}})").tasks().first();
    EXPECT_EQ(install.command, "bun install");
    EXPECT_EQ(install.type, TaskType::install);
    EXPECT_EQ(install.status, TaskStatus::idle);
}

TEST(ProjectModel, ReadsSitesAndDirectory) {
    // Sites are read only from inside "vorn"; the top-level "sites" is ignored, which leaves 3.
    // The scheme is stripped but a trailing slash and a port are kept. A site with no service gets
    // "publish.example" and an empty domain.
    const Project project = fromText(R"({"sites": {"outside": {}}, "vorn": {"directory": "dist", "sites": {
        "a": {"domain": "a.example", "service": "https://svc.example/"},
        "b": {"domain": "b.example", "service": "http://svc.example:8080"},
        "c": {}}}})");
    ASSERT_EQ(project.sites().size(), 3);
    EXPECT_EQ(project.sites()[0].service, "svc.example/");
    EXPECT_EQ(project.sites()[1].service, "svc.example:8080");
    EXPECT_EQ(project.sites()[2].service, "publish.example");
    EXPECT_EQ(project.sites()[2].domain, "");
    EXPECT_EQ(project.directory(), QStringLiteral("dist"));

    // A directory can be given without any sites.
    const Project noSites = fromText(R"({"vorn": {"directory": "public"}})");
    EXPECT_TRUE(noSites.sites().isEmpty());
    EXPECT_EQ(noSites.directory(), QStringLiteral("public"));
}

TEST(ProjectModel, WrongMemberTypesRaiseTypeErrors) {
    // A number script, an array "vorn", a number name, a string site and a string "scripts" each
    // throw TypeError instead of being skipped.
    for (const char* json : {R"({"scripts": {"build": 1}})", R"({"vorn": []})", R"({"name": 5})",
                             R"({"vorn": {"sites": {"a": "x"}}})", R"({"scripts": "build"})"}) {
        EXPECT_THROW(fromText(json), TypeError) << json;
    }
}

TEST(ProjectModel, RecordsAndCopies) {
    // copyWith with nullopt keeps the failed status and exit code 1, but returns a distinct
    // object.
    const Task failed = Task{QStringLiteral("build"), QStringLiteral("x")}.copyWith(TaskStatus::failed, 1);
    const Task copy = failed.copyWith(std::nullopt, std::nullopt);
    EXPECT_EQ(copy.lastExitCode, 1);
    EXPECT_EQ(copy.status, TaskStatus::failed);
    EXPECT_FALSE(copy.isSameObject(failed));

    const Project project = fromText(R"({"name": "n", "scripts": {"a": "b"}, "vorn": {"sites": {"s": {}}}})");
    // toJson writes only name and path; scripts and sites are not stored.
    EXPECT_EQ(project.toJson().dump(), R"({"name":"n","path":"/p"})");
    // fromJson normalizes the path and builds no tasks.
    const Project restored = Project::fromJson(Json::parse(R"({"name": "n", "path": "/a//b/./c/"})"));
    EXPECT_EQ(restored.path(), QDir::toNativeSeparators(QStringLiteral("/a/b/c")));
    EXPECT_TRUE(restored.tasks().isEmpty());
}

TEST(ProjectModel, NormalizesPaths) {
    // A trailing slash, doubled slashes, "." and ".." are resolved; "/" and a relative "a" are
    // left as they are.
    EXPECT_EQ(Project::normalizePath(QStringLiteral("/srv/site/")), QStringLiteral("/srv/site"));
    EXPECT_EQ(Project::normalizePath(QStringLiteral("/srv//a/../site/.")), QStringLiteral("/srv/site"));
    EXPECT_EQ(Project::normalizePath(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(Project::normalizePath(QStringLiteral("a")), QStringLiteral("a"));
}

TEST(JsonText, EncodesInThePackageJsonForm) {
    // The encoder indents by two spaces, puts ": " after each key, writes non-ASCII characters as
    // they are, writes empty objects as "{}", and escapes quotes and newlines.
    const Json map = JsonUtils::decodeJson(QByteArray(
        R"({"name":"café ✓","scripts":{},"nested":{"a":{"b":[1,"x"]},"q":"say \"hi\"\n"},"last":true})"));
    const QString expected = QStringLiteral("{\n"
                                            "  \"name\": \"café ✓\",\n"
                                            "  \"scripts\": {},\n"
                                            "  \"nested\": {\n"
                                            "    \"a\": {\n"
                                            "      \"b\": [\n"
                                            "        1,\n"
                                            "        \"x\"\n"
                                            "      ]\n"
                                            "    },\n"
                                            "    \"q\": \"say \\\"hi\\\"\\n\"\n"
                                            "  },\n"
                                            "  \"last\": true\n"
                                            "}");
    EXPECT_EQ(JsonUtils::encodeJson(map), expected);
    EXPECT_EQ(JsonUtils::encodeJson(Json::object()), QStringLiteral("{}"));
    // Valid JSON that is not an object raises TypeError; broken text raises FormatException.
    EXPECT_THROW(JsonUtils::decodeJson(QByteArray("[1]")), TypeError);
    EXPECT_THROW(JsonUtils::decodeJson(QByteArray("{")), FormatException);
}

TEST(ReloadProject, AMalformedFileSaysWhereAndWhyInItsOwnWords) {
    TempHome home;
    const QString folder = home.makeDir(QStringLiteral("trailing-comma"));
    home.writeFile(QStringLiteral("trailing-comma/package.json"), "{\n  \"name\": \"x\",\n}\n");
    ProjectService service;
    const Result<Project> result = runTask(service.reloadProject(Project(QStringLiteral("x"), folder)));
    ASSERT_TRUE(result.error().has_value());
    EXPECT_TRUE(
        result.error()->startsWith(QStringLiteral("Invalid JSON format: parse error at line 3, column 1: ")))
        << result.error()->toStdString();
    EXPECT_FALSE(result.error()->contains(QStringLiteral("json.exception"))) << result.error()->toStdString();
}

TEST(ReloadProject, ReportsEachFailureWithItsText) {
    TempHome home;
    ProjectService service;
    struct Case {
        const char* folder;
        std::optional<QByteArray> packageJson;
        QString prefix;
    };
    // A missing file has its own message; an array or a wrong member type is wrapped as "Failed to
    // reload project: ", and broken text keeps the "Invalid JSON format: " prefix.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, QStringLiteral("package.json not found at ")},
        {"array", QByteArray("[1, 2]"), QStringLiteral("Failed to reload project: ")},
        {"brace", QByteArray("{"), QStringLiteral("Invalid JSON format: ")},
        {"numeric-script", QByteArray(R"({"scripts": {"build": 1}})"),
         QStringLiteral("Failed to reload project: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = home.makeDir(QString::fromUtf8(c.folder));
        if (c.packageJson) {
            home.writeFile(QString::fromUtf8(c.folder) + QStringLiteral("/package.json"), *c.packageJson);
        }
        const Result<Project> result = runTask(service.reloadProject(Project(QStringLiteral("x"), folder)));
        ASSERT_TRUE(result.error().has_value()) << c.folder;
        EXPECT_TRUE(result.error()->startsWith(c.prefix)) << result.error()->toStdString();
        if (!c.packageJson) {
            EXPECT_EQ(*result.error(), QStringLiteral("package.json not found at ") + folder);
        }
    }

    const QString unreadable = home.makeDir(QStringLiteral("unreadable"));
    home.writeFile(QStringLiteral("unreadable/package.json"), "{}");
    // Clears every permission bit. The check below runs only if opening really fails, which it
    // does not for root.
    QFile::setPermissions(unreadable + QStringLiteral("/package.json"), QFileDevice::Permissions());
    if (!QFile(unreadable + QStringLiteral("/package.json"))
             .open(QIODevice::ReadOnly)) { // root reads anything
        const auto result = runTask(service.reloadProject(Project(QStringLiteral("x"), unreadable)));
        ASSERT_TRUE(result.error().has_value());
        EXPECT_TRUE(result.error()->startsWith(QStringLiteral("File system error: ")))
            << result.error()->toStdString();
    }

    home.writeFile(QStringLiteral("ok/package.json"), R"({"name": "Blog", "scripts": {"build": "b"}})");
    // The trailing slash in the folder path is dropped from the loaded project's path, and the
    // name comes from package.json.
    const auto ok = runTask(service.reloadProject(Project(QStringLiteral("x"), home.path() + "/ok/")));
    ASSERT_FALSE(ok.error().has_value());
    EXPECT_EQ(ok.value().name(), "Blog");
    EXPECT_EQ(ok.value().path(), home.path() + "/ok");
}
