// What every form shares in its fields and cards: names and error messages for screen readers, and where the
// keyboard focus goes when a card is added or removed.

#include "form_test_support.h"
#include "platform/folder_picker.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "widgets/forms/launch_target_form.h"
#include "widgets/forms/project_config_form.h"
#include "widgets/forms/project_creation_form.h"
#include "widgets/forms/settings_form.h"

#include <QAccessible>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// One project with build and start scripts and three launch targets, all on the a.example service,
// so the configuration form opens with task and site cards.
constexpr auto packageJson = R"({"name": "blog", "scripts": {"build": "b", "start": "s"},
    "vorn": {"sites": {"one": {"domain": "one.example", "service": "https://a.example"},
                       "two": {"domain": "two.example", "service": "https://a.example"},
                       "three": {"domain": "three.example", "service": "https://a.example"}}}})";

class FormFieldsTest : public ::testing::Test {
protected:
    // Writes the project into the temporary home and stores three API keys, waiting for that to
    // finish. Makes the folder picker answer with no folder, then waits until the project provider
    // has loaded, so every form opens on the same data.
    void SetUp() override {
        home.writeFile(QStringLiteral("blog/package.json"), packageJson);
        QCoro::waitFor(PreferencesService::instance().setApiKeys(
            {{"a.example", "key-a"}, {"b.example", "key-b"}, {"c.example", "key-c"}}));
        FolderPicker::setInstance(std::make_shared<FixedFolderPicker>(std::nullopt));
        hub = std::make_unique<ProjectProvider>();
        ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
    }
    // Resets the picker so the fixed one does not outlive this test.
    void TearDown() override { FolderPicker::setInstance(nullptr); }

    // Any kind other than the three named gives the settings form. The form is shown and awaited
    // until it is no longer busy. It is returned even if that wait times out, with the failure
    // recorded by EXPECT_TRUE.
    std::unique_ptr<FormFrame> open(const std::string& kind) {
        std::unique_ptr<FormFrame> form;
        const Project project(QStringLiteral("blog"), folder);
        if (kind == "creation") {
            form = std::make_unique<ProjectCreationForm>(hub.get(), callbacks.onCancel());
        } else if (kind == "launch target") {
            form = std::make_unique<LaunchTargetForm>(project, std::make_shared<ProjectService>(),
                                                      callbacks.onCancel(), callbacks.onSaved());
        } else if (kind == "configuration") {
            form = std::make_unique<ProjectConfigForm>(project, std::make_shared<ProjectService>(),
                                                       callbacks.onCancel(), callbacks.onSaved());
        } else {
            form = std::make_unique<SettingsForm>(PreferencesService::instance(), callbacks.onClosed(),
                                                  callbacks.onCancel());
        }
        showForm(form.get());
        EXPECT_TRUE(waitUntil([&] { return !form->isBusy(); }));
        return form;
    }

    // Without an error, a text field's description is what Qt makes of it: its placeholder text.
    static QString describedWithoutError(QWidget* field) {
        // Anything other than a QLineEdit is expected to have no description.
        const auto* edit = qobject_cast<QLineEdit*>(field);
        return edit != nullptr ? edit->placeholderText() : QString();
    }
    static QString accessible(QWidget* widget, QAccessible::Text text) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        // A widget without an accessible interface yields a marker that fails the comparison with
        // a readable value instead of dereferencing null.
        return face != nullptr ? face->text(text) : QStringLiteral("(no interface)");
    }

    TempHome home;
    // Declared after home, so it is initialised from home's path once home exists.
    QString folder = QDir(home.path()).filePath(QStringLiteral("blog"));
    std::unique_ptr<ProjectProvider> hub;
    FormCallbacks callbacks;
};

