#include "publish/sftp_test_support.h"

#include <QFileInfo>
#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

// The same releases over each way an OpenSSH server offers SFTP: its sftp-server program, internal-sftp
// forced on the account (an SFTP-only login), and internal-sftp chrooted.
class SftpReleases : public SftpTestBase, public ::testing::WithParamInterface<SshServer::Sftp> {
protected:
    void SetUp() override {
        startServer(GetParam());
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        trustEachOther();
        target = server->makeSiteFolder(QStringLiteral("www"));
    }

    [[nodiscard]] QString local(const QString& relative) const {
        return server->localPath(target) + QLatin1Char('/') + relative;
    }
    [[nodiscard]] QByteArray served(const QString& relative) const {
        QFile file(local(QStringLiteral("current/") + relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    [[nodiscard]] QString liveRelease() const {
        return QFileInfo(local(QStringLiteral("current"))).symLinkTarget().section(QLatin1Char('/'), -1);
    }
    [[nodiscard]] QStringList releaseEntries() const {
        return QDir(local(QStringLiteral("releases")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    [[nodiscard]] static ino_t inodeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }

    QString target;
};

TEST_P(SftpReleases, ALaunchSendsOnlyWhatChangedAndARollBackSendsNothing) {
    const QByteArray logo(20000, 'L');
    home.writeFile(QStringLiteral("site/index.html"), "<h1>one</h1>");
    home.writeFile(QStringLiteral("site/css/site.css"), "body{}");
    home.writeFile(QStringLiteral("site/img/logo.svg"), logo);
    const BundleBuilder::Bundle first = bundle();
    const SftpRun one = launch(server->url(target));
    ASSERT_TRUE(one.succeeded) << one.failure().toStdString() << server->log().toStdString();
    for (const QString& title : {QStringLiteral("Connecting to 127.0.0.1"), QStringLiteral("Uploading files"),
                                 QStringLiteral("Switching to the new release")}) {
        ASSERT_NE(one.step(title), nullptr) << title.toStdString();
        EXPECT_EQ(one.step(title)->status, LaunchStepStatus::completed) << title.toStdString();
    }
    EXPECT_EQ(one.figures.partsUploaded, 3);
    EXPECT_EQ(one.figures.bytesSent, 12 + 6 + logo.size());
    EXPECT_EQ(served(QStringLiteral("index.html")), "<h1>one</h1>");
    EXPECT_EQ(served(QStringLiteral("img/logo.svg")), logo);
    const QString firstId = liveRelease();
    EXPECT_TRUE(QFileInfo(local(QStringLiteral("current"))).isSymLink());

    // One file changed: only its bytes cross; the others are the first release's files, linked on the server.
    home.writeFile(QStringLiteral("site/index.html"), "<h1>two, longer</h1>");
    const BundleBuilder::Bundle second = bundle();
    const SftpRun two = launch(server->url(target));
    ASSERT_TRUE(two.succeeded) << two.failure().toStdString();
    EXPECT_EQ(two.figures.partsUploaded, 1);
    EXPECT_EQ(two.figures.bytesSent, 20);
    const QString secondId = liveRelease();
    EXPECT_NE(secondId, firstId);
    EXPECT_EQ(served(QStringLiteral("index.html")), "<h1>two, longer</h1>");
    EXPECT_EQ(served(QStringLiteral("img/logo.svg")), logo);
    EXPECT_EQ(inodeOf(local(QStringLiteral("releases/%1/img/logo.svg").arg(secondId))),
              inodeOf(local(QStringLiteral("releases/%1/img/logo.svg").arg(firstId))));
    QFile old(local(QStringLiteral("releases/%1/index.html").arg(firstId)));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "<h1>one</h1>");

    // A roll back switches to the first release and sends nothing; a bundle the server never had is refused.
    const SftpRun back = rollBack(server->url(target), first.hash);
    ASSERT_TRUE(back.succeeded) << back.failure().toStdString();
    EXPECT_EQ(back.figures.bytesSent, 0);
    EXPECT_EQ(liveRelease(), firstId);
    EXPECT_EQ(served(QStringLiteral("index.html")), "<h1>one</h1>");
    const SftpRun unknown = rollBack(server->url(target), QByteArray(32, '\x07'));
    EXPECT_FALSE(unknown.succeeded);
    EXPECT_EQ(unknown.failure(),
              QStringLiteral("The server no longer holds this launch; rebuild and launch instead"));
    EXPECT_EQ(liveRelease(), firstId);

    // Launching the second bundle again makes its release live without sending anything.
    const SftpRun again = launch(server->url(target));
    ASSERT_TRUE(again.succeeded) << again.failure().toStdString();
    EXPECT_EQ(again.figures.bytesSent, 0);
    EXPECT_EQ(liveRelease(), secondId);
    EXPECT_EQ(
        QDir(server->localPath(target)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({QStringLiteral("current"), QStringLiteral("releases")}));
    Q_UNUSED(second)
}

TEST_P(SftpReleases, OnlyTheReleasesKeptStayOnTheServer) {
    QStringList ids;
    QList<QByteArray> hashes;
    for (int i = 0; i < 3; ++i) {
        home.writeFile(QStringLiteral("site/index.html"), QByteArray::number(i));
        hashes.append(bundle().hash);
        const SftpRun run = launch(server->url(target, QStringLiteral("?keep=2")));
        ASSERT_TRUE(run.succeeded) << run.failure().toStdString();
        ids.append(liveRelease());
    }
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("releases/") + ids[0])));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("releases/") + ids[1])));
    const SftpRun gone = rollBack(server->url(target), hashes[0]);
    EXPECT_FALSE(gone.succeeded);
    EXPECT_EQ(liveRelease(), ids[2]);
}

