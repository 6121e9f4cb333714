#include "platform/termination_signals.h"

#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

// A request to end the process arrives as a Qt signal on the event loop instead of ending the process.
TEST(TerminationSignals, EachEndRequestArrivesOnTheEventLoopAndTheDefaultsComeBackAfterwards) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        TerminationSignals termination;
        QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(signalNumber);
            requested.clear();
            ASSERT_EQ(::kill(::getpid(), signalNumber), 0);
            // Nothing happens inside the handler: the signal is delivered once the event loop runs.
            EXPECT_EQ(requested.size(), 0);
            ASSERT_TRUE(requested.wait(5000));
            EXPECT_EQ(requested.takeFirst().at(0).toInt(), signalNumber);
        }
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