// On each form, every field must be the buddy of a label with the right text and take its
// accessible name from that label or from spoken. Its description must be its placeholder. After
// the submit button is clicked, the description is the expected error where there is one and the
// placeholder otherwise.
TEST_F(FormFieldsTest, FieldsAreNamedByTheirLabelsAndDescribedByTheirErrors) {
    struct Field {
        const char* name;
        const char* label;
        const char* errorAfterSubmit; // "" when the field is valid then
        // What a screen reader calls it, where that says more than the label (a row's field names its row).
        const char* spoken = nullptr;
    };
    struct Case {
        const char* form;
        const char* submit; // the button that validates, or nullptr
        std::vector<Field> fields;
    };
    const std::vector<Case> cases = {
        // The parent folder is filled in from the preferences; the name is not.
        {"creation",
         "createButton",
         {{"projectNameField", "Project Name", "Please enter a project name"},
          {"parentDirectoryField", "Parent Directory", ""}}},
        {"launch target",
         "launchButton",
         {{"providerField", "Hosting provider", ""}, {"domainField", "Domain", "Please enter a domain"}}},
        {"configuration",
         nullptr,
         {{"taskNameField", "Name", "", "Task name"},
          {"taskCommandField", "Command", "", "Command of task build"},
          {"directoryField", "Directory", ""},
          {"siteNameField", "Name", "", "Launch target name"},
          {"siteDomainField", "Domain", "", "Domain of launch target one"},
          {"siteServiceField", "Hosting Provider", ""}}},
        {"settings", nullptr, {{"serviceField", "Service Domain", ""}, {"apiKeyField", "API Key", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        auto form = open(c.form);
        for (const Field& f : c.fields) {
            SCOPED_TRACE(f.name);
            auto* field = child<QWidget>(form.get(), QString::fromLatin1(f.name));
            ASSERT_NE(field, nullptr);
            // The label names the field by its buddy, which also gives its mnemonic and click a target.
            bool buddied = false;
            // One label with both the right buddy and the right text is enough; labels for other
            // fields are passed over.
            for (const QLabel* label : form->findChildren<QLabel*>()) {
                buddied =
                    buddied || (label->buddy() == field && label->text() == QString::fromLatin1(f.label));
            }
            EXPECT_TRUE(buddied);
            EXPECT_EQ(accessible(field, QAccessible::Name),
                      QString::fromLatin1(f.spoken ? f.spoken : f.label));
            EXPECT_EQ(accessible(field, QAccessible::Description), describedWithoutError(field));
        }
        // The configuration and settings forms have no submit button here, so only their untouched
        // state is checked.
        if (c.submit == nullptr) {
            continue;
        }
        QTest::mouseClick(child<QPushButton>(form.get(), QString::fromLatin1(c.submit)), Qt::LeftButton);
        for (const Field& f : c.fields) {
            SCOPED_TRACE(f.name);
            auto* field = child<QWidget>(form.get(), QString::fromLatin1(f.name));
            const QString error = QString::fromLatin1(f.errorAfterSubmit);
            EXPECT_EQ(accessible(field, QAccessible::Description),
                      error.isEmpty() ? describedWithoutError(field) : error);
        }
    }
}

// Clearing the provider and submitting shows both errors. After a provider is typed and the form
// submitted again, the provider gets its placeholder description back while the domain keeps its
// error.
TEST_F(FormFieldsTest, AnErrorThatClearsLeavesNoDescription) {
    auto form = open("launch target");
    auto* domain = child<QLineEdit>(form.get(), QStringLiteral("domainField"));
    auto* provider = child<QLineEdit>(form.get(), QStringLiteral("providerField"));
    retype(provider, QString());
    QTest::mouseClick(child<QPushButton>(form.get(), QStringLiteral("launchButton")), Qt::LeftButton);
    EXPECT_EQ(accessible(provider, QAccessible::Description),
              QStringLiteral("Please enter a hosting provider"));
    EXPECT_EQ(accessible(domain, QAccessible::Description), QStringLiteral("Please enter a domain"));
    // The provider is given; the domain still lacks: only its description stays.
    retype(provider, QStringLiteral("hosting.test"));
    QTest::mouseClick(child<QPushButton>(form.get(), QStringLiteral("launchButton")), Qt::LeftButton);
    EXPECT_EQ(accessible(provider, QAccessible::Description), describedWithoutError(provider));
    EXPECT_EQ(accessible(domain, QAccessible::Description), QStringLiteral("Please enter a domain"));
}

// One card section: the form kind for open(), the CardList and add button object names, and the
// field an added card focuses first.
struct CardSection {
    const char* form;
    const char* list;
    const char* addButton;
    const char* firstField;
};

const CardSection cardSections[] = {
    {"configuration", "taskList", "addTaskButton", "taskNameField"},
    {"configuration", "siteList", "addSiteButton", "siteNameField"},
    {"settings", "apiKeyList", "addApiKeyButton", "serviceField"},
};

QToolButton* removeButtonOf(const CardList* list, int row) {
    return child<QToolButton>(list->cardAt(row), QStringLiteral("removeButton"));
}

// No text field holds the focus with its text selected, where the next key would overwrite it.
bool noSelectedField(const QWidget* form) {
    // True when the focus is not on a line edit, is on one outside form, or is on one with no text
    // selected.
    const auto* field = qobject_cast<const QLineEdit*>(QApplication::focusWidget());
    return field == nullptr || !form->isAncestorOf(field) || !field->hasSelectedText();
}

// With three cards, removing the middle one by Space leaves the old third card at index 1 with the
// focus on its remove button. Removing that last card moves the focus to the remove button of the
// card above. Clicking the only card's remove button moves it to the add button.
TEST_F(FormFieldsTest, RemovingACardFocusesItsNeighboursRemoveButtonThenTheAddButton) {
    for (const CardSection& section : cardSections) {
        SCOPED_TRACE(section.list);
        auto form = open(section.form);
        auto* list = child<CardList>(form.get(), QString::fromLatin1(section.list));
        // Three cards whatever the section held: the remove buttons tell which card has the focus.
        while (list->count() < 3) {
            QTest::mouseClick(child<QToolButton>(form.get(), QString::fromLatin1(section.addButton)),
                              Qt::LeftButton);
        }
        // Sections that open with more than three cards lose the extras from the end.
        while (list->count() > 3) {
            list->removeCard(list->cardAt(list->count() - 1));
        }
        // Kept to tell the cards apart once indices shift after a removal.
        const CardRow* last = list->cardAt(2);
        const CardRow* first = list->cardAt(0);

        // The middle one by the keyboard: the card that takes its place has the focus on its remove button.
        removeButtonOf(list, 1)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(removeButtonOf(list, 1), Qt::Key_Space);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->cardAt(1), last);
        EXPECT_TRUE(removeButtonOf(list, 1)->hasFocus());
        EXPECT_TRUE(noSelectedField(form.get()));

        // The last one: the card above it.
        QTest::keyClick(removeButtonOf(list, 1), Qt::Key_Space);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->cardAt(0), first);
        EXPECT_TRUE(removeButtonOf(list, 0)->hasFocus());

        // The only one, by a click: the section's add button.
        QTest::mouseClick(removeButtonOf(list, 0), Qt::LeftButton);
        ASSERT_EQ(list->count(), 0);
        EXPECT_TRUE(child<QToolButton>(form.get(), QString::fromLatin1(section.addButton))->hasFocus());
        EXPECT_TRUE(noSelectedField(form.get()));
    }
}

// Six cards are added by keyboard to a form 320 pixels tall. After each one, the new last card's
// first field has the focus with no text selected and the whole card lies inside the viewport. By
// the end the view has scrolled down.
TEST_F(FormFieldsTest, AnAddedCardIsScrolledIntoViewWithItsFirstFieldFocused) {
    for (const CardSection& section : cardSections) {
        SCOPED_TRACE(section.list);
        auto form = open(section.form);
        // Short enough that the cards soon go below the fold.
        form->resize(700, 320);
        // Gives the resize time to take effect before the list and scroll area are looked at.
        QTest::qWait(20);
        auto* list = child<CardList>(form.get(), QString::fromLatin1(section.list));
        auto* scroll = child<QScrollArea>(form.get(), QStringLiteral("formScrollArea"));
        auto* add = child<QToolButton>(form.get(), QString::fromLatin1(section.addButton));
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            add->setFocus(Qt::TabFocusReason);
            QTest::keyClick(add, Qt::Key_Space);
            // New cards are appended, so the last index is the one just added.
            CardRow* card = list->cardAt(list->count() - 1);
            auto* field = child<QLineEdit>(card, QString::fromLatin1(section.firstField));
            EXPECT_TRUE(field->hasFocus());
            EXPECT_FALSE(field->hasSelectedText());
            // The card's rectangle in viewport coordinates, so it can be tested against the
            // viewport's own rect.
            const QRect shown(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                << "card at " << shown.y() << ".." << shown.bottom() << ", view height "
                << scroll->viewport()->height();
        }
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the form did scroll";
    }
}

} // namespace

