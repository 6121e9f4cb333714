/*
 * Exercises the Envelope wire format: gzip and gunzip of bodies, the CBOR request from
 * encodeRequest, and the readers that pull fields out of a decoded answer. Answers are built by
 * gzipping hand-written or Qt-encoded CBOR and passing it to decodeAnswer, so each reader test
 * also goes through the gunzip and single-map checks. Errors are compared by type and, where the
 * message matters, by the display text of the exception in flight.
 */
#include "protocol/envelope.h"
#include "utils/errors.h"

#include <QCborArray>
#include <QCborValue>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Runs `call` and returns the display text of what it threw, or "" when it did not throw.
template <typename F> QString thrownText(F call) {
    try {
        call();
    } catch (...) {
        return currentErrorDisplayText();
    }
    return {};
}

// Seed 42 gives the same bytes on every run, and random data barely compresses, the opposite of
// the repeated markup.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Wraps CBOR hex the way a server answer arrives, gzipped, and returns the map decodeAnswer
// extracts.
QCborMap answerOf(const char* cborHex) {
    return Envelope::decodeAnswer(Envelope::gzip(hex(cborHex)));
}

} // namespace

TEST(Gzip, RoundTripsAndWritesAStandardHeaderAtLevelSix) {
    const QByteArray repetitive = QByteArray("<p>hello</p>\n").repeated(100000);
    // Even empty and one-byte inputs must yield a full stream; 18 bytes is a gzip member's 10-byte
    // header plus its 8-byte trailer.
    for (const QByteArray& data : {QByteArray(), QByteArray("x"), repetitive, randomBytes(300000)}) {
        const QByteArray packed = Envelope::gzip(data);
        ASSERT_GE(packed.size(), 18);
        EXPECT_EQ(packed.left(4).toHex(), "1f8b0800"); // magic, deflate, no flags (no name, no extra)
        // The extra-flags byte says 2 for the slowest level and 4 for the fastest; level 6 leaves it 0.
        EXPECT_EQ(quint8(packed.at(8)), 0);
        EXPECT_EQ(Envelope::gunzip(packed), data);
    }
    // 1,300,000 bytes of one repeated line must shrink below 26,000, a fiftieth.
    EXPECT_LT(Envelope::gzip(repetitive).size(), repetitive.size() / 50);
}

TEST(Gzip, RejectsAnythingButExactlyOneStream) {
    const QByteArray packed = Envelope::gzip(QByteArray("some content").repeated(50));
    // Each case breaks the one-member rule: bytes after the member, a second member, a short
    // trailer or body, nothing at all, or no gzip header. Each must raise FormatException.
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {packed + "x", "trailing byte"},
        {packed + packed, "two streams"},
        {packed.left(packed.size() - 4), "truncated trailer"},
        {packed.left(12), "truncated data"},
        {QByteArray(), "empty"},
        {QByteArray("plain text, not gzip"), "not gzip"},
    };
    for (const auto& [body, label] : cases) {
        EXPECT_THROW((void)Envelope::gunzip(body), FormatException) << label;
    }
    // zlib's own reason is carried.
    EXPECT_EQ(thrownText([] { (void)Envelope::gunzip("plain text, not gzip"); }),
              QStringLiteral("FormatException: Invalid gzip data: incorrect header check"));
    QByteArray corrupted = packed;
    // Flipping a CRC byte leaves inflation intact, so zlib fails at the final check and reports a
    // data check rather than a header check.
    corrupted[corrupted.size() - 6] = char(corrupted.at(corrupted.size() - 6) ^ 0x55); // inside the CRC
    EXPECT_EQ(thrownText([&] { (void)Envelope::gunzip(corrupted); }),
              QStringLiteral("FormatException: Invalid gzip data: incorrect data check"));
}

TEST(Envelope, RequestCarriesFieldsThenApiKeyThenTeam) {
    const QByteArray hash(32, '\xab');
    const QByteArray fields = "05"
                              "6b" +
                              QByteArray("example.com").toHex() +
                              "06"
                              "5820" +
                              hash.toHex();
    struct Case {
        std::optional<QString> team;
        QByteArray expectedHex;
    };
    // The map head counts three entries without a team and four with one. A nullopt team and an
    // empty QString both leave key 2 out, and key 1 follows the caller's fields in every case.
    const std::vector<Case> cases = {
        {QStringLiteral("t1"), "a4" + fields +
                                   "01"
                                   "63" +
                                   QByteArray("key").toHex() +
                                   "02"
                                   "62" +
                                   QByteArray("t1").toHex()},
        {std::nullopt, "a3" + fields +
                           "01"
                           "63" +
                           QByteArray("key").toHex()},
        {QString(), "a3" + fields +
                        "01"
                        "63" +
                        QByteArray("key").toHex()},
    };
    for (const Case& testCase : cases) {
        // Entries go in as 5 then 6 and must reach the body in that order, ahead of the API key.
        CborItem::Map request;
        request.emplace_back(5, QStringLiteral("example.com"));
        request.emplace_back(6, hash);
        const QByteArray body =
            Envelope::encodeRequest(std::move(request), QStringLiteral("key"), testCase.team);
        EXPECT_EQ(Envelope::gunzip(body).toHex(), testCase.expectedHex)
            << testCase.team.value_or("none").toStdString();
    }
    // The API key is sent even when empty.
    EXPECT_EQ(Envelope::gunzip(Envelope::encodeRequest({}, QString(), std::nullopt)).toHex(), "a10160");
}

