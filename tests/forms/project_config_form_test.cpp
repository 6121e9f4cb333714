/*
 * Checks ProjectConfigForm, which reads a project's package.json and edits its scripts as task
 * rows and its vorn section's directory and sites as site rows. The fixture writes package.json,
 * builds the form with a fresh ProjectService and waits until the load ends; rows are reached
 * through the taskList and siteList card lists by index and field name. A save merges the rows
 * into the file as it is on disk at that moment and hands the save callback a project read back
 * from the file, after which the form stays busy. Tests cover what gets written, failed loads and
 * saves, a save that outlives its form, Enter, cancelling, accessible names and layout.
 */
#include "base/app_config.h"
#include "form_test_support.h"
#include "services/project_service.h"
#include "widgets/forms/project_config_form.h"

#include <QAccessible>
#include <QDir>
#include <QPushButton>
#include <QToolButton>
#include <memory>

namespace {

class ConfigFormTest : public ::testing::Test {
protected:
    // Writes package.json and opens the form on it, loaded.
    std::unique_ptr<ProjectConfigForm> openForm(const QByteArray& packageJson) {
        // The file must exist before the form is built, because the form begins loading it as it
        // opens; the form leaving its busy state marks the end of that load.
        writePackageJson(packageJson);
        auto form = std::make_unique<ProjectConfigForm>(Project(QStringLiteral("blog"), folder),
                                                        std::make_shared<ProjectService>(),
                                                        callbacks.onCancel(), callbacks.onSaved());
        showForm(form.get());
        // This uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot
        // be used in a function that returns the form.
        EXPECT_TRUE(waitUntil([&] { return !form->isBusy(); }));
        return form;
    }

    void writePackageJson(const QByteArray& text) const {
        home.writeFile(QStringLiteral("blog/package.json"), text);
    }
    [[nodiscard]] QByteArray packageJson() const {
        return readFileBytes(QDir(folder).filePath("package.json"));
    }

    static CardList* tasks(const ProjectConfigForm& form) {
        return child<CardList>(&form, QStringLiteral("taskList"));
    }
    static CardList* sites(const ProjectConfigForm& form) {
        return child<CardList>(&form, QStringLiteral("siteList"));
    }
    // Fields are looked up inside one card, because every row holds fields with the same object
    // names.
    static QLineEdit* field(const CardList* list, int row, const char* name) {
        return child<QLineEdit>(list->cardAt(row), QString::fromLatin1(name));
    }
    static QStringList column(const CardList* list, const char* name) {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row) {
            texts << field(list, row, name)->text();
        }
        return texts;
    }
    static void click(const QObject* root, const char* name) {
        QTest::mouseClick(child<QAbstractButton>(root, QString::fromLatin1(name)), Qt::LeftButton);
    }
    // Add appends a card at the end of the list, so the helper types into the last row, the one
    // just added.
    static void addTask(ProjectConfigForm& form, const QString& name, const QString& command) {
        click(&form, "addTaskButton");
        const CardList* list = tasks(form);
        QTest::keyClicks(field(list, list->count() - 1, "taskNameField"), name);
        QTest::keyClicks(field(list, list->count() - 1, "taskCommandField"), command);
    }
    static void addSite(ProjectConfigForm& form, const QString& name, const QString& domain) {
        click(&form, "addSiteButton");
        const CardList* list = sites(form);
        QTest::keyClicks(field(list, list->count() - 1, "siteNameField"), name);
        QTest::keyClicks(field(list, list->count() - 1, "siteDomainField"), domain);
    }
    // Presses Save and waits until the hub was handed the re-read project.
    void save(ProjectConfigForm& form) {
        // Counting from the current size lets one form or fixture save more than once and still
        // wait for the new callback.
        const qsizetype before = callbacks.saved.size();
        click(&form, "saveButton");
        ASSERT_TRUE(waitUntil([&] { return callbacks.saved.size() > before; }));
    }

