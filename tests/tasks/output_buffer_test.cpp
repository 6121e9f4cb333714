#include "utils/circular_buffer.h"
#include "utils/utf8_stream_decoder.h"

#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

struct BufferCase {
    const char* name;
    QStringList appends;
    QString content;
    int lines;
    int maxLines = 10000;
};

// What a buffer of `maxLines` lines holds once `printed` went in: the text as printed, cut to its last lines.
QString lastLinesOf(const QString& printed, int maxLines) {
    return printed.split(QLatin1Char('\n'))
        .mid(std::max<qsizetype>(0, printed.count(QLatin1Char('\n')) + 1 - maxLines))
        .join(QLatin1Char('\n'));
}

} // namespace

TEST(CircularBuffer, ShowsOutputAsPrinted) {
    QStringList tenThousandAndFive;
    for (int i = 0; i < 10005; ++i) {
        tenThousandAndFive.append(QString::number(i));
    }
    const QList<BufferCase> cases{
        {"new buffer", {}, "", 0},
        {"empty text", {""}, "", 0},
        {"a lone line feed", {"\n"}, "\n", 2},
        {"lines in two chunks", {"a\n", "b\n"}, "a\nb\n", 3},
        {"a line cut in two", {"ab", "cd"}, "abcd", 1},
        {"a chunk of only a line feed", {"a", "\n", "b"}, "a\nb", 2},
        {"an empty line between", {"a\n", "\n", "b"}, "a\n\nb", 3},
        {"carriage return is a character", {"a\r\nb"}, "a\r\nb", 2},
        {"an escape sequence cut in two", {"\x1b[3", "1mred"}, "\x1b[31mred", 1},
        {"capacity drops the oldest and the last line goes on", {"1\n2\n3\n", "4"}, "2\n3\n4", 3, 3},
        {"10005 lines in one append",
         {tenThousandAndFive.join(QLatin1Char('\n'))},
         tenThousandAndFive.mid(5).join(QLatin1Char('\n')),
         10000},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        CircularBuffer buffer(c.maxLines);
        for (const QString& text : c.appends) {
            buffer.append(text);
        }
        EXPECT_EQ(buffer.content(), c.content);
        EXPECT_EQ(buffer.lineCount(), c.lines);
    }
}

TEST(CircularBuffer, HoldsTenThousandLinesAndClears) {
    CircularBuffer buffer(10000);
    for (int i = 0; i < 10000; ++i) {
        buffer.append(QString::number(i) + QLatin1Char('\n'));
    }
    // 10000 printed lines and the empty one the last line feed opened: the first is gone.
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.line(0), "1");
    buffer.append(QStringLiteral("last"));
    EXPECT_EQ(buffer.lineCount(), 10000);
    EXPECT_EQ(buffer.line(0), "1");
    EXPECT_EQ(buffer.line(9999), "last");
    buffer.append(QStringLiteral("\nmore"));
    EXPECT_EQ(buffer.line(0), "2");
    EXPECT_TRUE(buffer.content().endsWith(QStringLiteral("9999\nlast\nmore")));

    const quint64 generation = buffer.generation();
    buffer.clear();
    EXPECT_EQ(buffer.content(), "");
    EXPECT_EQ(buffer.lineCount(), 0);
    EXPECT_EQ(buffer.maxLines(), 10000);
    EXPECT_NE(buffer.generation(), generation);
    buffer.append(QStringLiteral("again"));
    EXPECT_EQ(buffer.content(), "again");
}

