/*
 * Tests BundleBuilder, which walks a folder and encodes it as a CBOR tree whose root map holds the
 * top directory under key 1. In that tree a folder maps child names to nodes that hold their own
 * children under key 1, and a file's node holds its BLAKE3 hash under key 2. The tests decode that
 * tree with Qt's reader. They check the exact bytes, the child order, the file count, the byte
 * total, the parts map that points each distinct content hash at one source file, and the links
 * that lead outside the folder. They also check that streamPart re-reads a part in bounded pieces
 * and rejects content that has changed.
 */
#include "protocol/bundle.h"
#include "support/await_failure.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using BundleBuilder::Bundle;
using BundleBuilder::createBundleBlocking;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The bundle's root directory node, decoded by Qt's reader (independent of our writer).
QCborMap rootNode(const Bundle& bundle) {
    // A parse error fails the test, but the caller still gets whatever the reader returned. A
    // missing key 1 yields an empty map.
    QCborParserError error;
    const QCborValue decoded = QCborValue::fromCbor(bundle.bytes, &error);
    EXPECT_EQ(error.error, QCborError::NoError);
    return decoded.toMap().value(1).toMap();
}

QStringList childNames(const QCborMap& node) {
    QStringList names;
    // QCborMap keeps the decoded order, so the list shows the order the writer used, not a sorted
    // one.
    for (const QCborValue& key : node.keys()) {
        names.append(key.toString());
    }
    return names;
}

// The hash recorded for the file at `relative` (components separated by '/').
QByteArray fileHash(const Bundle& bundle, const QString& relative) {
    QCborMap node = rootNode(bundle);
    const QStringList parts = relative.split(QLatin1Char('/'));
    // Walks every component but the last through each folder's key-1 children. For "one/a.txt" it
    // steps into "one" once, then reads key 2 of "a.txt". A missing component gives an empty map,
    // and so an empty hash.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        node = node.value(parts[i]).toMap().value(1).toMap();
    }
    return node.value(parts.last()).toMap().value(2).toByteArray();
}

// Returns the display text of whatever exception the call throws, or an empty string if it returns
// normally.
template <typename F> QString thrownText(F call) {
    try {
        call();
    } catch (...) {
        return currentErrorDisplayText();
    }
    return {};
}

} // namespace

TEST(Bundle, EmptyFolderGivesTheEmptyRoot) {
    TempHome home;
    // Neither empty folders nor the top-level .git make a folder non-empty.
    const QString site = home.makeDir(QStringLiteral("site"));
    (void)home.makeDir(QStringLiteral("site/empty/deeper"));
    // "empty/deeper" holds no files and ".git" sits at the top level, so the tree has no children
    // at all.
    home.writeFile(QStringLiteral("site/.git/HEAD"), "ref: refs/heads/main\n");
    const Bundle bundle = createBundleBlocking(site);
    EXPECT_EQ(bundle.bytes.toHex(), "a101a0");
    EXPECT_EQ(bundle.hash.toHex(), "e4bc40084756125e048ad0fb2b270e44d3d59ac55628111bfb8ed765448c1a21");
    EXPECT_EQ(bundle.fileCount, 0);
    EXPECT_EQ(bundle.totalBytes, 0);
    EXPECT_TRUE(bundle.parts.isEmpty());
}

