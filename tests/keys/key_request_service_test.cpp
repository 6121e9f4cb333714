// KeyRequestService against the fake service: the request envelope, the poll held open until approval, the
// failures and which of them are retried, and cancellation.

#include "keys_test_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QSysInfo>

namespace {

struct Approval {
    QString url;
    QString requestId;
    int calls = 0;
};

// The key, or the display text of the error the exchange ended with.
QString outcomeOf(Pending<QString>& key) {
    try {
        return key.get();
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    }
}

KeyRequestService::ApprovalCallback recordInto(const std::shared_ptr<Approval>& approval) {
    return [approval](const QString& url, const QString& requestId) {
        approval->url = url;
        approval->requestId = requestId;
        ++approval->calls;
    };
}

} // namespace

TEST_F(KeyRequestTest, ApprovalDeliversTheKeyToThePollHeldOpen) {
    const auto approval = std::make_shared<Approval>();
    Pending<QString> key(keyRequests->requestAndAwaitKey(recordInto(approval), server->service()));
    ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
    EXPECT_FALSE(key.done());
    EXPECT_EQ(approval->calls, 1);
    EXPECT_EQ(approval->url, server->approvalUrl(QStringLiteral("req-1")));
    EXPECT_EQ(approval->requestId, "req-1");

    server->approveKeyRequest(QStringLiteral("req-1"), QStringLiteral("key-from-browser"));
    EXPECT_EQ(key.get(), "key-from-browser");
    EXPECT_EQ(server->keyPollCount(), 1);

    // The request is {1: client name} and nothing else; the poll carried the secret ("&", "=", "+", " ", "%"
    // and "/" in it) percent-encoded, or the service would have answered 401 or noted a violation.
    const QList<FakeHostingService::Request> requests =
        server->requests(QStringLiteral("/api/0/request-key"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].keyOrder, QList<qint64>{1});
    EXPECT_EQ(requests[0].envelope.value(1).toString(), "Master Vorn on " + QSysInfo::machineHostName());
    EXPECT_EQ(server->violations(), QStringList());
}

TEST_F(KeyRequestTest, AServiceAddressWithHttpKeepsItsScheme) {
    FakeHostingService plain(FakeHostingService::Tls::none);
    const auto approval = std::make_shared<Approval>();
    Pending<QString> key(
        keyRequests->requestAndAwaitKey(recordInto(approval), QStringLiteral("http://") + plain.service()));
    ASSERT_TRUE(waitUntil([&]() { return plain.openKeyPolls() == 1; }));
    plain.approveKeyRequest(plain.lastKeyRequestId(), QStringLiteral("plain-key"));
    EXPECT_EQ(key.get(), "plain-key");
}

