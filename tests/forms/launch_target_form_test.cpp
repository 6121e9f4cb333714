/*
 * Drives a LaunchTargetForm, which adds one launch site to a project's package.json, through a
 * real window in a temporary home. The fixture writes a package.json that already holds a site
 * named example.com, then builds the form on that folder with a fresh ProjectService and records
 * its cancel and save callbacks. Tests type into the provider and domain fields by object name and
 * press the launch button or Enter. They then check the file's bytes, the project handed to the
 * save callback, the inline error labels and the snackbar. A WorkerGate holds the thread pool
 * where a test must close the form before the save's background work can run.
 */
#include "base/app_config.h"
#include "form_test_support.h"
#include "services/project_service.h"
#include "widgets/forms/launch_target_form.h"

#include <QDir>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

class LaunchTargetFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The existing site example.com is the one that a new site typed with the same name
        // collides with in the duplicate test.
        home.writeFile(QStringLiteral("blog/package.json"),
                       R"({"name": "blog", "vorn": {"sites": {"example.com": {"domain": "example.com"}}}})");
    }

    std::unique_ptr<LaunchTargetForm> makeForm(QWidget* parent = nullptr) {
        // A parent is passed only when the form must sit inside a window that outlives it, so that
        // the window can still be searched for a snackbar after the form is destroyed.
        return std::make_unique<LaunchTargetForm>(Project(QStringLiteral("blog"), folder),
                                                  std::make_shared<ProjectService>(), callbacks.onCancel(),
                                                  callbacks.onSaved(), parent);
    }
    std::unique_ptr<LaunchTargetForm> openForm() {
        auto form = makeForm();
        showForm(form.get());
        return form;
    }

    [[nodiscard]] QByteArray packageJson() const {
        return readFileBytes(QDir(folder).filePath("package.json"));
    }
    static QLineEdit* provider(const LaunchTargetForm& form) {
        return child<QLineEdit>(&form, "providerField");
    }
    static QLineEdit* domain(const LaunchTargetForm& form) { return child<QLineEdit>(&form, "domainField"); }
    static QString message(const LaunchTargetForm& form, const char* name) {
        const auto* label = child<QLabel>(&form, QString::fromLatin1(name));
        // A hidden label counts as no message, so text left behind in a hidden label never reads
        // as shown.
        return label->isVisible() ? label->text() : QString();
    }
    static void launch(const LaunchTargetForm& form) {
        QTest::mouseClick(child<QPushButton>(&form, "launchButton"), Qt::LeftButton);
    }

    TempHome home;
    QString folder = QDir(home.path()).filePath(QStringLiteral("blog"));
    FormCallbacks callbacks;
};

TEST_F(LaunchTargetFormTest, SavesTheTrimmedDomainAsNameAndDomain) {
    auto form = openForm();
    EXPECT_EQ(child<QLabel>(form.get(), "subtitle")->text(),
              QStringLiteral("Put blog on the World Wide Web"));
    EXPECT_EQ(provider(*form)->text(), AppConfig::defaultServiceDomain());
    // The spaces around the provider are typed on purpose: both the file and the saved Site carry
    // hosting.test trimmed.
    retype(provider(*form), "  hosting.test ");
    QTest::keyClick(provider(*form), Qt::Key_Return);
    EXPECT_TRUE(domain(*form)->hasFocus()) << "Enter in the provider moves on to the domain";
    // After trimming, the domain keeps its capital letter and becomes both the site's key and its
    // domain.
    QTest::keyClicks(domain(*form), "  Example.org  ");
    QTest::keyClick(domain(*form), Qt::Key_Return);

    // The save finishes asynchronously, so the test polls for the callback rather than checking at
    // once.
    ASSERT_TRUE(waitUntil([&] { return callbacks.saved.size() == 1; }));
    // The existing example.com entry stays first and untouched, and the new site is appended after
    // it.
    EXPECT_EQ(packageJson(), packageJsonText(R"({"name": "blog", "vorn": {"sites": {
        "example.com": {"domain": "example.com"},
        "Example.org": {"domain": "Example.org", "service": "hosting.test"}}}})"));
    const Site added = callbacks.saved.first().sites().last();
    EXPECT_EQ(added.name, QStringLiteral("Example.org"));
    EXPECT_EQ(added.domain, QStringLiteral("Example.org"));
    EXPECT_EQ(added.service, QStringLiteral("hosting.test"));
    EXPECT_TRUE(snackbarText(form.get()).isEmpty());
}