TEST(Bundle, TinyTreeExactBytes) {
    TempHome home;
    home.writeFile(QStringLiteral("site/index.html"), "<h1>hi</h1>\n");
    home.writeFile(QStringLiteral("site/css/site.css"), "body{}\n");
    const Bundle bundle = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("site")));

    // Hashes from b3sum; the tree written by hand: {1: {"css": {1: {"site.css": {2: h}}}, "index.html": {2:
    // h}}}
    const char* siteCss = "52c30a42c70067c9c612c185beae6a20277fd19dde30ef478667ad1915b5823e";
    const char* indexHtml = "592cbff736ba1d7bdc7d7a9cb28fbacf556514d2ce2fdee19164946b2b55078c";
    const QByteArray expected = hex("a101a2"
                                    "63637373"
                                    "a101a1"
                                    "68736974652e637373"
                                    "a1025820") +
                                hex(siteCss) +
                                hex("6a696e6465782e68746d6c"
                                    "a1025820") +
                                hex(indexHtml);
    EXPECT_EQ(bundle.bytes.toHex(), expected.toHex());
    // The bundle's hash is the BLAKE3 hash of the encoded bytes themselves.
    EXPECT_EQ(bundle.hash, BundleBuilder::blake3(expected));
    EXPECT_EQ(bundle.fileCount, 2);
    // totalBytes sums the file sizes: 12 bytes for "<h1>hi</h1>\n" and 7 for "body{}\n".
    EXPECT_EQ(bundle.totalBytes, 12 + 7);
    ASSERT_EQ(bundle.parts.size(), 2);
    // Parts are keyed by the hash text, which equals the hex constants used here.
    EXPECT_EQ(bundle.parts.value(QString::fromLatin1(indexHtml)).filePath,
              QDir(home.path()).filePath(QStringLiteral("site/index.html")));
    EXPECT_EQ(bundle.parts.value(QString::fromLatin1(siteCss)).size, 7);
}

TEST(Bundle, ChildrenAreSortedByTheBytesOfTheirNamesWhateverTheCreationOrder) {
    TempHome home;
    const QStringList names = {QStringLiteral("é.txt"), QStringLiteral("b"), QStringLiteral("a.txt"),
                               QStringLiteral("a-b"),   QStringLiteral("Z"), QStringLiteral("_x"),
                               QStringLiteral("B")};
    for (const QString& name : names) {
        home.writeFile(QStringLiteral("one/") + name, name.toUtf8());
    }
    // Creating the files in reverse order shows that creation order has no effect on the output.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        home.writeFile(QStringLiteral("two/") + *it, it->toUtf8());
    }
    // "a" is a folder: it sorts by its own name, before "a-b" and "a.txt".
    home.writeFile(QStringLiteral("one/a/inner"), "x");
    home.writeFile(QStringLiteral("two/a/inner"), "x");

    const Bundle one = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("one")));
    const Bundle two = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("two")));
    // Byte order puts uppercase letters before '_' and '_' before lowercase letters. "a" comes
    // before "a-b" because it is a prefix of it. The UTF-8 bytes of "é" are above every ASCII
    // byte, so it comes last.
    EXPECT_EQ(childNames(rootNode(one)),
              QStringList({"B", "Z", "_x", "a", "a-b", "a.txt", "b", QStringLiteral("é.txt")}));
    EXPECT_EQ(one.bytes, two.bytes);
    EXPECT_EQ(one.hash, two.hash);
}

TEST(Bundle, EqualContentsShareOnePart) {
    TempHome home;
    const QString first = home.writeFile(QStringLiteral("site/one/a.txt"), "same");
    home.writeFile(QStringLiteral("site/two/b.txt"), "same");
    home.writeFile(QStringLiteral("site/c.txt"), "different");
    const Bundle bundle = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("site")));
    EXPECT_EQ(bundle.fileCount, 3);
    EXPECT_EQ(bundle.totalBytes, 4 + 4 + 9);
    // "one/a.txt" and "two/b.txt" hold the same four bytes, so three files give only two parts.
    EXPECT_EQ(bundle.parts.size(), 2);
    const QByteArray sameHash = BundleBuilder::blake3("same");
    EXPECT_EQ(fileHash(bundle, QStringLiteral("one/a.txt")), sameHash);
    EXPECT_EQ(fileHash(bundle, QStringLiteral("two/b.txt")), sameHash);
    const auto part = bundle.parts.value(BundleBuilder::hashText(sameHash));
    EXPECT_EQ(part.filePath, first); // the first in listing order
    EXPECT_EQ(part.size, 4);
}