TEST_F(KeyRequestTest, FailedRequestsNameTheReasonInsideFailedToRequestKey) {
    struct Case {
        const char* name;
        FakeHostingService::Behaviour behaviour;
        FakeHostingService::KeyRequestAnswer answer;
        QString expected;
    };
    QCborMap wrongType;
    wrongType.insert(1, true);
    wrongType.insert(5, 42);
    // Past the 4 MiB answer limit on the wire, and small on the wire but past it once decompressed.
    QCborMap inflating;
    inflating.insert(1, true);
    inflating.insert(5, QString(5 * 1024 * 1024, QLatin1Char('a')));
    const QList<Case> cases = {
        {"status 500",
         {.status = 500},
         {},
         "Exception: Failed to request key: Exception: Request failed: 500"},
        {"refused",
         {.errors = {"Unknown client", "", "Try again later"}},
         {},
         "Exception: Failed to request key: Exception: Request failed: Unknown client, Try again later"},
        {"empty secret",
         {},
         {.secret = QString()},
         "Exception: Failed to request key: Exception: Invalid response: missing required fields"},
        {"key 5 not a text",
         {.rawBody = FakeHostingService::gzip(QCborValue(wrongType).toCbor())},
         {},
         "Exception: Failed to request key: Expected a text under key 5 of the answer"},
        {"answer too large",
         {.rawBody = QByteArray(5 * 1024 * 1024, 'x')},
         {},
         "Exception: Failed to request key: Exception: Answer too large: more than 4 MiB"},
        {"answer too large once decompressed",
         {.rawBody = FakeHostingService::gzip(QCborValue(inflating).toCbor())},
         {},
         "Exception: Failed to request key: Exception: Answer too large: more than 4 MiB once decompressed"},
        {"no answer in time",
         {.delayMs = 5000},
         {},
         "Exception: Failed to request key: TimeoutException: No answer within 0.5 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A short limit only where the answer must miss it; the others have time for a slow machine.
        setLimits(c.behaviour.delayMs > 0 ? 500ms : 20s, 20s, 20ms);
        server->setBehaviour(QStringLiteral("/api/0/request-key"), c.behaviour);
        server->setKeyRequestAnswer(c.answer);
        const auto approval = std::make_shared<Approval>();
        EXPECT_EQ(awaitFailure(keyRequests->requestAndAwaitKey(recordInto(approval), server->service())),
                  c.expected);
        EXPECT_EQ(approval->calls, 0);
        EXPECT_EQ(server->keyPollCount(), 0);
    }
}

TEST_F(KeyRequestTest, OnlyTheTwoTimeOutsArePolledAgain) {
    struct Case {
        const char* name;
        QList<int> statuses; // answered to the polls in order, then polls wait for approval
        int pollDelayMs;
        bool approve;
        std::chrono::milliseconds pollLimit;
        int attempts;
        QString expected; // the key, or the failure's display text
        int polls;
    };
    const QList<int> always408(30, 408);
    const QList<Case> cases = {
        {"404", {404}, 0, true, 10s, 30, "Exception: Key request not found or expired", 1},
        {"401", {401}, 0, true, 10s, 30, "Exception: Invalid secret", 1},
        {"500", {500}, 0, true, 10s, 30, "Exception: Failed to get key: 500", 1},
        {"408 twice, then the key", {408, 408}, 0, true, 10s, 30, "the-key", 3},
        {"408 every time", always408, 0, false, 10s, 30, "Exception: Request timeout - please try again", 30},
        // Every answer comes after the poll's time limit, so every attempt times out; then the poll time-out
        // is reported. (Fewer attempts here: each one waits for the whole limit.)
        {"answers too slow",
         {},
         5000,
         true,
         1s,
         4,
         "Exception: Poll timeout - user may not have approved yet",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<FakeHostingService>();
        server->setKeyPollStatuses(c.statuses);
        server->setKeyPollDelay(c.pollDelayMs);
        keyRequests->setLimits(
            {.request = 20s, .poll = c.pollLimit, .retryDelay = 20ms, .pollAttempts = c.attempts});
        const auto approval = std::make_shared<Approval>();
        Pending<QString> key(keyRequests->requestAndAwaitKey(recordInto(approval), server->service()));
        ASSERT_TRUE(waitUntil([&]() { return approval->calls == 1; }));
        if (c.approve) {
            server->approveKeyRequest(server->lastKeyRequestId(), QStringLiteral("the-key"));
        }
        EXPECT_EQ(outcomeOf(key), c.expected);
        EXPECT_EQ(server->keyPollCount(), c.polls);
    }
}

TEST_F(KeyRequestTest, RetriedPollsWaitBetweenAttempts) {
    server->setKeyPollStatuses({408, 408, 408});
    setLimits(20s, 20s, 150ms);
    const auto approval = std::make_shared<Approval>();
    Pending<QString> key(keyRequests->requestAndAwaitKey(recordInto(approval), server->service()));
    ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
    server->approveKeyRequest(server->lastKeyRequestId(), QStringLiteral("k"));
    EXPECT_EQ(key.get(), "k");
    const QList<qint64> times = server->keyPollTimes();
    ASSERT_EQ(times.size(), 4);
    for (qsizetype i = 1; i < times.size(); ++i) {
        // Timers may fire a little early; a missing pause would give a gap of a few milliseconds.
        EXPECT_GE(times[i] - times[i - 1], 130) << "between polls " << i << " and " << i + 1;
    }
}

TEST_F(KeyRequestTest, APollAnswerPastTheLimitFailsAndIsNotPolledAgain) {
    const auto approval = std::make_shared<Approval>();
    Pending<QString> key(keyRequests->requestAndAwaitKey(recordInto(approval), server->service()));
    ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
    server->approveKeyRequest(server->lastKeyRequestId(), QString(5 * 1024 * 1024, QLatin1Char('k')));
    EXPECT_EQ(outcomeOf(key), "Exception: Answer too large: more than 4 MiB");
    EXPECT_EQ(server->keyPollCount(), 1);
}

TEST_F(KeyRequestTest, CancelAbortsThePollInFlightOrThePauseAtOnce) {
    struct Case {
        const char* name;
        QList<int> statuses;
        std::function<void(KeyRequestService&)> stop;
    };
    const QList<Case> cases = {
        {"cancel while the poll is open", {}, [](KeyRequestService& s) { s.cancelRequest(); }},
        {"cancel while waiting to poll again", {408}, [](KeyRequestService& s) { s.cancelRequest(); }},
        {"dispose while the poll is open", {}, [](KeyRequestService& s) { s.dispose(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<FakeHostingService>();
        server->setKeyPollStatuses(c.statuses);
        keyRequests = std::make_unique<KeyRequestService>();
        // Long enough that only an abort ends the exchange within the wait below.
        keyRequests->setLimits({.request = 20s, .poll = 60s, .retryDelay = 60s, .pollAttempts = 30});
        const auto approval = std::make_shared<Approval>();
        Pending<QString> key(keyRequests->requestAndAwaitKey(recordInto(approval), server->service()));
        ASSERT_TRUE(waitUntil([&]() { return server->keyPollCount() == 1; }));
        if (c.statuses.isEmpty()) {
            ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
        } else {
            (void)waitUntil([]() { return false; }, 500); // the 408 arrives and the pause begins
        }
        c.stop(*keyRequests);
        ASSERT_TRUE(waitUntil([&]() { return key.done(); }, 5000));
        EXPECT_EQ(outcomeOf(key), "Exception: Request cancelled");
        EXPECT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 0; }, 5000));
        EXPECT_EQ(server->keyPollCount(), 1);
    }
}
