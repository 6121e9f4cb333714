/*
 * Tests importing a folder as a project: ProjectService::importProject asks a folder picker for a
 * folder, creates or completes its package.json, and returns the Project read from it. PickerGuard
 * sets up that picker for one import, answering with the given folder or with nothing, and records
 * the titles and start folders it was asked with. The import tests check the exact bytes left on
 * disk, which members the import adds and where, and the exact text of each failure. The last test
 * drives DialogFolderPicker against a real QFileDialog.
 */
#include "project_files.h"
#include "services/folder_choice.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "support/pending_task.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Imports one given folder: the guard lives only for this call, so each import gets a picker
// answering with that folder.
Result<Project> importFolder(const QString& folder) {
    PickerGuard guard(folder);
    ProjectService service;
    return runTask(service.importProject());
}

// One folder layout to import and what package.json and upload directory it must end with.
struct ImportCase {
    const char* label;
    QByteArray packageJson; // empty: no package.json
    QStringList extraFiles;
    QString expectedJson; // compact, members in file order
    std::optional<QString> expectedDirectory;
};

} // namespace

TEST(Import, EmptyFolderGetsTheFourMemberFile) {
    TempHome home;
    const QString folder = home.makeDir(QStringLiteral("my-site"));
    PickerGuard guard(folder);
    ProjectService service;
    const Result<Project> result = runTask(service.importProject());

    // error() is tested first so that result.value() below is only read after a successful import.
    ASSERT_FALSE(result.error()) << result.error()->toStdString();
    EXPECT_EQ(guard.picker().titles(), QStringList{QStringLiteral("Select project directory")});
    // Nothing chosen before: the picker opens in the home folder, not in the process's working folder.
    EXPECT_EQ(guard.picker().startFolders(), QStringList{QDir::homePath()});
    // The remembered folder is the parent of the chosen one, home.path(), not "my-site" itself.
    EXPECT_EQ(FolderChoice::rememberedFolder(), home.path())
        << "the next picker opens where the chosen folder is";
    // Remembered outside the preferences store, which holds the user's three settings only.
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                          QStringLiteral("master-vorn"));
    // Every key found in the store must be one of the three settings, so the remembered folder
    // cannot be among them.
    for (const QString& key : store.allKeys()) {
        EXPECT_TRUE(QStringList({"projects", "api_keys", "parent_directory"}).contains(key))
            << key.toStdString();
    }
    // An empty folder gets exactly four members in this order, indented by two spaces, with no
    // newline at the end.
    EXPECT_EQ(readFileBytes(folder + QStringLiteral("/package.json")),
              QByteArray("{\n"
                         "  \"name\": \"my-site\",\n"
                         "  \"version\": \"1.0.0\",\n"
                         "  \"description\": \"\",\n"
                         "  \"scripts\": {}\n"
                         "}"));
    EXPECT_EQ(result.value().name(), "my-site");
    EXPECT_EQ(result.value().path(), Project::normalizePath(folder));
    EXPECT_TRUE(result.value().tasks().isEmpty());
    EXPECT_TRUE(result.value().sites().isEmpty());
    // A fresh package.json has no upload directory, so directory() is empty rather than an empty
    // string.
    EXPECT_FALSE(result.value().directory());
}

