// What changed between two launches, worked out from file tables alone.

#include "history_test_support.h"
#include "models/change_summary.h"
#include "protocol/bundle_files.h"

namespace {

// A folder's state as path -> content; the table is what a bundle of it would record.
using Folder = QList<QPair<QString, QByteArray>>;

FileTable tableOf(const Folder& folder) {
    FileTable files;
    for (const auto& [path, content] : folder) {
        files.append(
            BundleFile{path, BundleBuilder::hashText(BundleBuilder::blake3(content)), content.size()});
    }
    std::sort(files.begin(), files.end(),
              [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
    return files;
}

} // namespace

TEST(ChangeSummaryTest, ATableOfEdits) {
    const Folder launched{{"index.html", "home v1"},
                          {"about.html", "about"},
                          {"css/site.css", "body{}"},
                          {"img/logo.png", QByteArray(500, 'L')}};
    struct Case {
        const char* edit;
        Folder now;
        QStringList added, changed, removed;
        qint64 uploadBytes;
    };
    const QList<Case> cases{
        {"nothing", launched, {}, {}, {}, 0},
        {"add", launched + Folder{{"new.html", "brand new"}}, {"new.html"}, {}, {}, 9},
        {"change",
         {{"index.html", "home v2!"},
          {"about.html", "about"},
          {"css/site.css", "body{}"},
          {"img/logo.png", QByteArray(500, 'L')}},
         {},
         {"index.html"},
         {},
         8},
        {"remove",
         {{"index.html", "home v1"}, {"css/site.css", "body{}"}, {"img/logo.png", QByteArray(500, 'L')}},
         {},
         {},
         {"about.html"},
         0},
        // The content is on the service already: a rename uploads nothing.
        {"rename",
         {{"index.html", "home v1"},
          {"about-us.html", "about"},
          {"css/site.css", "body{}"},
          {"img/logo.png", QByteArray(500, 'L')}},
         {"about-us.html"},
         {},
         {"about.html"},
         0},
        // Two new files with the same content are one part to upload.
        {"a copy added twice",
         launched + Folder{{"a.bin", "same"}, {"b/a.bin", "same"}},
         {"a.bin", "b/a.bin"},
         {},
         {},
         4},
        {"a new file holding a launched content",
         launched + Folder{{"logo-copy.png", QByteArray(500, 'L')}},
         {"logo-copy.png"},
         {},
         {},
         0},
        {"everything gone", {}, {}, {}, {"about.html", "css/site.css", "img/logo.png", "index.html"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        const ChangeSummary summary = ChangeSummary::between(tableOf(launched), tableOf(c.now));
        EXPECT_EQ(summary.added, c.added);
        EXPECT_EQ(summary.changed, c.changed);
        EXPECT_EQ(summary.removed, c.removed);
        EXPECT_EQ(summary.probableUploadBytes, c.uploadBytes);
        EXPECT_EQ(summary.changeCount(), c.added.size() + c.changed.size() + c.removed.size());
    }
}

TEST(ChangeSummaryTest, AFileThatReturnsToAnEarlierLaunchedContentIsAChangeAgainstTheLastLaunch) {
    // v1 launched, then v2 launched, then the file is put back to v1: changed against the last launch, and
    // v1's part is not in that launch, so it counts as probably uploaded (the service may have let go of it).
    const FileTable second = tableOf({{"index.html", "version 2"}});
    const ChangeSummary summary = ChangeSummary::between(second, tableOf({{"index.html", "version 1"}}));
    EXPECT_EQ(summary.changed, QStringList{"index.html"});
    EXPECT_EQ(summary.probableUploadBytes, 9);
    EXPECT_EQ(summary.probableUploadParts, 1);
}

TEST(ChangeSummaryTest, WithoutAnEarlierLaunchEveryFileIsAdded) {
    const ChangeSummary summary =
        ChangeSummary::between({}, tableOf({{"b.txt", "bb"}, {"a.txt", "a"}, {"c.txt", "bb"}}));
    EXPECT_EQ(summary.added, QStringList({"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(summary.probableUploadBytes, 3);
    EXPECT_EQ(summary.text(), QStringLiteral("3 added, 0 changed, 0 removed · about 3 B to upload"));
}

TEST_F(HistoryTest, TheFileTableIsReadBackFromTheBundleOfAFolder) {
    home.writeFile(QStringLiteral("folder/index.html"), "home");
    home.writeFile(QStringLiteral("folder/css/site.css"), "body{}");
    home.writeFile(QStringLiteral("folder/css/deep/more.css"), "home");
    const BundleBuilder::Bundle bundle = BundleBuilder::createBundleBlocking(path(QStringLiteral("folder")));
    EXPECT_EQ(BundleFiles::fileTable(bundle),
              tableOf({{"index.html", "home"}, {"css/site.css", "body{}"}, {"css/deep/more.css", "home"}}));
    EXPECT_THROW((void)BundleFiles::fileTable(QByteArray("\xa1\x01\x05", 3), {}), FormatException);
    EXPECT_THROW((void)BundleFiles::fileTable(QByteArray("not cbor"), {}), FormatException);
}
