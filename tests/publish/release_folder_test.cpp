#include "publish/release_folder.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class ReleaseFolderTest : public ::testing::Test {
protected:
    TempHome home;
    QString site = home.makeDir(QStringLiteral("site"));
    QString root = home.makeDir(QStringLiteral("www"));

    BundleBuilder::Bundle bundle() const {
        return BundleBuilder::createBundleBlocking(site, QString()); // no hash cache: every file read
    }
    QByteArray served(const QString& relative) const {
        QFile file(QDir(root).filePath(QStringLiteral("current/") + relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    ino_t inodeOf(const QString& path) const {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }
    QString inRelease(const QString& id, const QString& relative) const {
        return QDir(root).filePath(QStringLiteral("releases/%1/%2").arg(id, relative));
    }
};

TEST_F(ReleaseFolderTest, ALaunchCopiesOnlyWhatChangedAndSwitchesCurrentToIt) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>one</h1>");
    home.writeFile(QStringLiteral("site/css/site.css"), "body{}");
    home.writeFile(QStringLiteral("site/img/logo.svg"), "<svg/>");
    home.writeFile(QStringLiteral("site/img/copy.svg"), "<svg/>"); // the same content twice
    ReleaseFolder folder(root);
    const BundleBuilder::Bundle first = bundle();
    const ReleaseFolder::Outcome one = folder.publish(first);
    EXPECT_FALSE(one.reused);
    EXPECT_EQ(one.filesCopied, 3);
    EXPECT_EQ(one.filesLinked, 1); // the repeated content is a link within the release
    EXPECT_EQ(folder.currentId(), one.id);
    EXPECT_EQ(served(QStringLiteral("index.html")), "<h1>one</h1>");
    EXPECT_TRUE(QFileInfo(QDir(root).filePath(QStringLiteral("current"))).isSymLink());

    home.writeFile(QStringLiteral("site/index.html"), "<h1>two</h1>");
    QFile::remove(QDir(site).filePath(QStringLiteral("img/copy.svg")));
    home.writeFile(QStringLiteral("site/new.txt"), "new");
    // Made within the same millisecond or not, the second release sorts after the first.
    const ReleaseFolder::Outcome two = folder.publish(bundle());
    EXPECT_NE(two.id, one.id);
    EXPECT_EQ(two.filesCopied, 2); // index.html and new.txt
    EXPECT_EQ(two.bytesCopied, 12 + 3);
    EXPECT_EQ(two.filesLinked, 2); // site.css and logo.svg, from the live release
    EXPECT_EQ(inodeOf(inRelease(two.id, QStringLiteral("css/site.css"))),
              inodeOf(inRelease(one.id, QStringLiteral("css/site.css"))));
    EXPECT_EQ(folder.currentId(), two.id);
    EXPECT_EQ(served(QStringLiteral("index.html")), "<h1>two</h1>");
    EXPECT_EQ(served(QStringLiteral("img/copy.svg")), "<missing>");
    // The first release is untouched by the second.
    QFile old(inRelease(one.id, QStringLiteral("index.html")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "<h1>one</h1>");

    // A roll back makes the first live again without writing anything; an unknown bundle is refused.
    EXPECT_TRUE(folder.rollback(BundleBuilder::hashText(first.hash)));
    EXPECT_EQ(folder.currentId(), one.id);
    EXPECT_EQ(served(QStringLiteral("img/copy.svg")), "<svg/>");
    EXPECT_FALSE(folder.rollback(QString(64, QLatin1Char('0'))));
    EXPECT_EQ(folder.currentId(), one.id);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("current"), QStringLiteral("releases")}));
}

TEST_F(ReleaseFolderTest, TheSameBundleAgainIsTheNewestReleaseMadeLive) {
    home.writeFile(QStringLiteral("site/index.html"), "same");
    ReleaseFolder folder(root);
    const ReleaseFolder::Outcome one = folder.publish(bundle());
    const ReleaseFolder::Outcome again = folder.publish(bundle());
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.id, one.id);
    EXPECT_EQ(again.filesCopied, 0);
    EXPECT_EQ(folder.releases().size(), 1);
}

TEST_F(ReleaseFolderTest, OnlyTheNewestReleasesAreKept) {
    ReleaseFolder folder(root, 2);
    QList<BundleBuilder::Bundle> bundles;
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        home.writeFile(QStringLiteral("site/index.html"), QByteArray::number(i));
        bundles.append(bundle());
        ids.append(folder.publish(bundles.last()).id);
    }
    QStringList kept;
    for (const ReleaseFolder::Release& release : folder.releases()) {
        kept.append(release.id);
    }
    EXPECT_EQ(kept, ids.mid(2));
    EXPECT_FALSE(QFileInfo::exists(inRelease(ids[0], QString())));
    EXPECT_FALSE(folder.rollback(BundleBuilder::hashText(bundles[0].hash))); // gone with its release
    EXPECT_TRUE(folder.rollback(BundleBuilder::hashText(bundles[2].hash)));
    EXPECT_EQ(folder.currentId(), ids[2]);
}

// A launch that fails half way (a file changed after the scan, a cancel) leaves the live site and the
// folder as they were.
TEST_F(ReleaseFolderTest, AFailedOrCancelledLaunchLeavesTheLiveReleaseAndNoPartialOne) {
    home.writeFile(QStringLiteral("site/a.txt"), "a");
    home.writeFile(QStringLiteral("site/b.txt"), "b");
    ReleaseFolder folder(root);
    const QString live = folder.publish(bundle()).id;
    const QStringList before = QDir(QDir(root).filePath(QStringLiteral("releases")))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    home.writeFile(QStringLiteral("site/a.txt"), "A");
    home.writeFile(QStringLiteral("site/b.txt"), "B");
    const BundleBuilder::Bundle changed = bundle();
    home.writeFile(QStringLiteral("site/b.txt"), "X"); // after the scan: its hash no longer holds
    try {
        (void)folder.publish(changed);
        ADD_FAILURE() << "no error";
    } catch (const VornError& error) {
        EXPECT_TRUE(error.displayText().contains(QStringLiteral("File changed since the bundle was made")))
            << error.displayText().toStdString();
    }
    int asked = 0;
    try {
        (void)folder.publish(changed, [&asked]() { return ++asked > 1; });
        ADD_FAILURE() << "no error";
    } catch (const VornError& error) {
        EXPECT_TRUE(error.displayText().endsWith(QStringLiteral("Launch cancelled")))
            << error.displayText().toStdString();
    }
    EXPECT_EQ(folder.currentId(), live);
    EXPECT_EQ(served(QStringLiteral("a.txt")), "a");
    EXPECT_EQ(QDir(QDir(root).filePath(QStringLiteral("releases")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              before);
}

TEST_F(ReleaseFolderTest, ACurrentFolderThatIsNoLinkIsLeftAloneAndSaidSo) {
    home.writeFile(QStringLiteral("site/index.html"), "new");
    home.writeFile(QStringLiteral("www/current/index.html"), "hand-made");
    ReleaseFolder folder(root);
    try {
        (void)folder.publish(bundle());
        ADD_FAILURE() << "no error";
    } catch (const VornError& error) {
        EXPECT_TRUE(error.displayText().endsWith(QStringLiteral("is not a link to a release: move it away to "
                                                                "publish here")))
            << error.displayText().toStdString();
    }
    EXPECT_EQ(served(QStringLiteral("index.html")), "hand-made");
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath(QStringLiteral("releases"))));
}

} // namespace