// The upload directory is detected from dependencies and Hugo config files; Hugo wins over
// Eleventy, an existing directory member is kept, a Hugo site found only by its config file also
// gets hugo-extended "^0", new members go at the end of their object, and existing ones are
// changed in place.
TEST(Import, FillsTheLaunchDirectoryFromWhatTheFolderHolds) {
    const ImportCase cases[] = {
        {"hugo by dependency",
         R"({"name":"h","private":true,"devDependencies":{"hugo-extended":"^0.1"}})",
         {},
         R"({"name":"h","private":true,"devDependencies":{"hugo-extended":"^0.1"},"vorn":{"directory":"public"}})",
         QStringLiteral("public")},
        {"hugo by config.toml, no devDependencies",
         R"({"name":"h","scripts":{"x":"y"},"extra":[1,2]})",
         {QStringLiteral("config.toml")},
         R"({"name":"h","scripts":{"x":"y"},"extra":[1,2],"vorn":{"directory":"public"},)"
         R"("devDependencies":{"hugo-extended":"^0"}})",
         QStringLiteral("public")},
        {"hugo by hugo.toml, devDependencies kept in place",
         R"({"devDependencies":{"a":"1"},"name":"h","vorn":{"sites":{}}})",
         {QStringLiteral("hugo.toml")},
         R"({"devDependencies":{"a":"1","hugo-extended":"^0"},"name":"h","vorn":{"sites":{},"directory":"public"}})",
         QStringLiteral("public")},
        {"hugo by config.yaml, directory null replaced in place",
         R"({"vorn":{"directory":null,"k":1}})",
         {QStringLiteral("config.yaml")},
         R"({"vorn":{"directory":"public","k":1},"devDependencies":{"hugo-extended":"^0"}})",
         QStringLiteral("public")},
        {"eleventy",
         R"({"name":"e","dependencies":{"@11ty/eleventy":"^3"},"z":0})",
         {},
         R"({"name":"e","dependencies":{"@11ty/eleventy":"^3"},"z":0,"vorn":{"directory":"_site"}})",
         QStringLiteral("_site")},
        {"hugo and eleventy",
         R"({"dependencies":{"@11ty/eleventy":"^3"},"devDependencies":{"hugo-extended":"^0"}})",
         {},
         R"({"dependencies":{"@11ty/eleventy":"^3"},"devDependencies":{"hugo-extended":"^0"},)"
         R"("vorn":{"directory":"public"}})",
         QStringLiteral("public")},
        {"existing directory kept on a hugo site",
         R"({"vorn":{"directory":"out"},"name":"k"})",
         {QStringLiteral("config.toml")},
         R"({"vorn":{"directory":"out"},"name":"k","devDependencies":{"hugo-extended":"^0"}})",
         QStringLiteral("out")},
        {"existing empty directory kept",
         R"({"vorn":{"directory":""},"devDependencies":{"hugo-extended":"^0"}})",
         {},
         R"({"vorn":{"directory":""},"devDependencies":{"hugo-extended":"^0"}})",
         QString()},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh home per case keeps one case's config files and package.json out of the next.
        TempHome home;
        const QString file = home.writeFile(QStringLiteral("site/package.json"), c.packageJson);
        for (const QString& extra : c.extraFiles) {
            home.writeFile(QStringLiteral("site/") + extra, "baseURL = 'x'\n");
        }
        const Result<Project> result = importFolder(home.path() + QStringLiteral("/site"));
        ASSERT_FALSE(result.error()) << result.error()->toStdString();
        const QByteArray written = readFileBytes(file);
        // compactJson keeps member order, so each expected string also checks where added members
        // were put.
        EXPECT_EQ(compactJson(written), c.expectedJson);
        // Only a rewritten file must be in the package.json text form; a file left alone keeps its
        // bytes.
        if (written != c.packageJson) {
            // Whatever is rewritten is in the package.json text form.
            EXPECT_EQ(QString::fromUtf8(written), JsonUtils::encodeJson(JsonUtils::decodeJson(written)));
        }
        EXPECT_EQ(result.value().directory(), c.expectedDirectory);
    }
}

// Nothing to add means no write at all: the irregular spacing and trailing newline survive, and
// the tasks are still read from the file.
TEST(Import, LeavesAFileWithNothingToAddByteForByte) {
    TempHome home;
    const QByteArray original =
        "{\"name\":\"plain\",   \"scripts\":{\"start\":\"serve\"}, \"dependencies\":{\"a\":\"1\"}}\n";
    const QString file = home.writeFile(QStringLiteral("plain/package.json"), original);
    const Result<Project> result = importFolder(home.path() + QStringLiteral("/plain"));
    ASSERT_FALSE(result.error());
    EXPECT_EQ(readFileBytes(file), original);
    ASSERT_EQ(result.value().tasks().size(), 2);
    // For this file the "install" task comes before the script task "start".
    EXPECT_EQ(result.value().tasks()[0].name, "install");
    EXPECT_EQ(result.value().tasks()[1].name, "start");
}