TEST(Bundle, OnlyTheTopLevelGitIsLeftOut) {
    TempHome home;
    home.writeFile(QStringLiteral("site/.git/config"), "[core]");
    home.writeFile(QStringLiteral("site/.git/objects/ab/cdef"), "object");
    home.writeFile(QStringLiteral("site/.gitignore"), "node_modules\n");
    home.writeFile(QStringLiteral("site/.github/workflow.yml"), "on: push\n");
    home.writeFile(QStringLiteral("site/sub/.git/config"), "[core]");
    home.writeFile(QStringLiteral("site/.hidden"), "h");
    // A worktree's .git is a file: also left out.
    home.writeFile(QStringLiteral("worktree/.git"), "gitdir: elsewhere\n");
    home.writeFile(QStringLiteral("worktree/index.html"), "x");

    const Bundle site = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("site")));
    // Only a child named exactly ".git" at the top is dropped. ".github", ".gitignore" and
    // "sub/.git" stay.
    EXPECT_EQ(childNames(rootNode(site)), QStringList({".github", ".gitignore", ".hidden", "sub"}));
    EXPECT_EQ(fileHash(site, QStringLiteral("sub/.git/config")), BundleBuilder::blake3("[core]"));
    // The four files are .github/workflow.yml, .gitignore, .hidden and sub/.git/config.
    EXPECT_EQ(site.fileCount, 4);

    const Bundle worktree = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("worktree")));
    EXPECT_EQ(childNames(rootNode(worktree)), QStringList({"index.html"}));
}

TEST(Bundle, FoldersOf256ChildrenAreIndefiniteMaps) {
    TempHome home;
    // Zero-padding the names to three digits makes name order match number order. "big" gets 256
    // files and "small" gets 255.
    for (int i = 0; i < 256; ++i) {
        home.writeFile(QStringLiteral("big/f%1").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
        if (i < 255) {
            home.writeFile(QStringLiteral("small/f%1").arg(i, 3, 10, QLatin1Char('0')),
                           QByteArray::number(i));
        }
    }
    const Bundle small = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("small")));
    const Bundle big = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("big")));
    // The two headers differ at the 255/256 boundary. The small root keeps a counted map, while
    // the big one opens an indefinite map whose closing byte is checked next.
    EXPECT_EQ(small.bytes.left(4).toHex(), "a101b8ff");
    EXPECT_EQ(big.bytes.left(3).toHex(), "a101bf");
    EXPECT_EQ(quint8(big.bytes.back()), 0xff);
    EXPECT_EQ(rootNode(small).size(), 255);
    EXPECT_EQ(rootNode(big).size(), 256);
    EXPECT_EQ(childNames(rootNode(big)).first(), QStringLiteral("f000"));
    EXPECT_EQ(childNames(rootNode(big)).last(), QStringLiteral("f255"));
    EXPECT_NE(small.hash, big.hash);
}

TEST(Bundle, LinksAreFollowedLoopsAndDanglingLinksSkipped) {
    TempHome home;
    const QString outsideFile = home.writeFile(QStringLiteral("outside/data.bin"), "outside data");
    home.writeFile(QStringLiteral("outside/dir/inner.txt"), "inner");
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const QString site = QDir(home.path()).filePath(QStringLiteral("site"));
    ASSERT_TRUE(QFile::link(outsideFile, site + QStringLiteral("/linked.bin")));
    ASSERT_TRUE(QFile::link(QDir(home.path()).filePath(QStringLiteral("outside/dir")),
                            site + QStringLiteral("/linkdir")));
    // "loop" points back at the folder itself and "dangling" points at a path that does not exist.
    // Neither one appears among the children.
    ASSERT_TRUE(QFile::link(site, site + QStringLiteral("/loop")));
    ASSERT_TRUE(QFile::link(site + QStringLiteral("/nowhere"), site + QStringLiteral("/dangling")));

    const Bundle bundle = createBundleBlocking(site);
    // Followed links are listed under their own names, with the contents of their targets.
    EXPECT_EQ(childNames(rootNode(bundle)), QStringList({"index.html", "linkdir", "linked.bin"}));
    EXPECT_EQ(fileHash(bundle, QStringLiteral("linked.bin")), BundleBuilder::blake3("outside data"));
    EXPECT_EQ(fileHash(bundle, QStringLiteral("linkdir/inner.txt")), BundleBuilder::blake3("inner"));
}