// A cancel while files are being sent: the live site stays as it was and no part of the new release is
// left on the server.
TEST_P(SftpReleases, ACancelInTheMiddleLeavesTheLiveSiteAndNoPartialRelease) {
    home.writeFile(QStringLiteral("site/index.html"), "live");
    const SftpRun first = launch(server->url(target));
    ASSERT_TRUE(first.succeeded) << first.failure().toStdString();
    const QString live = liveRelease();
    const QStringList before = releaseEntries();

    home.writeFile(QStringLiteral("site/index.html"), "next");
    for (int i = 0; i < 64; ++i) {
        home.writeFile(QStringLiteral("site/big/%1.bin").arg(i), QByteArray(512 * 1024, char('a' + i % 26)));
    }
    // Cancelled once the upload has shown progress: some of the new files are on the server by then.
    bool sawProgress = false;
    const SftpRun cancelled = launch(server->url(target), {}, [&sawProgress](const LaunchStep& step) {
        sawProgress = sawProgress || (step.progress && step.progress->done > 0);
        return sawProgress;
    });
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(cancelled.succeeded);
    ASSERT_NE(cancelled.step(QStringLiteral("Uploading files")), nullptr);
    EXPECT_EQ(cancelled.step(QStringLiteral("Uploading files"))->status, LaunchStepStatus::failed);
    EXPECT_EQ(cancelled.failure(), QStringLiteral("Cancelled"));
    EXPECT_EQ(cancelled.step(QStringLiteral("Switching to the new release")), nullptr);
    EXPECT_EQ(liveRelease(), live);
    EXPECT_EQ(served(QStringLiteral("index.html")), "live");
    EXPECT_EQ(releaseEntries(), before);
}

