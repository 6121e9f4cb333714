// The envelope requests: cancellation, time limit, answer reading, and what goes on the wire.

#include "launch_test_support.h"
#include "net/network_utils.h"

#include <QCborArray>
#include <QCborValue>

namespace {

// A fixed 32-byte value sent as the bundle hash in every request here; the envelope test checks
// that field 6 on the wire carries exactly these bytes.
const QByteArray someHash(32, '\x11');

// Builds the address of one operation as origin + "/api/0/" + operation, e.g. "…/api/0/suggest".
// The fake server keys setBehaviour and requestCount on that same path, so the two forms must
// agree.
QString url(const FakeHostingService& server, const char* operation) {
    return server.origin() + QStringLiteral("/api/0/") + QLatin1String(operation);
}

// Compresses a hand-made CBOR payload the way answers travel, so that a raw-body case gets through
// decompression and fails in the CBOR reading it targets.
QByteArray gzippedCbor(const QByteArray& cbor) {
    return FakeHostingService::gzip(cbor);
}

} // namespace

TEST_F(LaunchTest, ARequestOfACancelledLaunchSendsNothing) {
    // Cancellation is recorded per launch key before any request exists, so "p:a" is cancelled and
    // "p:other" is not.
    service->cancelLaunch(QStringLiteral("p:a"));
    EXPECT_TRUE(service->isCancelled(QStringLiteral("p:a")));
    EXPECT_FALSE(service->isCancelled(QStringLiteral("p:other")));
    const QString error = awaitFailure(service->suggestBundle(QStringLiteral("p:a"), url(*server, "suggest"),
                                                              apiKey, siteDomain, someHash, std::nullopt));
    EXPECT_EQ(error, QStringLiteral("Exception: Launch cancelled"));
    // The cancelled request fails before anything is sent: the fake server has recorded no request
    // at all.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(LaunchTest, CancellingOneLaunchAbortsOnlyItsOwnRequest) {
    // A second server lets each launch's request be watched apart: the main server holds "p:a"
    // forever, and this one answers "p:b" after 600 ms.
    FakeHostingService other;
    // The second server must accept the same key, or its answer would be a rejection instead of
    // the 200 checked below.
    other.addApiKey(apiKey);
    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.neverAnswer = true});
    // The other launch's answer arrives after the cancellation, so both requests are outstanding at once.
    other.setBehaviour(QStringLiteral("/api/0/suggest"), {.delayMs = 600});

    Pending<SuggestResponse> cancelled(service->suggestBundle(QStringLiteral("p:a"), url(*server, "suggest"),
                                                              apiKey, siteDomain, someHash, std::nullopt));
    Pending<SuggestResponse> carriesOn(service->suggestBundle(QStringLiteral("p:b"), url(other, "suggest"),
                                                              apiKey, siteDomain, someHash, std::nullopt));
    // Both requests must have reached their servers before the cancel, so that it stops a request
    // in flight and not the check made before sending.
    ASSERT_TRUE(waitUntil(
        [&]() { return server->heldRequestCount() == 1 && other.requestCount("/api/0/suggest") == 1; }));
    // The one held connection is the cancelled request's, and it must be closed once the cancel is
    // noticed.
    ASSERT_EQ(server->openHeldConnections(), 1);

    QElapsedTimer clock;
    clock.start();
    service->cancelLaunch(QStringLiteral("p:a"));
    try {
        cancelled.get();
        ADD_FAILURE() << "the cancelled request succeeded";
    } catch (const VornError& error) {
        EXPECT_EQ(error.displayText(), QStringLiteral("Exception: Launch cancelled"));
    }
    // Noticed by the 100 ms watcher, long before the request's own limit.
    EXPECT_LT(clock.elapsed(), 1000);
    // Checked right after the cancelled request has failed: the other launch's delayed answer is
    // still outstanding, so the cancel neither waited for it nor ended it.
    EXPECT_FALSE(carriesOn.done());
    // Its connection was closed; the other launch's request goes on and completes.
    EXPECT_TRUE(waitUntil([&]() { return server->openHeldConnections() == 0; }));
    const SuggestResponse answer = carriesOn.get();
    // The default answer of the fake server is status 200 with no bundle present.
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_FALSE(answer.bundlePresent);

    // Requests of another launch still work on the same client afterwards.
    server->clearBehaviours();
    const SuggestResponse later = runTask(service->suggestBundle(
        QStringLiteral("p:c"), url(*server, "suggest"), apiKey, siteDomain, someHash, std::nullopt));
    EXPECT_EQ(later.statusCode, 200);
}