TEST(Bundle, LargeAndManyFilesHashAsAWhole) {
    TempHome home;
    // Files larger than the read buffer, of odd sizes, and many small ones spread over the threads.
    QByteArray big(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = char((i * 31 + i / 977) & 0xff);
    }
    home.writeFile(QStringLiteral("site/big.bin"), big);
    home.writeFile(QStringLiteral("site/exactly-one-mib.bin"), big.left(1024 * 1024));
    home.writeFile(QStringLiteral("site/empty"), QByteArray());
    for (int i = 0; i < 200; ++i) {
        // File i holds i * 13 bytes starting at offset i * 101, so file 0 is empty.
        home.writeFile(QStringLiteral("site/many/%1.txt").arg(i), big.mid(i * 101, i * 13));
    }
    const Bundle bundle = createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("site")));
    // 203 is big.bin, exactly-one-mib.bin, empty and the 200 small files.
    EXPECT_EQ(bundle.fileCount, 203);
    EXPECT_EQ(fileHash(bundle, QStringLiteral("big.bin")), BundleBuilder::blake3(big));
    EXPECT_EQ(fileHash(bundle, QStringLiteral("exactly-one-mib.bin")),
              BundleBuilder::blake3(big.left(1024 * 1024)));
    EXPECT_EQ(fileHash(bundle, QStringLiteral("empty")).toHex(),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    // Samples files 0, 37, 74, 111, 148 and 185.
    for (int i = 0; i < 200; i += 37) {
        EXPECT_EQ(fileHash(bundle, QStringLiteral("many/%1.txt").arg(i)),
                  BundleBuilder::blake3(big.mid(i * 101, i * 13)));
    }
    // The small files add 13 * (0 + … + 199) = 13 * 19900 = 258700 bytes. The empty file adds
    // nothing.
    qint64 expectedTotal = big.size() + 1024 * 1024;
    for (int i = 0; i < 200; ++i) {
        expectedTotal += i * 13;
    }
    EXPECT_EQ(bundle.totalBytes, expectedTotal);
}

TEST(Bundle, MissingFolderFails) {
    TempHome home;
    // A folder that does not exist throws rather than giving an empty bundle.
    EXPECT_THROW((void)createBundleBlocking(QDir(home.path()).filePath(QStringLiteral("absent"))),
                 FileSystemException);
}

TEST(Bundle, CreateBundleRunsOffTheEventLoop) {
    TempHome home;
    home.writeFile(QStringLiteral("site/a.txt"), "a");
    home.writeFile(QStringLiteral("site/b/c.txt"), "c");
    const QString site = QDir(home.path()).filePath(QStringLiteral("site"));
    QCoro::Task<Bundle> task = BundleBuilder::createBundle(site);
    // Done on the calling thread, the task would already hold its result here.
    EXPECT_FALSE(task.isReady());
    const Bundle bundle = QCoro::waitFor(task);
    EXPECT_EQ(bundle.bytes, createBundleBlocking(site).bytes);

    // awaitFailure returns the error text with the exception's type name in front.
    const QString error = awaitFailure(BundleBuilder::createBundle(site + QStringLiteral("/absent")));
    EXPECT_TRUE(error.startsWith(QStringLiteral("FileSystemException: "))) << error.toStdString();
}

