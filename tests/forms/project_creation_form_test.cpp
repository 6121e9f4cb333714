/*
 * Exercises ProjectCreationForm, which takes a project name, a parent folder and a template, then
 * asks a ProjectProvider hub to create the project. The fixture installs a FixedFolderPicker as
 * the global folder picker before building the hub, waits for the hub to finish loading, and
 * removes the picker on teardown. The picker answers each request with its preset folder, or with
 * nothing as if cancelled, and records the titles and start folders it was opened with. Tests
 * check validation on submit, the remembered parent folder, creation through the hub and a start
 * without style sheet warnings.
 */
#include "form_test_support.h"
#include "platform/folder_picker.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "support/log_capture.h"
#include "widgets/forms/project_creation_form.h"

#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <memory>

namespace {

class CreationFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The picker is installed before the hub is built, so nothing created in the test can open
        // another.
        FolderPicker::setInstance(picker);
        hub = std::make_unique<ProjectProvider>();
        // The hub loads as it is constructed; each test starts only after that load has ended.
        ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
    }
    // Clearing the instance keeps this test's picker from answering later tests.
    void TearDown() override { FolderPicker::setInstance(nullptr); }

    std::unique_ptr<ProjectCreationForm> openForm() {
        auto form = std::make_unique<ProjectCreationForm>(hub.get(), callbacks.onCancel());
        showForm(form.get());
        return form;
    }

    static QString field(const ProjectCreationForm& form, const char* name) {
        return child<QLineEdit>(&form, QString::fromLatin1(name))->text();
    }
    // A validation message as shown, or "" when hidden.
    static QString message(const ProjectCreationForm& form, const char* name) {
        const auto* label = child<QLabel>(&form, QString::fromLatin1(name));
        return label->isVisible() ? label->text() : QString();
    }

    TempHome home;
    // With no answer set, every pick behaves as cancelled until a test calls setAnswer.
    std::shared_ptr<FixedFolderPicker> picker = std::make_shared<FixedFolderPicker>(std::nullopt);
    std::unique_ptr<ProjectProvider> hub;
    FormCallbacks callbacks;
};