    TempHome home;
    // Only the folder is made here; package.json appears once openForm writes it.
    QString folder = home.makeDir(QStringLiteral("blog"));
    FormCallbacks callbacks;
};

TEST_F(ConfigFormTest, RoundTripKeepsEverythingElseInPlace) {
    auto form = openForm(R"({
        "name": "blog", "version": "1.0.0",
        "scripts": {"build": "eleventy", "start": "eleventy --serve", "test": "vitest"},
        "vorn": {"directory": "_site", "note": "old",
                 "sites": {"live": {"domain": "example.com", "service": "https://hosting.test"},
                           "staging": {"domain": "staging.example.com"}}},
        "devDependencies": {"@11ty/eleventy": "^3"},
        "license": "MIT"})");
    EXPECT_EQ(child<FormHeader>(form.get(), "formHeader")->title(), QStringLiteral("Configure blog"));
    EXPECT_EQ(column(tasks(*form), "taskNameField"), (QStringList{"build", "start", "test"}));
    EXPECT_EQ(child<QLineEdit>(form.get(), "directoryField")->text(), QStringLiteral("_site"));
    // A site without "service" shows the default service address.
    EXPECT_EQ(column(sites(*form), "siteServiceField"),
              (QStringList{"https://hosting.test", AppConfig::defaultServiceUrl()}));

    // Someone edits the file while the form is open.
    writePackageJson(R"({
        "name": "blog", "version": "2.0.0",
        "scripts": {"build": "eleventy"},
        "vorn": {"directory": "_site"},
        "devDependencies": {"@11ty/eleventy": "^3"},
        "license": "MIT", "author": "Ann"})");

    // "build" dragged below "test"; "test" loses its command; another directory; "live" removed; a new site
    // without a hosting provider.
    CardList* taskList = tasks(*form);
    // Dropping two pixels above the bottom edge of the third card puts the first card after it.
    // For example, if the third card's bottom is at y = 150, the drop lands at y = 148.
    dropCard(taskList, taskList->cardAt(0), taskList->cardAt(2)->geometry().bottom() - 2);
    EXPECT_EQ(column(taskList, "taskNameField"), (QStringList{"start", "test", "build"}));
    // Clearing the command leaves the test row without one, so the save leaves test out of
    // scripts.
    retype(field(taskList, 1, "taskCommandField"), QString());
    retype(child<QLineEdit>(form.get(), "directoryField"), "public");
    // live is the first site card; once it is removed, staging becomes row 0 and the docs row
    // added next becomes row 1.
    QTest::mouseClick(child<QToolButton>(sites(*form)->cardAt(0), "removeButton"), Qt::LeftButton);
    addSite(*form, "docs", "docs.example.com");
    retype(field(sites(*form), 1, "siteServiceField"), QString());
    // An empty service leaves that row nothing to browse to, so its browse button is disabled.
    EXPECT_FALSE(child<QToolButton>(sites(*form)->cardAt(1), "browseButton")->isEnabled());
    save(*form);

    // The version and author from the concurrent edit survive, so the save merges into the file as
    // it is at save time. staging, which had no service in the file, is now written with an
    // explicit one, and docs keeps its empty service as an empty string.
    EXPECT_EQ(packageJson(), packageJsonText(R"({
        "name": "blog", "version": "2.0.0",
        "scripts": {"start": "eleventy --serve", "build": "eleventy"},
        "vorn": {"directory": "public",
                 "sites": {"staging": {"domain": "staging.example.com", "service": "https://publish.example"},
                           "docs": {"domain": "docs.example.com", "service": ""}}},
        "devDependencies": {"@11ty/eleventy": "^3"},
        "license": "MIT", "author": "Ann"})"));
    ASSERT_EQ(callbacks.saved.size(), 1);
    const Project& saved = callbacks.saved.first();
    QStringList savedTasks;
    for (const Task& task : saved.tasks()) {
        savedTasks << task.name;
    }
    // The callback's project lists install ahead of the written scripts, so it is the project as
    // read back from the file, not a copy of the form's rows.
    EXPECT_EQ(savedTasks, (QStringList{"install", "start", "build"}));
    ASSERT_EQ(saved.sites().size(), 2);
    EXPECT_EQ(saved.sites().at(1).service, QString());
    EXPECT_EQ(saved.directory(), QStringLiteral("public"));
    // The form waits, busy, for the hub to close it.
    EXPECT_TRUE(form->isBusy());
    EXPECT_EQ(callbacks.cancels, 0);
}