namespace {

// The service row is added with an extra argument 2 after the name row. At 700 pixels, rows puts
// each label left of a field wider than half the grid. Columns puts labels above and the fields
// side by side, with the service field wider. At 300 pixels, and always for stacked, each label
// sits above a field spanning the whole grid.
TEST(FieldGrid, LabelsGoAboveTheirFieldsWhenNarrowOrAlwaysWhenStacked) {
    struct Case {
        const char* name;
        FieldGrid::Wide wide;
        int width;
        bool stacked;
    };
    const Case cases[] = {
        {"rows, wide", FieldGrid::Wide::rows, 700, false},
        {"rows, narrow", FieldGrid::Wide::rows, 300, true},
        {"columns, wide", FieldGrid::Wide::columns, 700, false},
        {"columns, narrow", FieldGrid::Wide::columns, 300, true},
        {"stacked, wide", FieldGrid::Wide::stacked, 700, true},
        {"stacked, narrow", FieldGrid::Wide::stacked, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* grid = new FieldGrid(c.wide, &window);
        layout->addWidget(grid);
        auto* name = new QLineEdit(grid);
        auto* service = new QLineEdit(QStringLiteral("http://127.0.0.1:33897"), grid);
        grid->addRow(fieldLabel(QStringLiteral("Name"), name, grid), name);
        grid->addRow(fieldLabel(QStringLiteral("Hosting Provider"), service, grid), service, 2);
        window.resize(c.width, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Wide then narrow and back: the switch follows the width either way.
        window.resize(c.stacked ? 700 : 300, 300);
        QTest::qWait(10);
        window.resize(c.width, 300);
        QTest::qWait(10);
        EXPECT_EQ(grid->isStacked(), c.stacked);

        const auto* serviceLabel =
            qobject_cast<QLabel*>(grid->findChildren<QLabel*>().value(1)); // labels in the order added
        ASSERT_NE(serviceLabel, nullptr);
        const QRect label = serviceLabel->geometry();
        const QRect field = service->geometry();
        if (c.stacked) {
            EXPECT_LE(label.bottom(), field.top());
            EXPECT_EQ(label.left(), field.left());
            // The field has the whole width: the address is readable.
            EXPECT_EQ(field.width(), grid->width());
        } else if (c.wide == FieldGrid::Wide::rows) {
            EXPECT_LT(label.right(), field.left());
            EXPECT_GT(field.width(), grid->width() / 2);
        } else {
            EXPECT_LE(label.bottom(), field.top());
            EXPECT_LT(name->geometry().right(), field.left()) << "the fields side by side";
            EXPECT_GT(field.width(), name->width()) << "the wider share goes to the second field";
        }
    }
}

} // namespace
