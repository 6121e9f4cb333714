// A launch target whose service is a file:// address: the launch job publishes into the folder in releases,
// with no API key and no service, and rolls back by switching the live release.

#include "launch_test_support.h"
#include "support/temp_home.h"

#include <QFileInfo>

namespace {

class FolderLaunchTest : public LaunchTest {
protected:
    // A project whose only launch target publishes into `target` (a file:// address).
    Project folderProject(const QString& target) {
        const QString json =
            QStringLiteral(
                R"({"name": "site", "vorn": {"sites": {"prod": {"domain": "%1", "service": "%2"}}}})")
                .arg(siteDomain, target);
        // The file is also written into the project, so package.json is one of the copied files;
        // that is why the first launch copies three parts.
        home.writeFile(QStringLiteral("site/package.json"), json.toUtf8());
        return Project::fromPackageJson(path(QStringLiteral("site")), JsonUtils::decodeJson(json));
    }
    [[nodiscard]] QString www() const { return path(QStringLiteral("www")); }
    [[nodiscard]] QString live(const QString& file) const {
        // Reads through "current", which links to the live release, so it shows what is being
        // served.
        return QString::fromUtf8(readFileBytes(QDir(www()).filePath(QStringLiteral("current/") + file)));
    }

    // A launch, or with `hash` a roll back to that bundle, run to its end.
    JobRun run(const Project& project, const std::optional<QByteArray>& hash = std::nullopt,
               std::function<void(LaunchJob*, const LaunchStep&)> onStep = {}) {
        return runTarget(project, hash, {}, std::move(onStep));
    }
};

const QString checking = QStringLiteral("Checking folder");
const QString copying = QStringLiteral("Copying files");

} // namespace

TEST_F(FolderLaunchTest, LaunchesCopyOnlyWhatChangedAndARollBackSwitchesBackWithoutCopying) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>one</h1>");
    const QByteArray image = randomBytes(300 * 1024);
    home.writeFile(QStringLiteral("site/assets/image.bin"), image);
    const Project project = folderProject(QStringLiteral("file://") + www() + QStringLiteral("?keep=2"));

    const JobRun first = run(project);
    ASSERT_TRUE(first.result.success) << first.record.last().message.value_or(QString()).toStdString();
    // A folder target has no discovery step: it only checks the folder, builds the bundle and
    // copies.
    EXPECT_EQ(first.record.titles(), QStringList({checking, QStringLiteral("Creating bundle"), copying}));
    EXPECT_EQ(live(QStringLiteral("index.html")), QStringLiteral("<h1>one</h1>"));
    EXPECT_EQ(readFileBytes(QDir(www()).filePath(QStringLiteral("current/assets/image.bin"))), image);
    EXPECT_EQ(first.figures.partsUploaded, 3); // both files and package.json
    EXPECT_EQ(first.figures.bytesSent, first.figures.totalBytes);
    // The 32-byte bundle hash is kept for the roll back further down.
    EXPECT_EQ(first.figures.bundleHash.size(), 32);

    // One file changed: only its bytes are copied, the rest is carried over.
    home.writeFile(QStringLiteral("site/index.html"), "<h1>two!</h1>");
    const JobRun second = run(project);
    ASSERT_TRUE(second.result.success);
    EXPECT_EQ(second.figures.partsUploaded, 1);
    // Only index.html is copied: "<h1>two!</h1>" is 4 + 4 + 5 = 13 bytes.
    EXPECT_EQ(second.figures.bytesSent, 13);
    EXPECT_EQ(live(QStringLiteral("index.html")), QStringLiteral("<h1>two!</h1>"));
    const LaunchStep* copied = second.record.step(copying);
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->logs.lines()
                    .join(QLatin1Char('\n'))
                    .contains(QLatin1String("1 files copied (13 B), 2 carried over")))
        << copied->logs.lines().join(QLatin1Char('\n')).toStdString();

    // A roll back switches the live release back and copies nothing.
    const JobRun back = run(project, first.figures.bundleHash);
    ASSERT_TRUE(back.result.success) << back.record.last().message.value_or(QString()).toStdString();
    // A roll back skips building and copying; it only checks the folder and switches release.
    EXPECT_EQ(back.record.titles(), QStringList({checking, QStringLiteral("Switching release")}));
    EXPECT_EQ(live(QStringLiteral("index.html")), QStringLiteral("<h1>one</h1>"));
    EXPECT_EQ(back.figures.bytesSent, 0);

    // Two more launches, and only two releases are kept: the first one is gone, and a roll back to it says
    // so.
    home.writeFile(QStringLiteral("site/index.html"), "<h1>three</h1>");
    ASSERT_TRUE(run(project).result.success);
    home.writeFile(QStringLiteral("site/index.html"), "<h1>four</h1>");
    ASSERT_TRUE(run(project).result.success);
    // With keep=2, the launches "three" and "four" leave only their two releases. The roll back
    // switched the live link and created none, so the first release has been removed.
    const JobRun gone = run(project, first.figures.bundleHash);
    EXPECT_FALSE(gone.result.success);
    EXPECT_EQ(gone.record.last().title, QStringLiteral("Switching release"));
    EXPECT_EQ(gone.record.last().message, QDir::toNativeSeparators(www()) +
                                              QStringLiteral(" no longer holds the release of that launch"));
    // The failed roll back leaves "four" live.
    EXPECT_EQ(live(QStringLiteral("index.html")), QStringLiteral("<h1>four</h1>"));
}