TEST_F(ConfigFormTest, WhatASaveWrites) {
    struct Case {
        const char* label;
        const char* before;
        std::function<void(ProjectConfigForm&)> edit;
        const char* after;
    };
    // Each case gives the file before the save, the edits made through the form and the exact text
    // expected afterwards, with both sides passed through the same JSON encoding.
    const Case cases[] = {
        {"unchanged file without scripts or section: empty scripts go last, no section",
         R"({"name": "a", "version": "1.0.0"})", [](ProjectConfigForm&) {},
         R"({"name": "a", "version": "1.0.0", "scripts": {}})"},
        {"a blank directory and no sites remove the section",
         R"({"name": "a", "vorn": {"directory": "_site", "sites": {"x": {"domain": "x.com"}}}, "private": true})",
         [](ProjectConfigForm& form) {
             // A directory of only spaces counts as blank; with the only site removed as well, the
             // whole vorn section goes.
             retype(child<QLineEdit>(&form, "directoryField"), "   ");
             QTest::mouseClick(child<QToolButton>(sites(form)->cardAt(0), "removeButton"), Qt::LeftButton);
         },
         R"({"name": "a", "private": true, "scripts": {}})"},
        {"rows missing a field are not written", R"({"scripts": {"build": "x", "lint": "y"}})",
         [](ProjectConfigForm& form) {
             // Clearing lint's name, adding a task without a name and adding a site without a
             // domain: none of these three rows reaches the file.
             retype(field(tasks(form), 1, "taskNameField"), QString());
             addTask(form, QString(), "echo no name");
             addSite(form, "no-domain", QString());
         },
         R"({"scripts": {"build": "x"}})"},
        {"same names: the later row wins at the first one's place",
         R"({"scripts": {"build": "one", "test": "t"}, "vorn": {"sites": {"live": {"domain": "a.com", "service": "s"}}}})",
         [](ProjectConfigForm& form) {
             // A second build row and a second live row: the later values take the first entries'
             // positions, so build stays ahead of test.
             addTask(form, "build", "two");
             addSite(form, "live", "b.com");
         },
         R"({"scripts": {"build": "two", "test": "t"},
             "vorn": {"sites": {"live": {"domain": "b.com", "service": "https://publish.example"}}}})"},
        {"a directory with spaces around is trimmed; text is otherwise taken as typed", R"({"name": "a"})",
         [](ProjectConfigForm& form) {
             retype(child<QLineEdit>(&form, "directoryField"), "  dist ");
             // The command's surrounding spaces are kept, while the directory's are trimmed.
             addTask(form, "serve", " bun x serve ");
         },
         R"({"name": "a", "scripts": {"serve": " bun x serve "}, "vorn": {"directory": "dist"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Assigning a fresh value keeps the same FormCallbacks object, so the callbacks handed to
        // the new form still point at it, and the counts start again from zero.
        callbacks = {};
        auto form = openForm(c.before);
        c.edit(*form);
        save(*form);
        EXPECT_EQ(QString::fromUtf8(packageJson()), QString::fromUtf8(packageJsonText(c.after)));
    }
}