TEST(CircularBuffer, WrapsALineThatNeverEnds) {
    CircularBuffer buffer(10000);
    const qsizetype limit = CircularBuffer::maxLineLength;
    buffer.append(QString(limit - 1, QLatin1Char('a')));
    buffer.append(QStringLiteral("bcd"));
    ASSERT_EQ(buffer.lineCount(), 2);
    EXPECT_EQ(buffer.line(0), QString(limit - 1, QLatin1Char('a')) + QLatin1Char('b'));
    EXPECT_EQ(buffer.line(1), "cd");
    buffer.append(QString(2 * limit + 1, QLatin1Char('x')));
    EXPECT_EQ(buffer.lineCount(), 4);
    EXPECT_EQ(buffer.line(3), "xxx");
    // Positions count the breaks the buffer added, so a reader still gets exactly the text it shows.
    EXPECT_EQ(buffer.endPosition() - buffer.startPosition(), buffer.content().size());
}

// A full buffer puts each new line in the storage of the one it drops: lines of every length, around the ring
// many times, keep the content exact, and a line a reader holds stays as the reader got it.
TEST(CircularBuffer, ReusingTheDroppedLinesKeepsEveryLineExact) {
    CircularBuffer buffer(3);
    QString printed;
    QString held;
    QString heldAsPrinted;
    for (int i = 0; i < 60; ++i) {
        // Short and long lines in turn, and once a line far longer than the rest.
        const qsizetype length = i == 20 ? 60000 : (i * 37) % 300;
        const QString line = QString(length, QChar(u'a' + i % 26)) + QString::number(i) + QLatin1Char('\n');
        buffer.append(line);
        printed += line;
        if (i == 30) {
            held = buffer.line(0);
            heldAsPrinted = held;
        }
    }
    EXPECT_EQ(buffer.content(), lastLinesOf(printed, 3));
    EXPECT_EQ(buffer.endPosition() - buffer.startPosition(), buffer.content().size());
    EXPECT_EQ(held, heldAsPrinted);
}

TEST(CircularBuffer, AReaderGetsExactlyWhatIsNewOrLearnsItFellBehind) {
    // Chunks of every shape into a small buffer, read after each append, checked against the whole text.
    const QStringList chunks{"a", "b\n", "\n", "cd\ne", "", "f\ng\nh\ni\n", "j", "\n\n\n\n\n", "k\nl"};
    CircularBuffer buffer(4);
    QString printed;
    qint64 read = 0;
    int freshReads = 0;
    int fellBehind = 0;
    for (const QString& chunk : chunks) {
        SCOPED_TRACE(chunk.toStdString());
        buffer.append(chunk);
        printed += chunk;
        EXPECT_EQ(buffer.content(), lastLinesOf(printed, 4));
        EXPECT_EQ(buffer.endPosition(), printed.size());
        EXPECT_EQ(buffer.startPosition(), printed.size() - buffer.content().size());
        const std::optional<QString> fresh = buffer.textFrom(read);
        if (read >= buffer.startPosition()) {
            ASSERT_TRUE(fresh.has_value());
            EXPECT_EQ(*fresh, printed.mid(read));
            ++freshReads;
        } else {
            // Lines this reader never read were dropped: it must start again from content().
            EXPECT_FALSE(fresh.has_value());
            ++fellBehind;
        }
        read = buffer.endPosition();
    }
    EXPECT_GT(freshReads, 0);
    EXPECT_GT(fellBehind, 0);
    // Any stretch of what is kept.
    for (qint64 from = buffer.startPosition(); from <= buffer.endPosition(); ++from) {
        for (qint64 to = from; to <= buffer.endPosition(); ++to) {
            EXPECT_EQ(buffer.text(from, to), printed.mid(from, to - from)) << from << ".." << to;
        }
    }
    EXPECT_FALSE(buffer.text(buffer.startPosition() - 1, buffer.endPosition()).has_value());
    // A reader that skipped far ahead also reads nothing.
    EXPECT_FALSE(buffer.textFrom(buffer.endPosition() + 1).has_value());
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
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        Utf8StreamDecoder decoder;
        EXPECT_EQ(decoder.decode(c.bytes), c.text);
    }
    // A character cut short across pieces is dropped once the next piece shows it broken.
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode(QByteArray("a\xe2\x82")), "a");
    EXPECT_EQ(decoder.decode(QByteArray("b")), "b");
}
