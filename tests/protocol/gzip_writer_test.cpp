// The request bodies' gzip, compressed on all cores: what any gzip reader makes of it, and what it costs in
// ratio beside one single-threaded zlib stream.

#include "protocol/envelope.h"
#include "support/fake_hosting_service.h"
#include "support/seeded_bytes.h"

#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

constexpr qsizetype block = Envelope::GzipWriter::blockSize;

// Markup of words drawn from a small vocabulary: compresses about as well as a real site's pages.
QByteArray markup(qsizetype size, quint32 seed) {
    static const char* const words[] = {
        "the",   "site",  "page", "launch", "<div>", "</div>", "class=\"card\"",
        "<p>",   "</p>",  "vorn", "build",  "image", "href",   "index.html",
        "style", "color", "main", "menu",   "title", "footer", "\n"};
    QRandomGenerator generator(seed);
    QByteArray text;
    text.reserve(size + 32);
    while (text.size() < size) {
        text.append(words[generator.bounded(int(std::size(words)))]);
        text.append(' ');
    }
    text.resize(size);
    return text;
}

// Python's gzip module over the bytes, and its zlib reader checking that they are one member and nothing
// more. Fails the calling test when Python refuses them.
QByteArray inflatedByPython(const QByteArray& packed) {
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import gzip, sys, zlib\n"
                                              "data = sys.stdin.buffer.read()\n"
                                              "out = gzip.decompress(data)\n"
                                              "member = zlib.decompressobj(31)\n"
                                              "first = member.decompress(data)\n"
                                              "if not member.eof or member.unused_data or first != out:\n"
                                              "    sys.exit('not exactly one gzip member')\n"
                                              "sys.stdout.buffer.write(out)\n")});
    EXPECT_TRUE(python.waitForStarted(10000)) << "python3 is needed (scripts/setup installs it)";
    python.write(packed);
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput();
}

} // namespace

TEST(GzipWriter, AnyGzipReaderInflatesItToTheInput) {
    struct Case {
        const char* name;
        QByteArray data;
    };
    const QList<Case> cases = {
        {"empty", QByteArray()},
        {"one byte", QByteArray("x")},
        {"exactly one block", markup(block, 1)},
        {"one block and one byte", markup(block + 1, 2)},
        {"exactly three blocks", markup(3 * block, 3)},
        {"many blocks of markup", markup(3 * 1024 * 1024 + 5, 4)},
        {"incompressible", seededBytes(block * 5 / 2, 5)},
        {"markup, noise and a run of one byte",
         markup(300000, 6) + seededBytes(200000, 7) + QByteArray(400000, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray packed = Envelope::gzip(c.data);
        QString error;
        const std::optional<QByteArray> byZlib = FakeHostingService::gunzip(packed, &error);
        ASSERT_TRUE(byZlib) << error.toStdString();
        EXPECT_EQ(*byZlib, c.data);
        EXPECT_EQ(inflatedByPython(packed), c.data);
        EXPECT_EQ(Envelope::gunzip(packed, c.data.size()), c.data);
    }
}

TEST(GzipWriter, CompressesWithinOnePercentOfOneZlibStream) {
    // Each block starts with the last 32 KiB before it as its dictionary: without it, a 20 KiB pattern
    // repeated across 32 blocks would be written out whole again after every seam (about 13 times the
    // size), and markup would lose a few percent.
    const QList<std::pair<const char*, QByteArray>> cases = {
        {"markup", markup(8 * 1024 * 1024, 9)},
        {"incompressible", seededBytes(2 * 1024 * 1024, 10)},
        {"a 20 KiB pattern repeated across the seams", seededBytes(20 * 1024, 8).repeated(200)},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const double ours = double(Envelope::gzip(data).size());
        const double reference = double(FakeHostingService::gzip(data).size());
        EXPECT_LE(ours, reference * 1.01) << ours << " bytes against " << reference;
        EXPECT_GE(ours, reference * 0.99) << ours << " bytes against " << reference;
    }
}
