// Answers a hostile or broken service could send: bodies and decompressed sizes past their limits, and
// answers so large that decoding them takes long. None exhausts memory or freezes the window.

#include "launch_test_support.h"
#include "protocol/envelope.h"
#include "support/event_loop_checker.h"

#include <QCborArray>
#include <QCborValue>
#include <zlib.h>

namespace {

const QByteArray someHash(32, '\x11');

QString url(const FakeHostingService& server, const char* operation) {
    return server.origin() + QStringLiteral("/api/0/") + QLatin1String(operation);
}

// gzip of `prefix` followed by `zeros` zero bytes, made without holding the zeros in memory. Run-length
// deflate makes hundreds of MiB of zeros quickly, about a thousand times smaller.
QByteArray gzipWithZeros(const QByteArray& prefix, qint64 zeros) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_RLE);
    QByteArray out;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    const QByteArray block(1 << 20, '\0');
    const auto feed = [&](const char* data, qint64 size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = uInt(size);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(prefix.constData(), prefix.size(), Z_NO_FLUSH);
    for (qint64 left = zeros; left > 0; left -= block.size()) {
        feed(block.constData(), std::min<qint64>(left, block.size()), Z_NO_FLUSH);
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// The kernel's record of this process's resident memory: "VmRSS" now, "VmHWM" the peak.
qint64 residentMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong() / 1024;
        }
    }
    return -1;
}

// Starts the kernel's peak count afresh (Linux 4.0 and later).
bool resetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

TEST_F(LaunchTest, AnswersPastTheirLimitsFailNamingTheLimit) {
    struct Case {
        const char* name;
        QString path;
        FakeHostingService::Behaviour behaviour;
        QString error;
    };
    // {6: [2,000,000 zeros]} in an indefinite array.
    const QByteArray itemsCbor =
        QByteArray::fromHex("a1069f") + QByteArray(int(Envelope::maxAnswerItems), '\0') + "\xff";
    const QList<Case> cases = {
        {"a body over the limit",
         QStringLiteral("/api/0/finalize"),
         {.rawBody = randomBytes(256 * 1024)},
         QStringLiteral("Exception: Answer too large: more than 64 KiB")},
        {"an answer that decompresses past the limit",
         QStringLiteral("/api/0/finalize"),
         {.rawBody = gzipWithZeros(QByteArray::fromHex("a1065a00100000"), 1024 * 1024)},
         QStringLiteral("Exception: Answer too large: more than 64 KiB once decompressed")},
        {"a team list over its limit",
         QStringLiteral("/api/0/teams"),
         {.rawBody = randomBytes(256 * 1024)},
         QStringLiteral("Exception: Answer too large: more than 16 KiB")},
    };
    service->setLimits({.answerBytes = 64 * 1024, .documentBytes = 16 * 1024});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearBehaviours();
        server->setBehaviour(c.path, c.behaviour);
        const QString error =
            c.path.endsWith(QLatin1String("teams"))
                ? awaitFailure(service->listTeams(server->origin(), apiKey))
                : awaitFailure(service->finalizeLaunch(QStringLiteral("p:a"), url(*server, "finalize"),
                                                       apiKey, siteDomain, someHash, std::nullopt));
        EXPECT_EQ(error, c.error);
    }

    // A discovery document past its limit fails discovery.
    server->setDiscoveryDocument(QByteArray(20 * 1024, ' ') + server->defaultDiscoveryDocument());
    EXPECT_EQ(awaitFailure(service->discoverProtocol(server->service())),
              QStringLiteral(
                  "Exception: Protocol discovery failed: Exception: Answer too large: more than 16 KiB"));

    // At the default limits: millions of tiny items cost far more memory decoded than on the wire.
    service->setLimits({});
    server->setBehaviour(QStringLiteral("/api/0/finalize"), {.rawBody = FakeHostingService::gzip(itemsCbor)});
    EXPECT_EQ(awaitFailure(service->finalizeLaunch(QStringLiteral("p:a"), url(*server, "finalize"), apiKey,
                                                   siteDomain, someHash, std::nullopt)),
              QStringLiteral(
                  "Exception: Answer too large: more than 2000000 CBOR items or 100000 arrays and maps"));
}

TEST_F(LaunchTest, AnAnswerThatInflatesToHalfAGibibyteFailsWithMemoryStayingLow) {
    // One byte string of 512 MiB of zeros: about half a MiB on the wire.
    const QByteArray bomb = gzipWithZeros(QByteArray::fromHex("a1065a20000000"), qint64(1) << 29);
    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.rawBody = bomb});
    ASSERT_TRUE(resetPeakResident());
    const qint64 before = residentMiB("VmRSS:");
    const QString error = awaitFailure(service->suggestBundle(QStringLiteral("p:a"), url(*server, "suggest"),
                                                              apiKey, siteDomain, someHash, std::nullopt));
    EXPECT_EQ(error, QStringLiteral("Exception: Answer too large: more than 32 MiB once decompressed"));
    // Decompressing stopped at the limit: the peak grew by about the limit, not by the whole answer.
    EXPECT_LT(residentMiB("VmHWM:") - before, 160);
}

TEST_F(LaunchTest, DecodingALargeAnswerLeavesTheWindowResponsive) {
    // A suggestion naming 400,000 missing parts: about 14 MiB of CBOR, long to decode and read.
    const QByteArray hash =
        QByteArray::fromHex("00ff10203040506070808090a0b0c0d0e0f0aabbccddeeff0011223344556677");
    constexpr int count = 400000;
    // {5: true, 6: [count byte strings]}
    QByteArray cbor = QByteArray::fromHex("a205f506") + CborItem::head(4, count);
    const QByteArray item = QByteArray::fromHex("5820") + hash;
    cbor.reserve(cbor.size() + item.size() * count);
    for (int i = 0; i < count; ++i) {
        cbor += item;
    }
    const QByteArray body = FakeHostingService::gzip(cbor);

    // How long the same work blocks whatever thread does it.
    QElapsedTimer clock;
    clock.start();
    const QStringList decoded = Envelope::parseCborHashList(Envelope::decodeAnswer(body));
    const qint64 blockingMs = clock.elapsed();
    ASSERT_EQ(decoded.size(), count);
    if (blockingMs < 300) {
        GTEST_SKIP() << "the answer decodes in " << blockingMs << " ms here: too fast to tell a blocked window";
    }

    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.rawBody = body});
    EventLoopChecker checker;
    const SuggestResponse response = runTask(service->suggestBundle(
        QStringLiteral("p:a"), url(*server, "suggest"), apiKey, siteDomain, someHash, std::nullopt));
    EXPECT_TRUE(response.bundlePresent);
    EXPECT_EQ(response.missingParts.size(), count);
    EXPECT_EQ(response.missingParts.first(), QString::fromLatin1(hash.toHex()));
    // A window that waited for the decoding would miss its ticks for about the whole of it.
    EXPECT_LT(checker.longestGapMs(), blockingMs * 2 / 3);
}