TEST_F(LaunchTest, ARequestWithoutAnswerTimesOutAndIsAbandoned) {
    // Pins the default limit and the message format: secondsText turns 30 s into "30", and later
    // 300 ms into "0.3".
    EXPECT_EQ(service->limits().request, std::chrono::seconds(30));
    EXPECT_EQ(QStringLiteral("Request timed out after ") +
                  NetworkUtils::secondsText(service->limits().request) + QStringLiteral(" seconds"),
              QStringLiteral("Request timed out after 30 seconds"));

    // A 300 ms limit makes the never-answering finalize fail quickly with "0.3 seconds" in its
    // text.
    service->setLimits({.request = std::chrono::milliseconds(300)});
    server->setBehaviour(QStringLiteral("/api/0/finalize"), {.neverAnswer = true});
    const QString error = awaitFailure(service->finalizeLaunch(
        QStringLiteral("p:a"), url(*server, "finalize"), apiKey, siteDomain, someHash, std::nullopt));
    EXPECT_EQ(error, QStringLiteral("TimeoutException: Request timed out after 0.3 seconds"));
    // After the timeout the client must also close the held connection, not just report the error.
    EXPECT_TRUE(waitUntil([&]() { return server->openHeldConnections() == 0; }));
}

TEST_F(LaunchTest, AnswersThatAreNotOneCborMapFailTheRequest) {
    struct Case {
        const char* name;
        FakeHostingService::Behaviour behaviour;
        QString exact; // the whole display text, when the protocol fixes it
    };
    // A map whose key 1 holds the integer 1, used by the case that needs a non-boolean where a
    // boolean field is read.
    QCborMap notBoolean;
    notBoolean.insert(1, 1);
    // Status failures and the count of top-level CBOR values have fixed texts. For the other
    // bodies only the fact of failing is checked.
    const QList<Case> cases = {
        {"status 500", {.status = 500}, QStringLiteral("Exception: Request failed: 500")},
        {"status 404", {.status = 404}, QStringLiteral("Exception: Request failed: 404")},
        {"two items",
         {.rawBody = gzippedCbor(QByteArray::fromHex("a0a0"))},
         QStringLiteral("Exception: Expected at most one CBOR value.")},
        {"no item",
         {.rawBody = gzippedCbor(QByteArray())},
         QStringLiteral("Exception: Expected at least one CBOR value.")},
        {"an array", {.rawBody = gzippedCbor(QByteArray::fromHex("80"))}, {}},
        {"not gzip", {.rawBody = QByteArray::fromHex("a0")}, {}},
        {"a boolean field holding 1", {.rawBody = gzippedCbor(QCborValue(notBoolean).toCbor())}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setBehaviour(QStringLiteral("/api/0/finalize"), c.behaviour);
        const QString error = awaitFailure(service->finalizeLaunch(
            QStringLiteral("p:a"), url(*server, "finalize"), apiKey, siteDomain, someHash, std::nullopt));
        // An empty exact text means the protocol does not fix the wording. The error must differ
        // from "(no error)" and must not be the status failure, so it came from reading the body.
        if (!c.exact.isEmpty()) {
            EXPECT_EQ(error, c.exact);
        } else {
            EXPECT_NE(error, QStringLiteral("(no error)"));
            EXPECT_FALSE(error.contains(QLatin1String("Request failed")));
        }
    }
}

TEST_F(LaunchTest, AnswerFieldsAreReadByTheirRules) {
    // 32 bytes whose lowercase hex form is exactly what missingParts must hold after decoding.
    const QByteArray hash =
        QByteArray::fromHex("00ff10203040506070808090a0b0c0d0e0f0aabbccddeeff0011223344556677");
    QCborMap answer;
    answer.insert(5, true);
    // Field 6 mixes a byte string and a text string; only the byte string is kept, converted to
    // lowercase hex.
    answer.insert(6, QCborArray{hash, QStringLiteral("not a hash")});
    // Field 2 holds a string, an integer and an empty string; only "quota low" ends up in errors.
    answer.insert(2, QCborArray{QStringLiteral("quota low"), 7, QString()});
    answer.insert(3, QCborArray{QStringLiteral("w1"), QStringLiteral("w2")});
    // Field 4 is a string where an array is read, and infos comes out empty without failing the
    // request.
    answer.insert(4, QStringLiteral("not an array"));
    // An unknown key is ignored instead of failing the answer.
    answer.insert(99, QStringLiteral("ignored"));
    server->setBehaviour(QStringLiteral("/api/0/suggest"),
                         {.rawBody = gzippedCbor(QCborValue(answer).toCbor())});

    const SuggestResponse response = runTask(service->suggestBundle(
        QStringLiteral("p:a"), url(*server, "suggest"), apiKey, siteDomain, someHash, std::nullopt));
    EXPECT_TRUE(response.bundlePresent);
    EXPECT_EQ(
        response.missingParts,
        QStringList{QStringLiteral("00ff10203040506070808090a0b0c0d0e0f0aabbccddeeff0011223344556677")});
    EXPECT_EQ(response.errors, QStringList{QStringLiteral("quota low")});
    EXPECT_EQ(response.warnings, (QStringList{QStringLiteral("w1"), QStringLiteral("w2")}));
    EXPECT_TRUE(response.infos.isEmpty());
}

TEST_F(LaunchTest, EnvelopesCarryFieldsInOrderAndATeamOnlyWhenGiven) {
    // An absent team and an empty team both give keys 5, 6, 1; only a non-empty team adds key 2,
    // and it comes last.
    const QList<std::pair<std::optional<QString>, QList<qint64>>> cases = {
        {std::nullopt, {5, 6, 1}},
        {QString(), {5, 6, 1}},
        {QStringLiteral("team-1"), {5, 6, 1, 2}},
    };
    for (const auto& [team, order] : cases) {
        runTask(service->suggestBundle(QStringLiteral("p:a"), url(*server, "suggest"), apiKey, siteDomain,
                                       someHash, team));
        // Requests pile up across iterations, so last() is the one this iteration just sent.
        const FakeHostingService::Request request = server->requests().last();
        // keyOrder is the order in which the keys were encoded on the wire, so the order of
        // insertion in the envelope matters.
        EXPECT_EQ(request.keyOrder, order);
        EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/cbor+gzip"));
        EXPECT_EQ(request.header("Accept"), QByteArrayLiteral("application/cbor+gzip"));
        EXPECT_EQ(request.envelope.value(1).toString(), apiKey);
        EXPECT_EQ(request.envelope.value(5).toString(), siteDomain);
        EXPECT_EQ(request.envelope.value(6).toByteArray(), someHash);
    }
    // violations lists what the fake server found wrong in any request; on failure it is printed
    // one complaint per line.
    EXPECT_TRUE(server->violations().isEmpty()) << server->violations().join(QLatin1Char('\n')).toStdString();
}

TEST(LaunchChunks, PartsAreChunkedLargestFirstUpToTenMebibytes) {
    constexpr qint64 mib = 1024 * 1024;
    struct Case {
        const char* name;
        QList<qint64> sizes; // of parts "p0", "p1", ...
        QList<QStringList> chunks;
    };
    const QList<Case> cases = {
        {"6, 5 and 4 MiB", {4 * mib, 6 * mib, 5 * mib}, {{"p1"}, {"p2", "p0"}}},
        {"10 MiB and 1 byte", {1, 10 * mib}, {{"p1"}, {"p0"}}},
        {"two halves", {5 * mib, 5 * mib}, {{"p0", "p1"}}},
        {"one part over the limit", {11 * mib, 1, 2}, {{"p0"}, {"p2", "p1"}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleBuilder::PartsTable parts;
        QStringList missing;
        for (qsizetype i = 0; i < c.sizes.size(); ++i) {
            // Parts are named by index, so the expected chunks can name them regardless of their
            // sizes.
            const QString hash = QStringLiteral("p%1").arg(i);
            parts.insert(hash, BundleBuilder::PartSource{QStringLiteral("/nowhere"), c.sizes[i]});
            missing.append(hash);
        }
        EXPECT_EQ(LaunchService::planChunks(missing, parts), c.chunks);
    }
    try {
        (void)LaunchService::planChunks({QStringLiteral("abc")}, {});
        ADD_FAILURE() << "a hash without content was accepted";
    } catch (const VornError& error) {
        EXPECT_EQ(error.displayText(),
                  QStringLiteral(
                      "Exception: Missing content for hash: abc. This indicates a bug in bundle creation."));
    }
}