TEST(Bundle, StreamPartReadsInPiecesAndChecksTheContentAgain) {
    TempHome home;
    // Larger than one read, so the check spans pieces.
    QByteArray original = QByteArray("0123456789abcdef").repeated(160 * 1024);
    const QString path = home.writeFile(QStringLiteral("site/page.bin"), original);
    const QString site = QDir(home.path()).filePath(QStringLiteral("site"));
    const Bundle bundle = createBundleBlocking(site);
    const QString text = BundleBuilder::hashText(BundleBuilder::blake3(original));
    ASSERT_TRUE(bundle.parts.contains(text));
    const BundleBuilder::PartSource source = bundle.parts.value(text);
    QByteArray streamed;
    qsizetype largestPiece = 0;
    BundleBuilder::streamPart(text, source, [&](const char* data, qsizetype size) {
        streamed.append(data, size);
        largestPiece = std::max(largestPiece, size);
    });
    EXPECT_EQ(streamed, original);
    EXPECT_LE(largestPiece, 1024 * 1024);

    const QString changed = QStringLiteral("Exception: File changed since the bundle was made: ") + path;
    QByteArray lastByteChanged = original;
    lastByteChanged.back() = 'X';
    // Each altered content must raise the same message. The same-size case shows that the check
    // looks at the bytes, not only at the length.
    const QList<std::pair<const char*, QByteArray>> changes = {
        {"the same size, the last byte changed", lastByteChanged},
        {"longer", original + "more"},
        {"shorter", original.left(100)},
        {"empty", QByteArray()},
    };
    const auto ignore = [](const char*, qsizetype) {};
    for (const auto& [name, content] : changes) {
        SCOPED_TRACE(name);
        home.writeFile(QStringLiteral("site/page.bin"), content);
        EXPECT_EQ(thrownText([&] { BundleBuilder::streamPart(text, source, ignore); }), changed);
    }
    // Once the file is gone, the failure is a FileSystemException instead of the changed-content
    // message.
    QFile::remove(path);
    EXPECT_THROW(BundleBuilder::streamPart(text, source, ignore), FileSystemException);
}

TEST(Bundle, LinksLeadingOutOfTheFolderAreFollowedAndListed) {
    TempHome home;
    const QString outsideFile = home.writeFile(QStringLiteral("elsewhere/video.bin"), "outside bytes");
    home.writeFile(QStringLiteral("elsewhere/shared/a.css"), "a {}");
    home.writeFile(QStringLiteral("site/index.html"), "<h1>x</h1>");
    const QString site = QDir(home.path()).filePath(QStringLiteral("site"));
    ASSERT_TRUE(QFile::link(outsideFile, site + QStringLiteral("/media.bin")));
    ASSERT_TRUE(
        QFile::link(home.path() + QStringLiteral("/elsewhere/shared"), site + QStringLiteral("/css")));
    // A link that stays inside is not worth a word.
    ASSERT_TRUE(QFile::link(site + QStringLiteral("/index.html"), site + QStringLiteral("/home.html")));

    const Bundle bundle = createBundleBlocking(site);
    // The four files are index.html, home.html, media.bin and css/a.css.
    EXPECT_EQ(bundle.fileCount, 4);
    EXPECT_TRUE(bundle.parts.contains(BundleBuilder::hashText(BundleBuilder::blake3("outside bytes"))));
    // home.html points inside the folder, so only css and media.bin are recorded.
    ASSERT_EQ(bundle.outsideLinks.size(), 2);
    // In listing order: children sorted by name.
    EXPECT_EQ(bundle.outsideLinks[0].path, QStringLiteral("css"));
    // The target is recorded as the canonical path of what the link resolves to.
    EXPECT_EQ(bundle.outsideLinks[0].target,
              QFileInfo(home.path() + QStringLiteral("/elsewhere/shared")).canonicalFilePath());
    EXPECT_EQ(bundle.outsideLinks[1].path, QStringLiteral("media.bin"));
    EXPECT_EQ(bundle.outsideLinks[1].target, QFileInfo(outsideFile).canonicalFilePath());
}
