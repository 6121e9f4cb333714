// What the message bar shows of an error: the leading "Exception: " label goes, the name of a kind of
// exception stays whole.

#include "utils/errors.h"

#include <gtest/gtest.h>

TEST(ErrorText, OnlyAWholeExceptionLabelIsRemovedAndOnlyTheFirst) {
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("Exception: Request failed: 500"), QStringLiteral("Request failed: 500")},
        {QStringLiteral("TimeoutException: No answer within 30 seconds"),
         QStringLiteral("TimeoutException: No answer within 30 seconds")},
        {QStringLiteral("Failed to request key: Exception: Request failed: 404"),
         QStringLiteral("Failed to request key: Request failed: 404")},
        {QStringLiteral("Exception: Exception: twice"), QStringLiteral("Exception: twice")},
        {QStringLiteral("no label"), QStringLiteral("no label")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(withoutExceptionLabel(c.text), c.shown);
    }
}