TEST_F(ConfigFormTest, AFailedLoadNeverSavesUntilReloaded) {
    struct Case {
        const char* label;
        const char* broken;
        const char* message; // "" where only the start is checked
        const char* messageStart;
        QStringList tasksShown; // what the load read before it failed
    };
    // The site case fails on its site only after reading scripts, so its build row is shown; the
    // other two cases show no task.
    const Case cases[] = {
        {"script that is not text",
         R"({"scripts": {"build": 5}, "vorn": {"directory": "_site"}})",
         R"(type 'number' is not a subtype of type 'string' (script "build"))",
         "",
         {}},
        {"site that is not an object",
         R"({"scripts": {"build": "x"}, "vorn": {"directory": "_site", "sites": {"live": "example.com"}}})",
         R"(type 'string' is not a subtype of type 'object' (site "live"))",
         "",
         {"build"}},
        {"invalid JSON", R"({"name": "blog", )", "", "Invalid JSON format: ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        callbacks = {};
        auto form = openForm(c.broken);
        const QString shown = child<QLabel>(form.get(), "errorBoxText")->text();
        // An empty message selects the prefix check, which is used for invalid JSON, whose message
        // is checked only by its start.
        if (*c.message != '\0') {
            EXPECT_EQ(shown, QString::fromUtf8(c.message));
        } else {
            EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.messageStart))) << shown.toStdString();
        }
        EXPECT_EQ(column(tasks(*form), "taskNameField"), c.tasksShown);

        // Neither the button nor Enter writes the half-read configuration over the file.
        auto* saveButton = child<QPushButton>(form.get(), "saveButton");
        EXPECT_FALSE(saveButton->isEnabled());
        // A click on the disabled button and Enter in a field must both leave the form idle and
        // the file byte for byte as written.
        QTest::mouseClick(saveButton, Qt::LeftButton);
        QTest::keyClick(child<QLineEdit>(form.get(), "directoryField"), Qt::Key_Return);
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(packageJson(), QByteArray(c.broken));

        // Once the file is mended, Reload reads it whole and saving works again.
        writePackageJson(R"({"name": "blog", "scripts": {"build": "x"}, "vorn": {"directory": "_site"}})");
        // The wait covers both the end of the reload and Save being enabled again, which shows
        // that the earlier failure no longer blocks saving.
        click(form.get(), "reloadButton");
        ASSERT_TRUE(waitUntil([&] { return !form->isBusy() && saveButton->isEnabled(); }));
        EXPECT_FALSE(child<QWidget>(form.get(), "errorBox")->isVisible());
        EXPECT_EQ(column(tasks(*form), "taskNameField"), QStringList{"build"});
        save(*form);
        // The saved file equals the mended one after re-encoding, so nothing from the half-read
        // load lingered in the rows.
        EXPECT_EQ(packageJson(), packageJsonText(R"({"name": "blog", "scripts": {"build": "x"},
                                                     "vorn": {"directory": "_site"}})"));
    }
}

TEST_F(ConfigFormTest, ASaveFailureKeepsTheRows) {
    auto form = openForm(R"({"name": "blog", "scripts": {"build": "x"}})");
    addTask(*form, "test", "vitest");
    // The file breaks after the load, so the failure comes from the save reading the file on disk.
    writePackageJson(R"({"name": )");

    click(form.get(), "saveButton");
    // A failed save ends with the form idle, not busy waiting for the hub.
    ASSERT_TRUE(waitUntil([&] { return !form->isBusy(); }));
    EXPECT_TRUE(child<QLabel>(form.get(), "errorBoxText")->text().startsWith("Invalid JSON format: "));
    EXPECT_EQ(column(tasks(*form), "taskNameField"), (QStringList{"build", "test"}));
    EXPECT_TRUE(callbacks.saved.isEmpty());
    // The broken text is left exactly as it was.
    EXPECT_EQ(packageJson(), QByteArray(R"({"name": )"));

    // The error goes at the next save.
    writePackageJson(R"({"name": "blog"})");
    // Both the loaded row and the one added before the failure are written into the now valid
    // file.
    save(*form);
    EXPECT_EQ(packageJson(),
              packageJsonText(R"({"name": "blog", "scripts": {"build": "x", "test": "vitest"}})"));
}

