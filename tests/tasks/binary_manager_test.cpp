#include "services/binary_manager.h"
#include "support/await_failure.h"
#include "support/release_host.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

const QByteArray standInBun = "#!/bin/sh\necho stand-in\n";

QString versionFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("binaries/bun-1.3.2"));
}

QString expectedPath() {
    return QDir(versionFolder()).filePath(QStringLiteral("bun"));
}

} // namespace

TEST(BinaryManager, DownloadsVerifiesUnpacksAndCaches) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip(
        {{QStringLiteral("bun-linux-x64/README"), "x"}, {QStringLiteral("bun-linux-x64/bun"), standInBun}}));
    BinaryManager manager;

    const QString path = QCoro::waitFor(manager.getBunPath());
    EXPECT_EQ(path, expectedPath());
    EXPECT_EQ(host.requestCount(), 1);
    EXPECT_EQ(host.lastRequestedFile(), QStringLiteral("bun-linux-x64.zip"));
    EXPECT_EQ(readFileBytes(path), standInBun);
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // Only the executable is unpacked, straight into the version folder.
    EXPECT_EQ(QDir(versionFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("bun")});

    // Found again without a request, by this instance and by a fresh one.
    EXPECT_EQ(QCoro::waitFor(manager.getBunPath()), path);
    EXPECT_EQ(QCoro::waitFor(BinaryManager().getBunPath()), path);
    EXPECT_EQ(host.requestCount(), 1);

    // A deleted executable is fetched again.
    QFile::remove(path);
    EXPECT_EQ(QCoro::waitFor(manager.getBunPath()), path);
    EXPECT_EQ(host.requestCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(BinaryManager, ConcurrentFirstCallsShareOneDownload) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun"), standInBun}}));
    host.hold();
    BinaryManager first;
    BinaryManager second;
    QCoro::Task<QString> a = first.getBunPath();
    QCoro::Task<QString> b = second.getBunPath();
    ASSERT_TRUE(waitUntil([&] { return host.heldCount() > 0; }));
    host.release();
    EXPECT_EQ(QCoro::waitFor(std::move(a)), expectedPath());
    EXPECT_EQ(QCoro::waitFor(std::move(b)), expectedPath());
    EXPECT_EQ(host.requestCount(), 1);
}

TEST(BinaryManager, RefusesWhatItCannotTrust) {
    TempHome home;
    ReleaseHost host;

    host.serveNotFound();
    EXPECT_EQ(awaitFailure(BinaryManager().getBunPath()),
              QStringLiteral("Exception: Failed to download bun: 404"));
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));

    // A download that is not the expected one installs nothing, and the next call tries again.
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), standInBun}}));
    ReleaseHost::setExpectedSha256(ReleaseHost::sha256("something else"));
    EXPECT_EQ(awaitFailure(BinaryManager().getBunPath()),
              QStringLiteral("Exception: Failed to download bun: checksum mismatch"));
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));
    EXPECT_TRUE(QDir(versionFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(host.requestCount(), 2);

    // An archive that is the expected one but holds no matching entry installs nothing either.
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("x/notbun"), standInBun}}));
    EXPECT_EQ(QCoro::waitFor(BinaryManager().getBunPath()), expectedPath());
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));
}

TEST(BinaryManager, ReportsAnUnreachableHost) {
    TempHome home;
    ReleaseHost host;
    // Nothing listens on port 1 of this machine.
    qputenv("MASTER_VORN_BUN_RELEASE_HOST", "http://127.0.0.1:1");
    const QString text = awaitFailure(BinaryManager().getBunPath());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exception: Failed to download bun: "))) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));
}