TEST_F(CreationFormTest, ValidatesOnSubmitOnly) {
    struct Case {
        const char* label;
        const char* name;
        bool parentDirectory;
        const char* nameMessage;
        const char* parentMessage;
    };
    const Case cases[] = {
        {"empty name", "", true, "Please enter a project name", ""},
        {"capital letter and space", "My Site", true,
         "Use lowercase letters, numbers, hyphens, and underscores only", ""},
        {"dot", "site.beta", true, "Use lowercase letters, numbers, hyphens, and underscores only", ""},
        {"punctuation", "site!", true, "Use lowercase letters, numbers, hyphens, and underscores only", ""},
        {"both missing", "", false, "Please enter a project name", "Please select a parent directory"},
        {"good name, no folder", "my-site_2", false, "", "Please select a parent directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto form = openForm();
        // The parent folder field fills in after the form opens, so the test waits for it before
        // typing.
        ASSERT_TRUE(waitUntil([&] { return !field(*form, "parentDirectoryField").isEmpty(); }));
        if (!c.parentDirectory) {
            // The state the form is in on a system without a documents folder: nothing to offer.
            child<QLineEdit>(form.get(), QStringLiteral("parentDirectoryField"))->clear();
        }
        QTest::keyClicks(child<QLineEdit>(form.get(), QStringLiteral("projectNameField")),
                         QString::fromUtf8(c.name));
        EXPECT_EQ(message(*form, "projectNameError"), QString()) << "no message while typing";

        QTest::mouseClick(child<QPushButton>(form.get(), QStringLiteral("createButton")), Qt::LeftButton);
        EXPECT_EQ(message(*form, "projectNameError"), QString::fromUtf8(c.nameMessage));
        EXPECT_EQ(message(*form, "parentDirectoryError"), QString::fromUtf8(c.parentMessage));
        // Nothing reached the hub: no path is being imported and no project exists.
        EXPECT_TRUE(hub->importingPaths().isEmpty());
        EXPECT_TRUE(hub->projects().isEmpty());
        EXPECT_EQ(callbacks.cancels, 0);
    }
}

TEST_F(CreationFormTest, MessagesChangeOnlyAtTheNextSubmission) {
    auto form = openForm();
    auto* name = child<QLineEdit>(form.get(), QStringLiteral("projectNameField"));
    QTest::keyClicks(name, "Bad Name");
    QTest::keyClick(name, Qt::Key_Return);
    const QString badName = QStringLiteral("Use lowercase letters, numbers, hyphens, and underscores only");
    EXPECT_EQ(message(*form, "projectNameError"), badName);

    // Clearing the field leaves the name empty, yet the old message stays until Enter submits
    // again.
    retype(name, QString());
    EXPECT_EQ(message(*form, "projectNameError"), badName) << "typing leaves the message as it was";
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(message(*form, "projectNameError"), QStringLiteral("Please enter a project name"));
}

TEST_F(CreationFormTest, RemembersTheChosenParentDirectory) {
    // A folder under the test's home whose parent, work, is where the picker is expected to open
    // next.
    const QString chosen = home.makeDir(QStringLiteral("work/sites"));
    {
        // The braces end this form before the next one opens, so the second form can only know the
        // choice from what was remembered.
        auto form = openForm();
        EXPECT_EQ(field(*form, "parentDirectoryField"), PreferencesService::documentsFolder());

        // A cancelled picker changes nothing.
        QTest::mouseClick(child<QToolButton>(form.get(), QStringLiteral("selectLocationButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !picker->titles().isEmpty(); }));
        ASSERT_EQ(picker->titles(), QStringList{QStringLiteral("Select parent directory")});
        // A short wait gives the cancelled pick time to show any effect on the field before the
        // test checks that there is none.
        QTest::qWait(50);
        EXPECT_EQ(field(*form, "parentDirectoryField"), PreferencesService::documentsFolder());

        picker->setAnswer(chosen);
        QTest::mouseClick(child<QToolButton>(form.get(), QStringLiteral("selectLocationButton")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return field(*form, "parentDirectoryField") == chosen; }));

        // The picker opened in the home folder until a folder was chosen; then in that folder's parent.
        picker->setAnswer(std::nullopt);
        QTest::mouseClick(child<QToolButton>(form.get(), QStringLiteral("selectLocationButton")),
                          Qt::LeftButton);
        // Three pickers were opened: the two before the choice start in home, and the third starts
        // in the chosen folder's parent, home/work.
        ASSERT_TRUE(waitUntil([&] { return picker->startFolders().size() == 3; }));
        EXPECT_EQ(picker->startFolders(),
                  (QStringList{QDir::homePath(), QDir::homePath(), home.path() + QStringLiteral("/work")}));
        EXPECT_EQ(QDir::homePath(), QDir(home.path()).absolutePath()) << "the test's own home";

        // Cancelled: the choice is remembered all the same.
        QTest::mouseClick(child<QPushButton>(form.get(), QStringLiteral("cancelButton")), Qt::LeftButton);
        EXPECT_EQ(callbacks.cancels, 1);
    }
    // A new form shows the remembered folder but starts with an empty name and the default
    // template.
    auto next = openForm();
    ASSERT_TRUE(waitUntil([&] { return field(*next, "parentDirectoryField") == chosen; }));
    EXPECT_EQ(field(*next, "projectNameField"), QString());
    EXPECT_EQ(next->selectedType(), ProjectType::defaultType);
}

TEST_F(CreationFormTest, EnterCreatesTheProjectThroughTheHub) {
    const QString parent = home.makeDir(QStringLiteral("sites"));
    picker->setAnswer(parent);
    // The hub is put into its creation mode first; the form's cancel callback counts the cancel
    // and hides that mode again.
    hub->showCreationForm();
    auto form = std::make_unique<ProjectCreationForm>(hub.get(), [&] {
        ++callbacks.cancels;
        hub->hideCreationForm();
    });
    showForm(form.get());
    QTest::mouseClick(child<QToolButton>(form.get(), QStringLiteral("selectLocationButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return field(*form, "parentDirectoryField") == parent; }));

    // A click anywhere on a card chooses its template.
    auto* card = child<QWidget>(form.get(), QStringLiteral("typeCard_eleventy"));
    // The click lands halfway down and 20 pixels from the card's right edge, not on its radio
    // button.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 20, card->height() / 2));
    EXPECT_EQ(form->selectedType(), ProjectType::eleventy);
    EXPECT_TRUE(child<QRadioButton>(form.get(), QStringLiteral("typeRadio_eleventy"))->isChecked());
    EXPECT_FALSE(child<QRadioButton>(form.get(), QStringLiteral("typeRadio_defaultType"))->isChecked());

    const QString path = QDir(parent).filePath(QStringLiteral("site"));
    // What the hub showed at its first notification after Enter.
    std::optional<std::pair<bool, bool>> firstState;
    // The form is the connection's context object, so the slot stops being called once the form is
    // destroyed.
    QObject::connect(hub.get(), &ProjectProvider::changed, form.get(), [&] {
        if (!firstState) {
            // Only the first notification after Enter is recorded: whether the hub is still in its
            // creation mode and whether the new path is importing.
            firstState = {std::holds_alternative<PaneMode::CreatingProject>(hub->rightPaneMode()),
                          hub->importingPaths().contains(path)};
        }
    });
    auto* name = child<QLineEdit>(form.get(), QStringLiteral("projectNameField"));
    QTest::keyClicks(name, "site");
    QTest::keyClick(name, Qt::Key_Return);

    // The hub took over at once: the form gave way to the creation, shown as importing.
    ASSERT_TRUE(waitUntil([&] { return firstState.has_value(); }));
    // At that first notification the hub has already left creation mode and shows the new path as
    // importing.
    EXPECT_EQ(*firstState, std::make_pair(false, true));
    // The form, still open here, closes itself once the creation has finished.
    ASSERT_TRUE(waitUntil([&] { return callbacks.cancels == 1; }));
    // Once creation is done, nothing is importing and the hub holds exactly one project at the
    // expected path, with _site as its directory and three tasks.
    EXPECT_TRUE(hub->importingPaths().isEmpty());
    ASSERT_EQ(hub->projects().size(), 1);
    const Project& created = hub->projects().first();
    EXPECT_EQ(created.path(), path);
    EXPECT_EQ(created.directory(), QStringLiteral("_site"));
    QStringList tasks;
    for (const Task& task : created.tasks()) {
        tasks << task.name;
    }
    EXPECT_EQ(tasks, (QStringList{"install", "build", "start"}));
}

} // namespace

// Every style sheet of the form is read whole: none is applied before the card it selects has its name.
TEST_F(CreationFormTest, OpensWithoutStyleSheetWarnings) {
    // The capture collects log lines from its construction on, so everything logged while the form
    // opens is checked.
    const LogCapture log;
    auto form = openForm();
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Could not parse stylesheet"))) << line.toStdString();
    }
}