TEST_F(FolderLaunchTest, AFolderThatCannotBeUsedFailsItsStepAndLeavesTheLiveSiteAlone) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    // Here "current" is a plain folder rather than a link, so the copy step refuses to replace it.
    home.writeFile(QStringLiteral("blocked/current/index.html"), "not a release");
    // A file stands where a folder would have to be created.
    home.writeFile(QStringLiteral("file-in-the-way"), "x");
    struct Case {
        const char* name;
        QString service;
        QString failedStep;
        QString message; // the start of the failed step's message
    };
    // The first three cases fail at "Checking folder", before anything is copied. The fourth
    // passes the checks and fails when copying meets the "current" that is not a link.
    const QList<Case> cases = {
        {"a relative path", QStringLiteral("file://www"), checking, QStringLiteral("Not a folder address")},
        {"no releases kept", QStringLiteral("file://") + www() + QStringLiteral("?keep=0"), checking,
         QStringLiteral("keep must be a number of releases from 1 to 100")},
        {"a folder that cannot be made",
         QStringLiteral("file://") + path(QStringLiteral("file-in-the-way/www")), checking,
         QStringLiteral("Cannot create folder ")},
        {"a current that is not a link", QStringLiteral("file://") + path(QStringLiteral("blocked")), copying,
         QStringLiteral("FileSystemException: ") +
             QDir::toNativeSeparators(path(QStringLiteral("blocked/current"))) +
             QStringLiteral(" is not a link to a release")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project = folderProject(c.service);
        const JobRun failed = run(project);
        EXPECT_FALSE(failed.result.success);
        EXPECT_FALSE(failed.result.cancelled);
        EXPECT_EQ(failed.record.last().title, c.failedStep);
        EXPECT_EQ(failed.record.last().status, LaunchStepStatus::failed);
        EXPECT_FALSE(failed.record.last().message.value_or(QString()).isEmpty());
        EXPECT_TRUE(failed.record.last().message.value_or(QString()).startsWith(c.message))
            << failed.record.last().message.value_or(QString()).toStdString();
    }
    // The refused "current" folder keeps its contents.
    EXPECT_EQ(QString::fromUtf8(readFileBytes(path(QStringLiteral("blocked/current/index.html")))),
              QStringLiteral("not a release"));
}

TEST_F(FolderLaunchTest, ACancelWhileCopyingLeavesTheLiveReleaseAndNoPartialOne) {
    home.writeFile(QStringLiteral("site/index.html"), "live");
    const Project project = folderProject(QStringLiteral("file://") + www());
    ASSERT_TRUE(run(project).result.success);
    // Hidden entries are listed as well, so a hidden, partly copied release left behind by the
    // cancel would also show up.
    const QStringList before = QDir(QDir(www()).filePath(QStringLiteral("releases")))
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    home.writeFile(QStringLiteral("site/index.html"), "never live");
    // The callback runs on step updates. It cancels as soon as the copying step reports that it is
    // running.
    const JobRun cancelled = run(project, std::nullopt, [](LaunchJob* job, const LaunchStep& step) {
        if (step.title == copying && step.status == LaunchStepStatus::running) {
            job->cancel();
        }
    });
    EXPECT_FALSE(cancelled.result.success);
    EXPECT_TRUE(cancelled.result.cancelled);
    EXPECT_EQ(cancelled.record.last().title, copying);
    EXPECT_EQ(cancelled.record.last().message, QStringLiteral("Cancelled"));
    EXPECT_EQ(live(QStringLiteral("index.html")), QStringLiteral("live"));
    // The releases folder holds the same entries as before the cancelled launch.
    EXPECT_EQ(QDir(QDir(www()).filePath(QStringLiteral("releases")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              before);
}