TEST(Import, ReportsEachFailureWithItsOwnText) {
    TempHome home;
    {
        // A picker that answers with nothing makes the import fail with this text.
        PickerGuard guard(std::nullopt);
        ProjectService service;
        EXPECT_EQ(runTask(service.importProject()).error(), QStringLiteral("No directory selected"));
    }
    const QString missing = home.path() + QStringLiteral("/nowhere");
    EXPECT_EQ(importFolder(missing).error(), QStringLiteral("Directory does not exist: ") + missing);
    const QString aFile = home.writeFile(QStringLiteral("file.txt"), "x");
    // A path naming a file gets the same message as a path that does not exist.
    EXPECT_EQ(importFolder(aFile).error(), QStringLiteral("Directory does not exist: ") + aFile);

    struct BadFile {
        QByteArray content;
        const char* prefix;
    };
    // Text that is not JSON gets the "Invalid JSON format" prefix; JSON of the wrong shape gets
    // "Failed to import project".
    const BadFile bad[] = {
        {"{\"name\": ", "Invalid JSON format: "},
        {"[1, 2]", "Failed to import project: "},
        {R"({"vorn": "public"})", "Failed to import project: "},
        {R"({"devDependencies": ["hugo-extended"]})", "Failed to import project: "},
        {R"({"scripts": {"build": 3}})", "Failed to import project: "},
    };
    for (const BadFile& b : bad) {
        SCOPED_TRACE(b.content.toStdString());
        const QString file = home.writeFile(QStringLiteral("bad/package.json"), b.content);
        // The config file would make the import add members, so a file that is still unchanged
        // shows no write happened on failure.
        home.writeFile(QStringLiteral("bad/config.toml"), "");
        const Result<Project> result = importFolder(home.path() + QStringLiteral("/bad"));
        ASSERT_TRUE(result.error());
        EXPECT_TRUE(result.error()->startsWith(QString::fromLatin1(b.prefix)))
            << result.error()->toStdString();
        // Longer than the prefix: a reason has to follow it.
        EXPECT_GT(result.error()->size(), qsizetype(qstrlen(b.prefix)));
        EXPECT_EQ(readFileBytes(file), b.content);
    }

    // A package.json that is a folder cannot be read.
    const QString odd = home.makeDir(QStringLiteral("odd/package.json"));
    // Reading fails before any parsing, so the error is a file-system error rather than a JSON
    // one.
    const Result<Project> unreadable = importFolder(home.path() + QStringLiteral("/odd"));
    ASSERT_TRUE(unreadable.error());
    EXPECT_TRUE(unreadable.error()->startsWith(QStringLiteral("File system error: ")))
        << unreadable.error()->toStdString();
}

// With writes capped at 10 bytes the new four-member file cannot be written, and the folder must
// then be left empty.
TEST(Import, RefusedCreationLeavesNoFileBehind) {
    TempHome home;
    const QString folder = home.makeDir(QStringLiteral("full"));
    std::optional<Result<Project>> result; // set inside the limit's scope
    {
        FileSizeLimit limit(10);
        // Assigned inside the block so the limit applies to the import only and is lifted before
        // the checks.
        result = importFolder(folder);
    }
    ASSERT_TRUE(result->error());
    EXPECT_TRUE(result->error()->startsWith(QStringLiteral("File system error: ")))
        << result->error()->toStdString();
    // On failure the listing is printed so a partly written or temporary file can be seen.
    EXPECT_TRUE(folderEntries(folder).isEmpty()) << folderEntries(folder).join(u' ').toStdString();
}

// The dialog picker reports the accepted folder, or nullopt when the dialog is rejected.
TEST(FolderPicker, DesktopDialogAnswersWithTheChosenFolderOrNothing) {
    TempHome home;
    const QString folder = home.makeDir(QStringLiteral("chosen"));
    // Polls the top-level widgets for a visible QFileDialog and returns nullptr when none shows up
    // before waitUntil gives up.
    const auto openDialog = [] {
        QFileDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                    found = dialog;
                }
            }
            return found != nullptr;
        });
        return found;
    };

    // Waits for a pick without hanging the test when the dialog never answers.
    const auto answer = [](QCoro::Task<std::optional<QString>> task) {
        QObject context;
        std::optional<std::optional<QString>> outcome;
        QCoro::connect(std::move(task), &context, [&](std::optional<QString> chosen) { outcome = chosen; });
        // At most 5000 ms; on timeout the outcome stays empty.
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 5000));
        // The marker text makes an unanswered pick differ from both nullopt and a folder, so
        // neither check below passes by accident.
        return outcome.value_or(std::optional<QString>(QStringLiteral("(no answer)")));
    };

    DialogFolderPicker picker;
    auto accepted = picker.pickFolder(QStringLiteral("Select project directory"), home.path());
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select project directory"));
    // Both sides are normalized because the dialog may report the start folder in another form.
    EXPECT_EQ(Project::normalizePath(dialog->directory().absolutePath()),
              Project::normalizePath(home.path()));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->setDirectory(folder);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept validates the choice first
    EXPECT_FALSE(dialog->isVisible());
    const std::optional<QString> chosen = answer(std::move(accepted));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Project::normalizePath(*chosen), Project::normalizePath(folder));

    // The second pick starts in the folder chosen before; rejecting it must give nullopt.
    auto cancelled = picker.pickFolder(QStringLiteral("Select project directory"), folder);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(answer(std::move(cancelled)), std::nullopt);
}