TEST_F(LaunchTargetFormTest, ValidatesBothFieldsOnSave) {
    struct Case {
        const char* label;
        const char* provider;
        const char* domain;
        const char* providerMessage;
        const char* domainMessage;
    };
    // Each case is refused before any save starts: empty or all-space fields, and an sftp address
    // without a path, whose message shows what such an address must look like.
    const Case cases[] = {
        {"no domain", "publish.example", "", "", "Please enter a domain"},
        {"no provider", "", "example.net", "Please enter a hosting provider", ""},
        {"only spaces", "   ", "  ", "Please enter a hosting provider", "Please enter a domain"},
        {"a server address without its folder", "sftp://web.example", "example.net",
         "A server target needs the absolute path of its folder: sftp://web.example/var/www/site", ""},
    };
    const QByteArray before = packageJson();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new form per case means messages from the previous case cannot carry over.
        auto form = openForm();
        retype(provider(*form), QString::fromUtf8(c.provider));
        retype(domain(*form), QString::fromUtf8(c.domain));
        EXPECT_EQ(message(*form, "domainError"), QString()) << "no message while typing";
        launch(*form);
        EXPECT_EQ(message(*form, "providerError"), QString::fromUtf8(c.providerMessage));
        EXPECT_EQ(message(*form, "domainError"), QString::fromUtf8(c.domainMessage));
        // An enabled button after the click shows that validation refused the save instead of
        // starting one.
        EXPECT_TRUE(child<QPushButton>(form.get(), "launchButton")->isEnabled()) << "no save started";
        EXPECT_TRUE(callbacks.saved.isEmpty());
        EXPECT_EQ(packageJson(), before);
    }
}

TEST_F(LaunchTargetFormTest, ADuplicateNameIsReportedAndTheFormStays) {
    auto form = openForm();
    QTest::keyClicks(domain(*form), "example.com");
    launch(*form);
    // The duplicate shows up as a save failure in the snackbar, which arrives asynchronously, not
    // as an inline field message.
    ASSERT_TRUE(waitUntil([&] { return !snackbarText(form.get()).isEmpty(); }));
    EXPECT_EQ(snackbarText(form.get()),
              QStringLiteral("Failed to save: A launch site named \"example.com\" already exists"));
    EXPECT_TRUE(callbacks.saved.isEmpty());
    // The form stays open with its text and an enabled button, and no cancel was sent, so the name
    // can be corrected and launched again.
    EXPECT_EQ(domain(*form)->text(), QStringLiteral("example.com"));
    EXPECT_TRUE(child<QPushButton>(form.get(), "launchButton")->isEnabled());
    EXPECT_EQ(callbacks.cancels, 0);
}

TEST_F(LaunchTargetFormTest, AFormClosedDuringTheSaveReportsNothing) {
    struct Case {
        const char* label;
        const char* domain;
        bool written;
    };
    // Both outcomes of a save, a new site written and a duplicate refused, must stay silent once
    // the form is gone.
    const Case cases[] = {{"the site is added", "new.example.com", true},
                          {"the name already exists", "example.com", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The window lives on after the form is destroyed, so any snackbar the finished save
        // raised would still be found inside it.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto form = makeForm(&window);
        layout->addWidget(form.get());
        showForm(&window);
        QTest::keyClicks(domain(*form), QString::fromUtf8(c.domain));
        // The gate is taken after typing and before the click, so the save's worker cannot start
        // until form.reset() has destroyed the form; opening the gate then lets that work run
        // against a form that no longer exists.
        WorkerGate gate;
        launch(*form);
        form.reset();
        gate.open();

        // Only a new site changes the file, so only that case has a write to wait for.
        if (c.written) {
            ASSERT_TRUE(waitUntil([&] { return packageJson().contains("new.example.com"); }));
        }
        // The re-read (or the refusal) arrives after the form is gone; give it the time to.
        QTest::qWait(500);
        EXPECT_TRUE(callbacks.saved.isEmpty());
        EXPECT_TRUE(snackbarText(&window).isEmpty()) << snackbarText(&window).toStdString();
    }
}

TEST_F(LaunchTargetFormTest, BrowsesToTheProviderAsTyped) {
    struct Case {
        const char* typed;
        const char* opened;
    };
    const Case cases[] = {{"hosting.test", "https://hosting.test"},
                          {"http://plain.test", "http://plain.test"},
                          {"https://secure.test/keys", "https://secure.test/keys"}};
    OpenedUrls opened;
    auto form = openForm();
    auto* browse = child<QToolButton>(form.get(), "browseButton");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The list is cleared for each case, so each case checks only the one URL that its own
        // click opened.
        opened.urls.clear();
        retype(provider(*form), QString::fromUtf8(c.typed));
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QString::fromUtf8(c.opened))});
    }
    // With no provider there is nothing to browse to, so the button is disabled.
    retype(provider(*form), QString());
    EXPECT_FALSE(browse->isEnabled());
}

} // namespace

// Like every other form, the launch form closes from its header, writing nothing.
TEST_F(LaunchTargetFormTest, TheCloseButtonCancels) {
    // The file is read before the form opens, so the comparison proves that closing wrote nothing.
    const QByteArray before = packageJson();
    auto form = openForm();
    QTest::mouseClick(child<QToolButton>(form.get(), "closeButton"), Qt::LeftButton);
    EXPECT_EQ(callbacks.cancels, 1);
    EXPECT_TRUE(callbacks.saved.isEmpty());
    EXPECT_EQ(packageJson(), before);
}
