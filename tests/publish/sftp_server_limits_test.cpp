#include "publish/sftp_test_support.h"

#include <QFileInfo>

namespace {

// Servers without OpenSSH's two extensions that releases use. Without hard links, unchanged files are sent
// again and the launch still succeeds; without a rename over an existing path, `current` cannot be switched
// in one step, so it is not switched at all and the live site stays.
class SftpServerLimits : public SftpTestBase {
protected:
    void startWithout(const QString& requests) {
        server = std::make_unique<SshServer>(SshServer::Sftp::server, requests);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        trustEachOther();
        target = server->makeSiteFolder(QStringLiteral("www"));
    }
    [[nodiscard]] QByteArray served(const QString& relative) const {
        return readFileBytes(server->localPath(target) + QStringLiteral("/current/") + relative);
    }

    QString target;
};

TEST_F(SftpServerLimits, WithoutHardLinksUnchangedFilesAreSentAgain) {
    ASSERT_NO_FATAL_FAILURE(startWithout(QStringLiteral("hardlink")));
    const QByteArray logo(5000, 'L');
    home.writeFile(QStringLiteral("site/img/logo.svg"), logo);
    home.writeFile(QStringLiteral("site/index.html"), "1");
    ASSERT_TRUE(launch(server->url(target)).succeeded);
    home.writeFile(QStringLiteral("site/index.html"), "2");
    const SftpRun second = launch(server->url(target));
    ASSERT_TRUE(second.succeeded) << second.failure().toStdString();
    EXPECT_EQ(second.figures.bytesSent, 1 + logo.size());
    EXPECT_EQ(served(QStringLiteral("img/logo.svg")), logo);
    EXPECT_EQ(served(QStringLiteral("index.html")), "2");
}

TEST_F(SftpServerLimits, WithoutAReplacingRenameTheLiveSiteIsNotSwitched) {
    ASSERT_NO_FATAL_FAILURE(startWithout(QStringLiteral("posix-rename")));
    home.writeFile(QStringLiteral("site/index.html"), "1");
    const SftpRun first = launch(server->url(target)); // nothing to replace yet
    ASSERT_TRUE(first.succeeded) << first.failure().toStdString();
    const QString live = QFileInfo(server->localPath(target) + QStringLiteral("/current")).symLinkTarget();

    home.writeFile(QStringLiteral("site/index.html"), "2");
    const SftpRun second = launch(server->url(target));
    EXPECT_FALSE(second.succeeded);
    ASSERT_NE(second.step(QStringLiteral("Switching to the new release")), nullptr);
    EXPECT_EQ(second.step(QStringLiteral("Switching to the new release"))->status, LaunchStepStatus::failed);
    EXPECT_TRUE(second.failure().contains(QStringLiteral("rename"))) << second.failure().toStdString();
    EXPECT_EQ(QFileInfo(server->localPath(target) + QStringLiteral("/current")).symLinkTarget(), live);
    EXPECT_EQ(served(QStringLiteral("index.html")), "1");
}

} // namespace
