/*
 * Tests how ProjectService::addSite and writePackageJson change package.json: a new launch site is
 * appended to the sites section and every other member keeps its value and place, the section is
 * created when missing, and a refused change leaves the file byte for byte as it was. addSiteTo
 * runs one addSite call on a folder; target builds the Site to add. The write tests cap file size
 * with FileSizeLimit to show that a failed write leaves the old file whole and no other file
 * behind.
 */
#include "project_files.h"
#include "services/project_service.h"
#include "support/await_failure.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Builds the project from the normalized folder path and waits for addSite to finish.
Result<Project> addSiteTo(const QString& folder, Site site) {
    ProjectService service;
    const Project project(QStringLiteral("p"), Project::normalizePath(folder));
    return runTask(service.addSite(project, std::move(site)));
}

// Site is built from name, domain and service, in that order.
Site target(const QString& name, const QString& domain, const QString& service) {
    return Site{name, domain, service};
}

} // namespace

// The new site goes after the existing ones, and the members after sites inside the same object
// stay after it.
TEST(AddSite, AppendsTheTargetAndKeepsEverythingElse) {
    TempHome home;
    const QString file = home.writeFile(
        QStringLiteral("s/package.json"),
        R"({"name":"s","vorn":{"directory":"out","sites":{"a":{"domain":"a.example"},"b":{"domain":"b.example","service":"x.example"}},"other":1},"tail":true})");
    const Result<Project> result =
        addSiteTo(home.path() + QStringLiteral("/s"), target("c", "c.example", "https://host.example/"));
    ASSERT_FALSE(result.error()) << result.error()->toStdString();
    EXPECT_EQ(compactJson(readFileBytes(file)),
              R"({"name":"s","vorn":{"directory":"out","sites":{"a":{"domain":"a.example"},)"
              R"("b":{"domain":"b.example","service":"x.example"},)"
              R"("c":{"domain":"c.example","service":"https://host.example/"}},"other":1},"tail":true})");
    ASSERT_EQ(result.value().sites().size(), 3);
    EXPECT_EQ(result.value().sites()[2].name, "c");
    EXPECT_EQ(result.value().sites()[2].service, "host.example/");
    // The upload directory is read back from the written file.
    EXPECT_EQ(result.value().directory(), "out");
}

// The missing section is appended at the end of the file, indented by two spaces, with no newline
// after the closing brace.
TEST(AddSite, CreatesTheSectionWhenThereIsNone) {
    TempHome home;
    const QString file = home.writeFile(QStringLiteral("s/package.json"), R"({"name":"s","scripts":{}})");
    const Result<Project> result =
        addSiteTo(home.path() + QStringLiteral("/s"), target("live", "d.example", "h"));
    ASSERT_FALSE(result.error());
    EXPECT_EQ(QString::fromUtf8(readFileBytes(file)), QStringLiteral("{\n"
                                                                     "  \"name\": \"s\",\n"
                                                                     "  \"scripts\": {},\n"
                                                                     "  \"vorn\": {\n"
                                                                     "    \"sites\": {\n"
                                                                     "      \"live\": {\n"
                                                                     "        \"domain\": \"d.example\",\n"
                                                                     "        \"service\": \"h\"\n"
                                                                     "      }\n"
                                                                     "    }\n"
                                                                     "  }\n"
                                                                     "}"));
    EXPECT_FALSE(result.value().directory());
}

TEST(AddSite, RefusesWithoutWritingOrChangingTheFile) {
    TempHome home;
    struct Case {
        QByteArray content;
        QString site;
        QString expectedPrefix;
    };
    const Case cases[] = {
        {R"({"vorn":{"sites":{"live":{}}}}   )", QStringLiteral("live"),
         QStringLiteral("A launch site named \"live\" already exists")},
        {"{\"name\": ", QStringLiteral("x"), QStringLiteral("Failed to add site: Invalid JSON format: ")},
        {R"({"vorn":[]})", QStringLiteral("x"), QStringLiteral("Failed to add site: ")},
        {R"({"vorn":{"sites":"none"}})", QStringLiteral("x"), QStringLiteral("Failed to add site: ")},
        {"[]", QStringLiteral("x"), QStringLiteral("Failed to add site: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        const QString file = home.writeFile(QStringLiteral("s/package.json"), c.content);
        const Result<Project> result =
            addSiteTo(home.path() + QStringLiteral("/s"), target(c.site, "d", "h"));
        ASSERT_TRUE(result.error());
        EXPECT_TRUE(result.error()->startsWith(c.expectedPrefix)) << result.error()->toStdString();
        // Each refusal must leave the file byte for byte as it was before.
        EXPECT_EQ(readFileBytes(file), c.content);
    }
    // A folder without package.json fails with a file-system error.
    const Result<Project> missing = addSiteTo(home.path() + QStringLiteral("/none"), target("x", "d", "h"));
    ASSERT_TRUE(missing.error());
    EXPECT_TRUE(missing.error()->startsWith(QStringLiteral("File system error: ")))
        << missing.error()->toStdString();
}

TEST(WritePackageJson, ARefusedWriteLeavesTheOldFileWhole) {
    TempHome home;
    const QByteArray original = R"({"name":"s","vorn":{"sites":{"a":{"domain":"a.example"}}}})";
    const QString folder = home.makeDir(QStringLiteral("s"));
    const QString file = home.writeFile(QStringLiteral("s/package.json"), original);

    // The new text is longer than the limit, the old one fits: a writer that truncates the file in place
    // would leave a shortened package.json behind.
    std::optional<Result<Project>> result; // set inside the limit's scope
    {
        // Eight bytes over the old size: the old text would fit, the new one does not.
        FileSizeLimit limit(original.size() + 8);
        result = addSiteTo(folder, target("second", "second.example", "https://service.example"));
    }
    ASSERT_TRUE(result->error());
    EXPECT_TRUE(result->error()->startsWith(QStringLiteral("File system error: Cannot write file")))
        << result->error()->toStdString();
    EXPECT_EQ(readFileBytes(file), original);
    // Only package.json remains, so the failed write left no temporary file in the folder.
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("package.json")});

    // Raised to the caller as a file-system error when called directly.
    QString raised;
    {
        FileSizeLimit limit(4);
        // Called directly, writePackageJson raises the failure to its caller instead of returning
        // a Result.
        raised = awaitFailure(ProjectService::writePackageJson(folder, Json{{"name", "replacement"}}));
    }
    EXPECT_TRUE(raised.startsWith(QStringLiteral("FileSystemException: Cannot write file")))
        << raised.toStdString();
    EXPECT_EQ(readFileBytes(file), original);

    // Once the disk takes it, the whole new text replaces the old file.
    EXPECT_EQ(awaitFailure(ProjectService::writePackageJson(folder, Json{{"name", "replacement"}})),
              QStringLiteral("(no error)"));
    // The new text replaces the old one completely, indented by two spaces, with no newline at the
    // end.
    EXPECT_EQ(readFileBytes(file), QByteArray("{\n  \"name\": \"replacement\"\n}"));
}