TEST_F(ConfigFormTest, ASaveRunsToItsEndWhenTheFormIsClosed) {
    auto form = openForm(R"({"name": "blog"})");
    addTask(*form, "build", "eleventy");
    // The gate is taken after the edits and before the click, so the save's background work can
    // only start after form.reset() has destroyed the form.
    WorkerGate gate;
    click(form.get(), "saveButton");
    form.reset();
    gate.open();

    // The callback still receives the saved project even though the form that started the save is
    // gone.
    ASSERT_TRUE(waitUntil([&] { return callbacks.saved.size() == 1; }));
    EXPECT_EQ(packageJson(), packageJsonText(R"({"name": "blog", "scripts": {"build": "eleventy"}})"));
    EXPECT_EQ(callbacks.saved.first().tasks().first().name, QStringLiteral("build"));
}

TEST_F(ConfigFormTest, EnterSavesFromEveryFieldButSiteNameAndDomain) {
    auto form = openForm(R"({"scripts": {"build": "x"}, "vorn": {"sites": {"live": {"domain": "a.com"}}}})");
    const CardList* siteList = sites(*form);
    // Enter in a site's name moves focus to its domain, and Enter in the domain moves it to the
    // service, with no save in between.
    QTest::keyClick(field(siteList, 0, "siteNameField"), Qt::Key_Return);
    EXPECT_TRUE(field(siteList, 0, "siteDomainField")->hasFocus());
    QTest::keyClick(field(siteList, 0, "siteDomainField"), Qt::Key_Return);
    EXPECT_TRUE(field(siteList, 0, "siteServiceField")->hasFocus());
    EXPECT_TRUE(callbacks.saved.isEmpty());

    using FieldOf = std::function<QLineEdit*(ProjectConfigForm&)>;
    // Each pair names a field and how to find it in a fresh form; Enter in any of these fields
    // saves.
    const std::pair<const char*, FieldOf> saving[] = {
        {"task name", [](ProjectConfigForm& f) { return field(tasks(f), 0, "taskNameField"); }},
        {"task command", [](ProjectConfigForm& f) { return field(tasks(f), 0, "taskCommandField"); }},
        {"directory", [](ProjectConfigForm& f) { return child<QLineEdit>(&f, "directoryField"); }},
        {"hosting provider", [](ProjectConfigForm& f) { return field(sites(f), 0, "siteServiceField"); }},
    };
    // Reassigning form destroys the previous form and opens a new one on the file as the last save
    // left it.
    for (const auto& [label, fieldOf] : saving) {
        SCOPED_TRACE(label);
        // A form that saved stays busy until the hub closes it: each field gets a fresh one.
        form = openForm(packageJson());
        const qsizetype before = callbacks.saved.size();
        QTest::keyClick(fieldOf(*form), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return callbacks.saved.size() == before + 1; }));
    }
}

TEST_F(ConfigFormTest, CancelAndCloseWriteNothing) {
    const QByteArray original = R"({"name": "blog", "scripts": {"build": "x"}})";
    auto form = openForm(original);
    addTask(*form, "test", "vitest");
    // Cancel and the header's close button both report through the cancel callback, hence two
    // cancels; neither leaves the form busy or writes the added task.
    click(form.get(), "cancelButton");
    click(form.get(), "closeButton");
    EXPECT_EQ(callbacks.cancels, 2);
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(packageJson(), original);
    EXPECT_TRUE(callbacks.saved.isEmpty());
}

} // namespace