TEST(Envelope, AnswerMustBeExactlyOneMap) {
    struct Case {
        QByteArray cbor;
        QString displayText;
    };
    // Empty input holds no value; two maps, or a map plus a stray byte, hold too many; an array or
    // a bare true is one value but not a map. Each gives its own Exception text.
    const std::vector<Case> cases = {
        {QByteArray(), QStringLiteral("Exception: Expected at least one CBOR value.")},
        {hex("a0a0"), QStringLiteral("Exception: Expected at most one CBOR value.")},
        {hex("a0ff"), QStringLiteral("Exception: Expected at most one CBOR value.")},
        {hex("8101"), QStringLiteral("Exception: Expected a CBOR map as the answer")},
        {hex("f5"), QStringLiteral("Exception: Expected a CBOR map as the answer")},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(thrownText([&] { (void)Envelope::decodeAnswer(Envelope::gzip(testCase.cbor)); }),
                  testCase.displayText)
            << testCase.cbor.toHex().toStdString();
    }
    // Malformed CBOR (a map announcing one entry that never comes) fails with the decoder's text.
    EXPECT_THROW((void)Envelope::decodeAnswer(Envelope::gzip(hex("a1"))), FormatException);
    // CBOR that was never gzipped is refused with FormatException, the type gunzip throws.
    EXPECT_THROW((void)Envelope::decodeAnswer(hex("a0")), FormatException); // not gzipped

    const QCborMap answer = answerOf("a201f505426869");
    EXPECT_EQ(answer.size(), 2);
    EXPECT_TRUE(answer.value(1).toBool());
}

TEST(Envelope, BooleanFields) {
    const QCborMap answer = answerOf("a401f505f40601"
                                     "07f6");
    // readBool gives false for a missing key but throws TypeError for any present value that is
    // not a boolean, so absence and a wrong type stay distinct.
    EXPECT_TRUE(Envelope::readBool(answer, 1));
    EXPECT_FALSE(Envelope::readBool(answer, 5));
    EXPECT_FALSE(Envelope::readBool(answer, 9));                  // absent
    EXPECT_THROW((void)Envelope::readBool(answer, 6), TypeError); // the integer 1
    EXPECT_THROW((void)Envelope::readBool(answer, 7), TypeError); // null
}

TEST(Envelope, MessageListsKeepNonEmptyTexts) {
    // 2: ["bad", 1, "", "worse"], 3: "not an array", 4: []
    const QCborMap answer = answerOf("a3"
                                     "02846362616401606577"
                                     "6f727365"
                                     "036161"
                                     "0480");
    // Only non-empty text items are kept, in order. A non-array, an empty array or a missing key
    // yields an empty list rather than an error.
    EXPECT_EQ(Envelope::parseCborStringList(answer, 2), QStringList({"bad", "worse"}));
    EXPECT_TRUE(Envelope::parseCborStringList(answer, 3).isEmpty());
    EXPECT_TRUE(Envelope::parseCborStringList(answer, 4).isEmpty());
    EXPECT_TRUE(Envelope::parseCborStringList(answer, 8).isEmpty());
    // Key 2 holding a text, an integer and an empty text: one error.
    EXPECT_EQ(Envelope::parseCborStringList(answerOf("a102836178"
                                                     "0160"),
                                            2),
              QStringList({"x"}));
}

TEST(Envelope, HashListAndBytes) {
    const QByteArray hash = hex("00ff10abcdef0123456789abcdef0123456789abcdef0123456789abcdef0a0b0c");
    QCborMap map;
    // Qt encodes this map rather than CborItem, so the readers are checked against an independent
    // encoder. Key 6 holds mixed items and key 5 the raw hash.
    map.insert(6, QCborArray{hash, QStringLiteral("text"), 7, QByteArray("\x01\xA0", 2)});
    map.insert(5, hash);
    const QCborMap answer = Envelope::decodeAnswer(Envelope::gzip(QCborValue(map).toCbor()));
    // Byte-string items of key 6 become lower-case hex in order, and the text and the integer are
    // skipped. The two-byte item shows that a byte string of any length is kept.
    const QStringList hashes = Envelope::parseCborHashList(answer);
    ASSERT_EQ(hashes.size(), 2);
    EXPECT_EQ(hashes[0],
              QStringLiteral("00ff10abcdef0123456789abcdef0123456789abcdef0123456789abcdef0a0b0c"));
    EXPECT_EQ(hashes[1], QStringLiteral("01a0"));
    EXPECT_EQ(Envelope::parseCborBytes(answer), hash);

    const QCborMap wrongTypes = answerOf("a2"
                                         "0561"
                                         "78"
                                         "0601");
    // Both keys hold the wrong type, so each reader returns empty instead of throwing, as it does
    // for an empty map.
    EXPECT_TRUE(Envelope::parseCborHashList(wrongTypes).isEmpty());
    EXPECT_TRUE(Envelope::parseCborBytes(wrongTypes).isEmpty());
    EXPECT_TRUE(Envelope::parseCborBytes(QCborMap()).isEmpty());
}
