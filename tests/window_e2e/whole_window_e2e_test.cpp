// The whole window driven as a person would, with real Bun (installed from a local release host), real
// packages from the npm registry, the fake hosting service and the session's credential store: create an
// Eleventy project, install and build it, add a launch target, get asked for an API key, request one through
// the approval flow, pick a team and publish.

#include "platform/folder_picker.h"
#include "providers/project_provider.h"
#include "screens/home_screen.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/fake_hosting_service.h"
#include "support/opened_urls.h"
#include "support/pending_task.h"
#include "support/real_bun_suite.h"
#include "utils/task_utils.h"
#include "widgets/forms/form_parts.h"
#include "widgets/project_list/left_pane.h"
#include "widgets/project_list/project_list_delegate.h"
#include "widgets/project_list/project_list_model.h"
#include "widgets/project_list/project_list_view.h"
#include "widgets/right_pane.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class WholeWindowE2E : public RealBunSuite {
protected:
    static void SetUpTestSuite() {
        FakeHostingService::trustInProcess();
        RealBunSuite::SetUpTestSuite();
    }

    void SetUp() override {
        ASSERT_TRUE(credentialStoreReady());
        picker = std::make_shared<FixedFolderPicker>(home->makeDir(QStringLiteral("sites")));
        FolderPicker::setInstance(picker);
    }
    void TearDown() override {
        screen.reset();
        if (hub) {
            hub->dispose();
        }
        hub.reset();
        FolderPicker::setInstance(nullptr);
    }

    [[nodiscard]] LeftPane& leftPane() const { return *screen->leftPane(); }
    [[nodiscard]] ProjectListModel& model() const { return *leftPane().model(); }
    [[nodiscard]] ProjectListView& view() const { return *leftPane().view(); }

    // The row `title` under the project row `project`, or an invalid index.
    [[nodiscard]] QModelIndex row(const QString& project, const QString& title) const {
        for (int i = 0; i < model().rowCount(); ++i) {
            const QModelIndex parent = model().index(i, 0);
            if (parent.data().toString() != project) {
                continue;
            }
            for (int j = 0; j < model().rowCount(parent); ++j) {
                const QModelIndex index = model().index(j, 0, parent);
                if (index.data().toString() == title) {
                    return index;
                }
            }
        }
        return {};
    }
    void clickRow(const QModelIndex& index) const {
        view().scrollTo(index);
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, view().visualRect(index).center());
    }
    void clickToggle(const QModelIndex& index) const {
        view().scrollTo(index);
        const QPoint centre =
            ProjectListDelegate::buttonRect(view().visualRect(index), index,
                                            ProjectListDelegate::Button::toggle, view().font())
                .center();
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, centre);
    }

    // The visible widget named `name` in the right pane, once it shows.
    template <typename T> T* shown(const QString& name, int timeoutMs = 10000) const {
        T* found = nullptr;
        waitUntil(
            [&] {
                for (T* candidate : screen->rightPane()->findChildren<T*>(name)) {
                    if (candidate->isVisible()) {
                        found = candidate;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        EXPECT_NE(found, nullptr) << "not shown: " << name.toStdString();
        return found;
    }
    void click(const QString& name) const {
        if (auto* button = shown<QAbstractButton>(name)) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    void type(const QString& name, const QString& text) const {
        if (auto* field = shown<QLineEdit>(name)) {
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, text);
        }
    }

    // Runs the task `name` of `project` from its row's button, with its output in the terminal view, and
    // waits for its end.
    TaskStatus runFromItsRow(const QString& project, const QString& name, int timeoutMs) {
        const QModelIndex index = row(project, name);
        EXPECT_TRUE(index.isValid()) << name.toStdString();
        clickRow(index);
        EXPECT_EQ(screen->rightPane()->page(), RightPane::Page::task);
        clickToggle(index);
        const auto status = [&] {
            if (hub->projects().isEmpty()) {
                return TaskStatus::idle;
            }
            const std::optional<Task> task = firstNamed(hub->projects().at(0).tasks(), name);
            return task ? task->status : TaskStatus::idle;
        };
        EXPECT_TRUE(waitUntil([&] { return status() == TaskStatus::running; }, 30000)) << name.toStdString();
        EXPECT_TRUE(waitUntil([&] { return status() != TaskStatus::running; }, timeoutMs))
            << name.toStdString();
        return status();
    }

    [[nodiscard]] QStringList stepTitles() const {
        QStringList titles;
        for (auto* label : screen->rightPane()->findChildren<QLabel*>(QStringLiteral("stepTitle"))) {
            if (label->isVisible()) {
                titles << label->text();
            }
        }
        return titles;
    }

    std::shared_ptr<FixedFolderPicker> picker;
    std::unique_ptr<ProjectProvider> hub;
    std::unique_ptr<HomeScreen> screen;
};

} // namespace

TEST_F(WholeWindowE2E, CreateBuildAndPublishAnEleventySiteFromTheWindow) {
    FakeHostingService service;
    const QString apiKey = QStringLiteral("key-from-the-browser");
    service.addApiKey(apiKey, {Team{QStringLiteral("team-1"), QStringLiteral("Personal")},
                               Team{QStringLiteral("team-2"), QStringLiteral("Studio")}});
    service.setDomainTeam(QStringLiteral("blog.example"), QStringLiteral("team-2"));
    OpenedUrls browser;

    hub = std::make_unique<ProjectProvider>();
    screen = std::make_unique<HomeScreen>(hub.get());
    screen->resize(1300, 900);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));

    // 1. New project: Create, a name, the parent folder from the picker, the Eleventy card, Create.
    QTest::mouseClick(leftPane().findChild<QAbstractButton*>(QStringLiteral("createButton")), Qt::LeftButton);
    ASSERT_NE(shown<QWidget>(QStringLiteral("projectCreationForm")), nullptr);
    type(QStringLiteral("projectNameField"), QStringLiteral("blog"));
    click(QStringLiteral("selectLocationButton"));
    ASSERT_TRUE(waitUntil([&] {
        return shown<QLineEdit>(QStringLiteral("parentDirectoryField"))->text() ==
               QDir(home->path()).filePath(QStringLiteral("sites"));
    }));
    click(QStringLiteral("typeRadio_eleventy"));
    click(QStringLiteral("createButton"));
    ASSERT_TRUE(
        waitUntil([&] { return hub->projects().size() == 1 && hub->importingPaths().isEmpty(); }, 300000))
        << "the creation did not end";
    ASSERT_TRUE(hub->importErrors().empty()) << hub->importErrors().front().second.toStdString();
    const Project created = hub->projects().at(0);
    const QString name = created.name();
    EXPECT_EQ(QDir(created.path()).dirName(), QStringLiteral("blog"));
    EXPECT_FALSE(std::holds_alternative<PaneMode::CreatingProject>(hub->rightPaneMode()));

    // 2. Install and build from the rows' play buttons; the terminal view shows what they print.
    ASSERT_EQ(runFromItsRow(name, QStringLiteral("install"), 300000), TaskStatus::success);
    // The user writes a page in an editor meanwhile.
    QFile page(QDir(created.path()).filePath(QStringLiteral("index.md")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("# Notes from the workshop\n\nPublished from *Master Vorn*.\n");
    page.close();
    ASSERT_EQ(runFromItsRow(name, QStringLiteral("build"), 120000), TaskStatus::success);
    auto* terminalText = shown<QPlainTextEdit>(QStringLiteral("terminalText"));
    ASSERT_NE(terminalText, nullptr);
    EXPECT_TRUE(waitUntil([&] { return terminalText->toPlainText().contains(QStringLiteral("Wrote")); }))
        << terminalText->toPlainText().toStdString();
    const QString site = QDir(created.path()).filePath(QStringLiteral("_site"));
    ASSERT_TRUE(QFileInfo::exists(site + QStringLiteral("/index.html")));

    // 3. The "Launch" row opens the launch target form: the service and the domain, then Launch.
    const QModelIndex launchRow = row(name, QStringLiteral("Launch"));
    ASSERT_TRUE(launchRow.isValid());
    clickRow(launchRow);
    ASSERT_NE(shown<QWidget>(QStringLiteral("launchTargetForm")), nullptr);
    type(QStringLiteral("providerField"), service.service());
    type(QStringLiteral("domainField"), QStringLiteral("  blog.example "));
    click(QStringLiteral("launchButton"));

    // 4. No key for the service yet: the settings form asks for one, its row pre-filled with the service.
    ASSERT_NE(shown<QWidget>(QStringLiteral("settingsForm"), 30000), nullptr);
    QLineEdit* serviceField = nullptr;
    QStringList services;
    waitUntil([&] {
        services.clear();
        for (auto* field : screen->rightPane()->findChildren<QLineEdit*>(QStringLiteral("serviceField"))) {
            services << field->text();
            if (field->isVisible() && field->text() == service.service()) {
                serviceField = field;
            }
        }
        return serviceField != nullptr;
    });
    ASSERT_NE(serviceField, nullptr) << "no row for the service among: " << services.join(", ").toStdString();
    QWidget* keyRow = serviceField->parentWidget();
    // The card holds both the request button and the key field (the button sits beside the service field).
    while (keyRow != nullptr &&
           (keyRow->findChild<QAbstractButton*>(QStringLiteral("requestKeyButton")) == nullptr ||
            keyRow->findChild<QLineEdit*>(QStringLiteral("apiKeyField")) == nullptr)) {
        keyRow = keyRow->parentWidget();
    }
    ASSERT_NE(keyRow, nullptr);
    auto* keyField = keyRow->findChild<QLineEdit*>(QStringLiteral("apiKeyField"));
    ASSERT_NE(keyField, nullptr);
    EXPECT_TRUE(keyField->text().isEmpty());

    // 5. Request API Key: the approval page goes to the browser; the user approves there; the key fills the
    // row.
    QTest::mouseClick(keyRow->findChild<QAbstractButton*>(QStringLiteral("requestKeyButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !service.keyRequestIds().isEmpty(); }, 30000));
    const QString requestId = service.lastKeyRequestId();
    ASSERT_TRUE(waitUntil([&] { return !browser.urls.isEmpty(); }));
    EXPECT_EQ(browser.urls.first(), QUrl(service.approvalUrl(requestId)));
    service.approveKeyRequest(requestId, apiKey);
    ASSERT_TRUE(waitUntil([&] { return keyField->text() == apiKey; }, 30000));
    EXPECT_EQ(keyField->echoMode(), QLineEdit::Password);
    click(QStringLiteral("saveButton"));

    // 6. The launch starts again with the key; the steps show; the service wants a team for the domain: the
    // team tile asks under this launch target, and Studio is picked.
    ASSERT_TRUE(waitUntil([&] { return screen->rightPane()->page() == RightPane::Page::site; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return hub->teamQuestion().has_value(); }, 60000))
        << stepTitles().join(", ").toStdString();
    auto* tile = shown<QWidget>(QStringLiteral("teamSelectionTile"));
    ASSERT_NE(tile, nullptr);
    QRadioButton* studio = nullptr;
    for (auto* teamRow : tile->findChildren<QWidget*>(QStringLiteral("teamRow"))) {
        auto* label = teamRow->findChild<QLabel*>(QStringLiteral("teamName"));
        if (label != nullptr && label->text() == QStringLiteral("Studio")) {
            studio = teamRow->findChild<QRadioButton*>(QStringLiteral("teamRadio"));
        }
    }
    ASSERT_NE(studio, nullptr);
    auto* select = tile->findChild<QAbstractButton*>(QStringLiteral("selectTeamButton"));
    EXPECT_FALSE(select->isEnabled()) << "Select waits for a choice";
    QTest::mouseClick(studio, Qt::LeftButton);
    ASSERT_TRUE(select->isEnabled());
    QTest::mouseClick(select, Qt::LeftButton);

    // 7. Published: every step done and shown, the row says so, and the service holds exactly _site.
    const auto siteStatus = [&] { return hub->projects().at(0).sites().value(0).status; };
    ASSERT_TRUE(waitUntil([&] { return siteStatus() != TaskStatus::running; }, 120000));
    ASSERT_EQ(siteStatus(), TaskStatus::success) << stepTitles().join(", ").toStdString();
    // Each tile reads its title and, once it ended, its duration in brackets.
    QStringList titles = stepTitles();
    static const QRegularExpression duration(QStringLiteral(" \\([^()]*s\\)$"));
    for (QString& title : titles) {
        title.remove(duration);
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Running build task"), QStringLiteral("Discovering protocol"),
                           QStringLiteral("Creating bundle"), QStringLiteral("Suggesting bundle"),
                           QStringLiteral("Uploading bundle"), QStringLiteral("Uploading missing parts"),
                           QStringLiteral("Finalizing launch")}));
    const QModelIndex siteRow = row(name, QStringLiteral("blog.example"));
    ASSERT_TRUE(siteRow.isValid());
    EXPECT_EQ(siteRow.data(ProjectListModel::SubtitleRole).toString(), QStringLiteral("Launched"));
    EXPECT_EQ(service.finalizedCount(), 1);
    EXPECT_EQ(treeDifferences(site, service.publishedFolder(QStringLiteral("blog.example"))), QStringList());
    EXPECT_TRUE(service.violations().isEmpty()) << service.violations().join('\n').toStdString();

    // The key is kept in the credential store, never in the preferences file.
    const QByteArray preferences = readFileBytes(PreferencesService::instance().storeLocation());
    EXPECT_FALSE(preferences.contains(apiKey.toUtf8()));
    EXPECT_EQ(runTask(PreferencesService::instance().getApiKey(service.service())),
              std::optional<QString>(apiKey));
}

#include "whole_window_e2e_test.moc"
