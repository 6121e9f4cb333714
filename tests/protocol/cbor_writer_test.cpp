/*
 * Checks the bytes CborItem::encode produces against CBOR's rules for heads, lengths and
 * containers, and parses some of the output with Qt's own CBOR reader. Integers and string lengths
 * must use the shortest head. Maps keep insertion order. Containers switch to indefinite length at
 * 256 map entries or 512 array items. Nested items, appending through encodeInto, and the refusal
 * to use a scalar as a container are covered too.
 */
#include "protocol/cbor_writer.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Each entry maps an unsigned key to true. Keys from 24 up need one extension byte, which the size
// arithmetic in MapsOf256EntriesOrMoreAreIndefinite counts on.
CborItem mapOfSize(int count) {
    CborItem map = CborItem::map();
    // Keys written in descending order: a sorting writer would reverse them.
    for (int i = count - 1; i >= 0; --i) {
        map.insert(i, true);
    }
    return map;
}

// Each item is a one-byte byte string, two bytes encoded. char(i) wraps past 255, so item 300
// holds 44.
CborItem arrayOfSize(int count) {
    CborItem array = CborItem::array();
    for (int i = 0; i < count; ++i) {
        array.append(QByteArray(1, char(i)));
    }
    return array;
}

} // namespace

TEST(CborWriter, IntegersUseTheShortestHead) {
    // Each pair straddles a boundary: values up to 23 fit in the initial byte, and larger ones
    // take 1, 2, 4 or 8 following bytes. So 255 and 256, or 65535 and 65536, must get different
    // heads.
    const std::vector<std::pair<quint64, QByteArray>> cases = {
        {0, hex("00")},
        {23, hex("17")},
        {24, hex("1818")},
        {255, hex("18ff")},
        {256, hex("190100")},
        {65535, hex("19ffff")},
        {65536, hex("1a00010000")},
        {4294967295ULL, hex("1affffffff")},
        {4294967296ULL, hex("1b0000000100000000")},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(CborItem(value).encode().toHex(), expected.toHex()) << value;
    }
}

TEST(CborWriter, StringLengthsUseTheShortestHeadAndDefiniteLength) {
    // Only the head is compared here. 23 bytes still fit in the initial byte, 24 need a one-byte
    // length, and 256 a two-byte one followed by exactly 256 payload bytes.
    EXPECT_EQ(CborItem(QString(23, QLatin1Char('a'))).encode().left(1).toHex(), "77");
    EXPECT_EQ(CborItem(QString(24, QLatin1Char('a'))).encode().left(2).toHex(), "7818");
    EXPECT_EQ(CborItem(QByteArray(255, 'x')).encode().left(2).toHex(), "58ff");
    const QByteArray bytes256 = CborItem(QByteArray(256, 'x')).encode();
    EXPECT_EQ(bytes256.left(3).toHex(), "590100");
    EXPECT_EQ(bytes256.size(), 3 + 256);
    const QByteArray bytes65536 = CborItem(QByteArray(65536, 'x')).encode();
    EXPECT_EQ(bytes65536.left(5).toHex(), "5a00010000");
    // Texts are UTF-8: the length counts bytes, not characters.
    EXPECT_EQ(CborItem(QStringLiteral("é")).encode().toHex(), "62c3a9");
    EXPECT_EQ(CborItem("").encode().toHex(), "60");
}

TEST(CborWriter, SimpleValues) {
    EXPECT_EQ(CborItem(true).encode().toHex(), "f5");
    EXPECT_EQ(CborItem(false).encode().toHex(), "f4");
    EXPECT_THROW(CborItem(-1), std::invalid_argument);
}

TEST(CborWriter, MapEntriesKeepInsertionOrder) {
    CborItem map = CborItem::map();
    // insert returns the map so calls chain, and keys 5, 6, 1 must come out in that order, not
    // sorted.
    map.insert(5, "d").insert(6, QByteArray("\x01\x02", 2)).insert(1, "k");
    EXPECT_EQ(map.encode().toHex(), hex("a30561640642010201616b").toHex());
    ASSERT_TRUE(map.isMap());
    EXPECT_EQ(map.entries().size(), 3U);
}

TEST(CborWriter, MapsOf256EntriesOrMoreAreIndefinite) {
    const QByteArray definite = mapOfSize(255).encode();
    EXPECT_EQ(definite.left(2).toHex(), "b8ff");
    // With 255 entries: 255 × 3 = 765, minus 24 for the short keys, plus the two-byte head gives
    // 743.
    EXPECT_EQ(definite.size(), 2 + 255 * 3 - 24 /* keys below 24 take one byte */);
    EXPECT_EQ(quint8(definite.back()), 0xf5); // last value, no break byte

    const QByteArray indefinite = mapOfSize(256).encode();
    EXPECT_EQ(quint8(indefinite.front()), 0xbf);
    EXPECT_EQ(quint8(indefinite.back()), 0xff);
    EXPECT_EQ(indefinite.mid(1, 3).toHex(), "18fff5"); // first entry is 255: true, as inserted

    // Qt's reader must accept both forms and list the largest key first, so order survives either
    // encoding.
    for (const QByteArray& bytes : {definite, indefinite}) {
        QCborParserError error;
        const QCborValue decoded = QCborValue::fromCbor(bytes, &error);
        ASSERT_EQ(error.error, QCborError::NoError);
        const QCborMap map = decoded.toMap();
        ASSERT_EQ(map.size(), bytes == definite ? 255 : 256);
        EXPECT_EQ(map.keys().front().toInteger(), map.size() - 1);
        EXPECT_EQ(map.keys().back().toInteger(), 0);
    }
}

TEST(CborWriter, ArraysOf512ItemsOrMoreAreIndefinite) {
    const QByteArray definite = arrayOfSize(511).encode();
    EXPECT_EQ(definite.left(3).toHex(), "9901ff");
    // The head is three bytes because 511 needs a two-byte count; with two bytes per item that
    // gives 3 + 1022 = 1025.
    EXPECT_EQ(definite.size(), 3 + 511 * 2);

    const QByteArray indefinite = arrayOfSize(512).encode();
    EXPECT_EQ(quint8(indefinite.front()), 0x9f);
    EXPECT_EQ(quint8(indefinite.back()), 0xff);
    // One start byte, 1024 item bytes and one break byte give 1026.
    EXPECT_EQ(indefinite.size(), 1 + 512 * 2 + 1);

    const QCborArray decoded = QCborValue::fromCbor(indefinite).toArray();
    ASSERT_EQ(decoded.size(), 512);
    EXPECT_EQ(decoded.at(300).toByteArray(), QByteArray(1, char(300 % 256)));
}

TEST(CborWriter, NestedContainersAndEncodeIntoAppends) {
    CborItem inner = CborItem::map();
    inner.insert("a", CborItem::array({1, 2}));
    CborItem outer = CborItem::map();
    outer.insert(1, std::move(inner));
    QByteArray out("prefix");
    // encodeInto appends after the bytes already in out rather than replacing them.
    outer.encodeInto(out);
    EXPECT_EQ(out, QByteArray("prefix") + hex("a101a16161820102"));
    // A scalar refuses append and an array refuses insert, both with std::logic_error.
    EXPECT_THROW(CborItem(1).append(2), std::logic_error);
    EXPECT_THROW(CborItem::array().insert(1, 2), std::logic_error);
}