// A screen reader hears which row a field or button belongs to, and which list an Add button adds to; the
// names follow a row's name as it is typed.
TEST_F(ConfigFormTest, RowPartsAreNamedWithTheirRow) {
    auto form = openForm(R"({"name": "blog", "scripts": {"build": "x"},
        "vorn": {"sites": {"production": {"domain": "blog.example", "service": "svc.example"}}}})");
    // QAccessible::queryAccessibleInterface takes a non-const QObject, hence the const_cast; the
    // name read back is the one a screen reader announces.
    const auto named = [](const QWidget* widget) {
        return QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget))->text(QAccessible::Name);
    };
    // The task and site name fields keep fixed names, while the other parts carry their row's
    // name, build or production.
    const struct {
        const QWidget* widget;
        const char* name;
    } cases[] = {
        {field(tasks(*form), 0, "taskNameField"), "Task name"},
        {field(tasks(*form), 0, "taskCommandField"), "Command of task build"},
        {child<QToolButton>(tasks(*form)->cardAt(0), QStringLiteral("removeButton")), "Remove task build"},
        {field(sites(*form), 0, "siteNameField"), "Launch target name"},
        {field(sites(*form), 0, "siteDomainField"), "Domain of launch target production"},
        {child<QToolButton>(sites(*form)->cardAt(0), QStringLiteral("removeButton")),
         "Remove launch target production"},
        {child<QToolButton>(form.get(), QStringLiteral("addTaskButton")), "Add task"},
        {child<QToolButton>(form.get(), QStringLiteral("addSiteButton")), "Add launch target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(named(c.widget), QString::fromUtf8(c.name));
    }
    // Renamed as typed; a row without a name is a new one.
    QLineEdit* name = field(tasks(*form), 0, "taskNameField");
    // Selecting everything first makes the typed text replace build instead of adding to it.
    name->selectAll();
    QTest::keyClicks(name, "deploy");
    EXPECT_EQ(named(child<QToolButton>(tasks(*form)->cardAt(0), QStringLiteral("removeButton"))),
              "Remove task deploy");
    // An emptied name field switches the row's parts to the wording for a new task.
    name->clear();
    EXPECT_EQ(named(field(tasks(*form), 0, "taskCommandField")), "Command of new task");
}

TEST_F(ConfigFormTest, TaskAndSiteRowsBothHaveTheirLabelsAboveTheirFields) {
    auto form = openForm(R"({"name": "blog", "scripts": {"build": "x"},
        "vorn": {"sites": {"production": {"domain": "blog.example", "service": "svc.example"}}}})");
    // The form is resized and given a moment for the layout to settle before any positions are
    // measured.
    form->resize(900, 700);
    QTest::qWait(20);
    const struct {
        const CardList* list;
        const char* field;
        const char* label;
    } cases[] = {
        {tasks(*form), "taskNameField", "Name"},
        {tasks(*form), "taskCommandField", "Command"},
        {sites(*form), "siteNameField", "Name"},
        {sites(*form), "siteDomainField", "Domain"},
        {sites(*form), "siteServiceField", "Hosting Provider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const QLineEdit* edit = field(c.list, 0, c.field);
        const QLabel* label = nullptr;
        // The label is found through its buddy rather than by name; if several labels point at the
        // field, the last one found is used.
        for (const QLabel* candidate : c.list->cardAt(0)->findChildren<QLabel*>()) {
            if (candidate->buddy() == edit) {
                label = candidate;
            }
        }
        ASSERT_NE(label, nullptr);
        // The & marks a keyboard mnemonic, so it is removed before comparing.
        EXPECT_EQ(label->text().remove(QLatin1Char('&')), QString::fromLatin1(c.label));
        // Both boxes are mapped into the form's coordinates, because the label and the field may
        // sit in different parent widgets.
        const QRect labelBox(label->mapTo(form.get(), QPoint()), label->size());
        const QRect fieldBox(edit->mapTo(form.get(), QPoint()), edit->size());
        // The label must end at or above the field's top and start at the same x.
        EXPECT_LE(labelBox.bottom(), fieldBox.top());
        EXPECT_EQ(labelBox.left(), fieldBox.left());
    }
}
