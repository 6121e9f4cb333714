// The bound on a whole answer: it starts once the request is sent and grows with the bytes received.

#include "net/network_utils.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(AnswerBound, StartsWhenTheRequestIsSentAndGrowsWithTheAnswer) {
    struct Case {
        const char* name;
        bool sent;
        qint64 received;
        qint64 earliestMs; // when the wait may end at the soonest
        qint64 latestMs;   // and at the latest; -1: not within two seconds
    };
    // A bound of 200 ms plus a second for every 1,000 bytes received.
    const QList<Case> cases = {
        {"nothing received", true, 0, 150, 1000},
        {"a thousand bytes received", true, 1000, 1100, 1900},
        {"the request not sent yet", false, 0, 2000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncUtils::Completer<NetworkUtils::WaitOutcome> outcome;
        NetworkUtils::ReadOptions options;
        options.idleLimit = 10s;
        options.answerLimit = 200ms;
        options.minAnswerRate = 1000;
        NetworkUtils::WaitLimits limits(outcome, options);
        QElapsedTimer clock;
        clock.start();
        limits.start();
        if (c.sent) {
            limits.requestSent();
        }
        limits.received(c.received);
        QTest::qWaitFor([&]() { return outcome.isCompleted(); }, 2000);
        const qint64 elapsed = clock.elapsed();
        if (c.latestMs < 0) {
            EXPECT_FALSE(outcome.isCompleted());
            continue;
        }
        ASSERT_TRUE(outcome.isCompleted());
        EXPECT_GE(elapsed, c.earliestMs);
        EXPECT_LE(elapsed, c.latestMs);
        EXPECT_EQ(limits.firedLimit(), 200ms);
        limits.stop();
    }
}
