#include "utils/circular_buffer.h"
#include "utils/utf8_stream_decoder.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

QString contentAfter(const QStringList& appends, int maxLines = 10000) {
    CircularBuffer buffer(maxLines);
    for (const QString& text : appends) {
        buffer.append(text);
    }
    return buffer.content();
}

} // namespace

TEST(CircularBuffer, SplitsEveryAppendIntoLines) {
    struct Case {
        QStringList appends;
        QString content;
    };
    const QList<Case> cases{
        {{}, ""},
        {{""}, ""},
        {{"\n"}, "\n"},
        {{"a\n", "b\n"}, "a\n\nb\n"},
        {{"ab", "cd"}, "ab\ncd"},
        {{"a\r\nb"}, "a\r\nb"},
        {{"x", "", "y"}, "x\ny"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contentAfter(c.appends), c.content) << c.appends.join(QLatin1Char('|')).toStdString();
    }
}

TEST(CircularBuffer, KeepsTheNewestLinesAcrossManyWraps) {
    CircularBuffer buffer(3);
    for (int i = 0; i < 10; ++i) {
        buffer.append(QString::number(i));
        ASSERT_LE(buffer.lineCount(), 3);
    }
    EXPECT_EQ(buffer.content(), "7\n8\n9");
    // One append longer than the capacity keeps only its own last pieces.
    buffer.append(QStringLiteral("a\nb\nc\nd\ne"));
    EXPECT_EQ(buffer.content(), "c\nd\ne");
    buffer.append(QStringLiteral("f\ng"));
    EXPECT_EQ(buffer.content(), "e\nf\ng");
    EXPECT_EQ(buffer.line(0), "e");
}

TEST(CircularBuffer, CapacityOfTenThousand) {
    CircularBuffer buffer(10000);
    QStringList pieces;
    for (int i = 0; i < 10005; ++i) {
        pieces.append(QString::number(i));
    }
    buffer.append(pieces.join(QLatin1Char('\n')));
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.line(0), "5");
    EXPECT_EQ(buffer.line(9999), "10004");

    buffer.append(QStringLiteral("last"));
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.line(0), "6");
    EXPECT_TRUE(buffer.content().endsWith(QStringLiteral("10004\nlast")));

    buffer.clear();
    EXPECT_EQ(buffer.content(), "");
    EXPECT_EQ(buffer.maxLines(), 10000);
    buffer.append(QStringLiteral("again"));
    EXPECT_EQ(buffer.content(), "again");
}

TEST(Utf8StreamDecoder, DeliversASplitCharacterWhole) {
    const QByteArray text = QStringLiteral("a€b😀c").toUtf8();
    // Every way of cutting the bytes in two gives the same text, and no half character shows.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        Utf8StreamDecoder decoder;
        const QString first = decoder.decode(text.left(cut));
        const QString second = decoder.decode(text.mid(cut));
        EXPECT_EQ(first + second, QStringLiteral("a€b😀c")) << cut;
        EXPECT_FALSE(first.contains(QChar(0xFFFD)));
        EXPECT_FALSE(decoder.hasPending());
    }
    // Byte by byte.
    Utf8StreamDecoder decoder;
    QString joined;
    for (char byte : text) {
        joined += decoder.decode(QByteArray(1, byte));
    }
    EXPECT_EQ(joined, QStringLiteral("a€b😀c"));
}

TEST(Utf8StreamDecoder, DropsInvalidBytes) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const QList<Case> cases{
        {QByteArray("a\xff"
                    "b"),
         "ab"},
        {QByteArray("a\x80\x80"
                    "b"),
         "ab"},
        {QByteArray("\xc0\xaf"
                    "x"),
         "x"}, // overlong "/"
        {QByteArray("\xed\xa0\x80"
                    "y"),
         "y"}, // a surrogate
        {QByteArray("\xf4\x90\x80\x80"
                    "z"),
         "z"}, // above U+10FFFF
        {QByteArray("\xe2\x82"
                    "q"),
         "q"},                                              // a character cut short by an ASCII byte
        {QByteArray("ok \xef\xbf\xbd"), "ok \xef\xbf\xbd"}, // a real replacement character stays
    };
    for (const Case& c : cases) {
        Utf8StreamDecoder decoder;
        EXPECT_EQ(decoder.decode(c.bytes), c.text) << c.bytes.toHex().toStdString();
    }
    // A character cut short across pieces is dropped once the next piece shows it broken.
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode(QByteArray("a\xe2\x82")), "a");
    EXPECT_EQ(decoder.decode(QByteArray("b")), "b");
}