// File names reach the server as they are. OpenSSH's sftp program, which makes the links, cannot be handed a
// name with a quote or a backslash: such a file is sent again instead of linked, and still published right.
TEST_P(SftpReleases, NamesWithSpacesAccentsAndQuotesArePublishedAsTheyAre) {
    const QStringList names{QStringLiteral("a page.html"), QStringLiteral("café/menü.html"),
                            QStringLiteral("say \"hi\".txt"), QStringLiteral("back\\slash.txt")};
    for (const QString& name : names) {
        home.writeFile(QStringLiteral("site/") + name, name.toUtf8());
    }
    home.writeFile(QStringLiteral("site/index.html"), "1");
    ASSERT_TRUE(launch(server->url(target)).succeeded);
    home.writeFile(QStringLiteral("site/index.html"), "2");
    const SftpRun second = launch(server->url(target));
    ASSERT_TRUE(second.succeeded) << second.failure().toStdString();
    for (const QString& name : names) {
        EXPECT_EQ(served(name), name.toUtf8()) << name.toStdString();
    }
    EXPECT_EQ(second.figures.bytesSent, 1 + names[2].toUtf8().size() + names[3].toUtf8().size());
}

// A site of many files has a manifest longer than the longest request a server takes (OpenSSH's: 256 KiB): it
// is written in pieces, or the server would end the session at the end of the launch.
TEST_P(SftpReleases, AManifestLongerThanOneRequestIsWrittenWhole) {
    const QString folder = QStringList(5, QString(200, QLatin1Char('f'))).join(QLatin1Char('/'));
    for (int i = 0; i < 300; ++i) {
        home.writeFile(QStringLiteral("site/%1/page-%2.html").arg(folder).arg(i), QByteArray::number(i));
    }
    const SftpRun run = launch(server->url(target));
    ASSERT_TRUE(run.succeeded) << run.failure().toStdString() << server->log().toStdString();
    const QString manifest = local(QStringLiteral("releases/%1.manifest").arg(liveRelease()));
    EXPECT_GT(QFileInfo(manifest).size(), 256 * 1024);
    EXPECT_EQ(served(folder + QStringLiteral("/page-299.html")), "299");
}

// A visitor who keeps asking for the page while a launch replaces it always gets a whole page, the old one
// or the new one: `current` is never missing, never a release being written.
TEST_P(SftpReleases, AVisitorDuringALaunchSeesTheOldSiteOrTheNewOneAndNothingElse) {
    const QByteArray oldPage(64 * 1024, 'o');
    const QByteArray newPage(64 * 1024, 'n');
    home.writeFile(QStringLiteral("site/index.html"), oldPage);
    ASSERT_TRUE(launch(server->url(target)).succeeded);
    home.writeFile(QStringLiteral("site/index.html"), newPage);
    for (int i = 0; i < 16; ++i) {
        home.writeFile(QStringLiteral("site/more/%1.txt").arg(i), QByteArray::number(i));
    }

    std::atomic<bool> launching{true};
    std::atomic<int> oldSeen{0};
    std::atomic<int> newSeen{0};
    std::atomic<int> otherSeen{0};
    const QString page = local(QStringLiteral("current/index.html"));
    std::thread visitor([&]() {
        while (launching) {
            QFile file(page);
            const QByteArray got = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            (got == oldPage ? oldSeen : got == newPage ? newSeen : otherSeen) += 1;
        }
    });
    const SftpRun run = launch(server->url(target));
    launching = false;
    visitor.join();
    ASSERT_TRUE(run.succeeded) << run.failure().toStdString();
    EXPECT_GT(oldSeen.load(), 0);
    EXPECT_EQ(otherSeen.load(), 0);
    EXPECT_EQ(served(QStringLiteral("index.html")), newPage);
}

INSTANTIATE_TEST_SUITE_P(Sftp, SftpReleases,
                         ::testing::Values(SshServer::Sftp::server, SshServer::Sftp::internal,
                                           SshServer::Sftp::chrooted),
                         [](const ::testing::TestParamInfo<SshServer::Sftp>& info) {
                             switch (info.param) {
                             case SshServer::Sftp::server:
                                 return std::string("SftpServer");
                             case SshServer::Sftp::internal:
                                 return std::string("InternalSftp");
                             case SshServer::Sftp::chrooted:
                                 return std::string("ChrootedInternalSftp");
                             }
                             return std::string();
                         });

} // namespace
