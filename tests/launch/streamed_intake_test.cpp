// The fake service reads a body of unknown length as it arrives, however it is cut: the chunked framing, the
// gzip stream and the CBOR heads may each be split anywhere and decode the same. A broken body is a recorded
// refusal with its reason, never a crash or a hang; the checks are those of a body read whole.

#include "launch_test_support.h"
#include "support/chunked_body_decoder.h"
#include "support/streamed_parts_reader.h"
#include "net/http_post.h"

#include <QCborArray>
#include <QCborValue>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The body in chunks of `chunkSize` bytes, with an extension on the first size line and a trailer field.
QByteArray chunked(const QByteArray& body, qsizetype chunkSize) {
    // Each piece gets its own size line in lowercase hexadecimal, and only the first size line
    // carries the extension. For example, 10 bytes in chunks of 4 give size lines "4;name=value",
    // "4" and "2". An empty body gives no data chunk at all.
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray piece = body.mid(at, chunkSize);
        out +=
            QByteArray::number(piece.size(), 16) + (at == 0 ? ";name=value" : "") + "\r\n" + piece + "\r\n";
    }
    // The zero-size last chunk, then one trailer field, then the empty line that ends the framing.
    // The decoder must skip the trailer.
    return out + "0\r\nX-Trailer: ignored\r\n\r\n";
}

// A CBOR head of the shortest form.
QByteArray cborHead(int major, quint64 argument) {
    // The major type goes in the top three bits of the first byte, and the low five bits hold the
    // argument or say how long it is.
    const auto type = static_cast<quint8>(major << 5);
    // An argument below 24 fits in the first byte itself. For example, major 3 with argument 5
    // gives the single byte 0x65.
    if (argument < 24) {
        return QByteArray(1, static_cast<char>(type | argument));
    }
    // The loop widens the argument through 1, 2, 4 and 8 bytes, moving the info from 24 to 27. For
    // example, 70000 needs 4 bytes because 70000 >> 16 is still 1, so a byte string of that length
    // gets info 26 (0x5A).
    int info = 24;
    int bytes = 1;
    while (bytes < 8 && (argument >> (8 * bytes)) != 0) {
        bytes *= 2;
        ++info;
    }
    QByteArray head(1, static_cast<char>(type | info));
    // The argument bytes are written most significant first, as CBOR requires.
    for (int i = bytes - 1; i >= 0; --i) {
        head.append(static_cast<char>((argument >> (8 * i)) & 0xFF));
    }
    return head;
}

// The length in the head is the count of UTF-8 bytes, not characters. For example, "key-ä" has 5
// characters but 6 bytes.
QByteArray cborText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return cborHead(3, static_cast<quint64>(utf8.size())) + utf8;
}

// An upload of parts as a client writes it: the fields in `keys` order, the part array of definite or
// indefinite length.
QByteArray partsEnvelope(const QList<qint64>& keys, const QList<QByteArray>& parts, bool indefinite,
                         const QHash<qint64, QString>& texts) {
    // The map's length is the number of keys. Each key is written as an unsigned integer ahead of
    // its value.
    QByteArray cbor = cborHead(5, static_cast<quint64>(keys.size()));
    for (const qint64 key : keys) {
        cbor += cborHead(0, static_cast<quint64>(key));
        // Every key other than 7 holds a text. A key missing from `texts` gets an empty text,
        // because QHash::value returns a default-constructed QString.
        if (key != 7) {
            cbor += cborText(texts.value(key));
            continue;
        }
        // 0x9F opens an array of indefinite length, which the 0xFF break below closes. Otherwise
        // the head states the count of parts.
        cbor += indefinite ? QByteArray(1, '\x9F') : cborHead(4, static_cast<quint64>(parts.size()));
        for (const QByteArray& part : parts) {
            // Each part is a definite byte string, so an empty part is the single head byte 0x40.
            cbor += cborHead(2, static_cast<quint64>(part.size())) + part;
        }
        if (indefinite) {
            cbor += '\xFF';
        }
    }
    return cbor;
}

// Feeds `framed` through the chunked decoder into a parts reader, in pieces whose sizes cycle through
// `pieces`. Returns the framing's problem, else the reader's.
QString readFramed(const QByteArray& framed, const QList<qsizetype>& pieces, StreamedPartsReader& reader) {
    // The decoder hands each run of decoded chunk data straight to the reader, so the reader sees
    // the body as it is unframed, never whole.
    ChunkedBodyDecoder framing([&reader](const char* data, qsizetype size) { reader.feed(data, size); });
    qsizetype at = 0;
    // Feeding stops at the end of the input, once the framing reports its end, or at the first
    // framing problem.
    for (qsizetype i = 0; at < framed.size() && !framing.ended() && framing.problem().isEmpty(); ++i) {
        // The piece sizes cycle, and the last piece is clipped to what remains. A size of max()
        // therefore feeds everything in one call.
        const qsizetype size = std::min(pieces[i % pieces.size()], framed.size() - at);
        // The offset moves by what the decoder says it consumed, so any bytes it did not take are
        // offered again at the start of the next piece.
        at += framing.feed(framed.constData() + at, size);
    }
    // A framing problem takes precedence, and the reader is not finished in that case.
    if (!framing.problem().isEmpty()) {
        return framing.problem();
    }
    // The reader is finished even when the framing never ended, so that a reader problem wins over
    // the generic framing message.
    const QString problem = reader.finish();
    return framing.ended() || !problem.isEmpty() ? problem : QStringLiteral("the framing never ended");
}

// A file that cannot be opened reads as empty.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(StreamedPartsReading, DecodesTheSameWhereverTheBodyIsCut) {
    // The non-ASCII text checks that text members are decoded as UTF-8.
    const QHash<qint64, QString> texts = {
        {5, QStringLiteral("site.example")}, {1, QStringLiteral("key-ä")}, {2, QStringLiteral("team-1")}};
    // The parts cover a 2-byte length head (40960), an empty string, a length that fits in the
    // head byte (3) and a 4-byte length head (70000).
    const QList<QByteArray> parts = {randomBytes(40 * 1024), QByteArray(), QByteArrayLiteral("abc"),
                                     QByteArray(70000, 'z')};
    struct Case {
        const char* name;
        int level;           // 0: stored blocks, so that CBOR heads reach the reader split as they are fed
        qsizetype chunkSize; // of the framing
        QList<qsizetype> pieces;
        bool indefinite;
    };
    const QList<Case> cases = {
        {"one byte at a time: every size line, gzip header and CBOR head split", 0, 4096, {1}, false},
        {"odd pieces across small chunks", 6, 5, {3, 7, 2}, true},
        {"inside the size line, then inside the gzip header", 6, 0x10000, {4, 6, 100000}, false},
        {"whole chunks of any size", 9, 1 << 20, {1 << 20}, true},
        {"the whole body at once", 1, 65536, {std::numeric_limits<qsizetype>::max()}, false},
    };
    // Each case gets a fresh envelope, reader and temporary folder, so no case sees another's
    // files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Key 7 is placed second, so the part array sits between text fields.
        const QByteArray envelope = partsEnvelope({5, 7, 1, 2}, parts, c.indefinite, texts);
        QTemporaryDir folder;
        StreamedPartsReader reader(folder.path());
        // An empty string means neither the framing nor the reader found a problem.
        ASSERT_EQ(
            readFramed(chunked(FakeHostingService::gzip(envelope, c.level), c.chunkSize), c.pieces, reader),
            QString());
        const StreamedParts& read = reader.parts();
        // The reader records keys in the order they arrived, not sorted.
        EXPECT_EQ(read.keyOrder, (QList<qint64>{5, 7, 1, 2}));
        EXPECT_EQ(read.texts, texts);
        ASSERT_EQ(read.received.size(), parts.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Each received entry pairs the part's BLAKE3 hex with the path of the file it was
            // written to. The entries follow the order of the array.
            EXPECT_EQ(read.received[i].first, FakeHostingService::blake3Hex(parts[i])) << i;
            EXPECT_EQ(fileBytes(read.received[i].second), parts[i]) << i;
        }
    }
}

TEST(StreamedPartsReading, ABrokenBodyIsAProblemWithItsReasonHoweverItIsCut) {
    const QHash<qint64, QString> texts = {{5, QStringLiteral("site.example")}, {1, QStringLiteral("key-1")}};
    // There is a single part of 20000 bytes in a definite array, so only the framing or the
    // compressed stream can break.
    const QByteArray envelope = partsEnvelope({5, 7, 1}, {randomBytes(20000)}, false, texts);
    const QByteArray good = FakeHostingService::gzip(envelope, 6);
    QByteArray badTrailer = good;
    // The gzip trailer ends with CRC32 then ISIZE, four bytes each, so this flips one bit of the
    // stored CRC32 and leaves the deflate data intact.
    badTrailer[badTrailer.size() - 8] = static_cast<char>(badTrailer[badTrailer.size() - 8] ^ 0x01);
    struct Case {
        const char* name;
        QByteArray framed;
        QString problem;
    };
    const QList<Case> cases = {
        {"a size that is not hexadecimal", "zz\r\n" + good,
         "a chunk size line is not a hexadecimal size: \"zz\""},
        {"chunk data past its size", "3\r\nabcd\r\n0\r\n\r\n", "a chunk's data runs past its size"},
        {"a line ended by LF alone", "3\nabc\r\n0\r\n\r\n",
         "a line of the chunked framing does not end in CRLF"},
        {"an endless size line", QByteArray(5000, '1'),
         "a line of the chunked framing is longer than 4096 bytes"},
        {"a body without its last chunk", chunked(good, 1000).chopped(7), "the framing never ended"},
        {"a body cut inside a part", chunked(good.left(good.size() / 2), 1000),
         "a part could not be read: the body ends inside the gzip stream"},
        {"bytes after the gzip stream", chunked(good + "x", 1000),
         "not exactly one CBOR item in one gzip stream"},
        {"a damaged gzip check value", chunked(badTrailer, 1000), "not one complete gzip stream (-3)"},
        {"a second CBOR item", chunked(FakeHostingService::gzip(envelope + QByteArray(1, '\0'), 6), 1000),
         "not exactly one CBOR item in one gzip stream"},
        {"a head cut by the end of the gzip stream",
         chunked(FakeHostingService::gzip(cborHead(5, 1) + cborHead(0, 5) + QByteArray(1, '\x78'), 6), 1000),
         "key 5 has no value: the gzip stream ended inside the CBOR item"},
        {"a reserved CBOR head",
         chunked(FakeHostingService::gzip(cborHead(5, 1) + cborHead(0, 5) + QByteArray(1, '\x1C'), 6), 1000),
         "key 5 has no value: malformed CBOR head 0x1c"},
        {"a text where a part belongs",
         chunked(FakeHostingService::gzip(
                     cborHead(5, 1) + cborHead(0, 7) + cborHead(4, 1) + cborText(QStringLiteral("x")), 6),
                 1000),
         "key 7 holds an item that is not a definite byte string"},
        {"a text that is not UTF-8",
         chunked(FakeHostingService::gzip(cborHead(5, 1) + cborHead(0, 5) + cborHead(3, 1) + "\xFF", 6),
                 1000),
         "key 5 holds an unreadable text: a text member that is not UTF-8"},
    };
    // Every case is read both byte by byte and in one piece, and must give the same reason either
    // way.
    for (const Case& c : cases) {
        for (const qsizetype piece : {qsizetype(1), std::numeric_limits<qsizetype>::max()}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ", at once"));
            QTemporaryDir folder;
            StreamedPartsReader reader(folder.path());
            EXPECT_EQ(readFramed(c.framed, {piece}, reader), c.problem);
        }
    }
}

namespace {

// The status stays 0 when no answer head could be parsed.
struct Exchange {
    int status = 0;
    QByteArray body;
    bool closed = false; // the service ended the connection after its answer
};

// Sends one request with a chunked body on a connection of its own, after "100 Continue", writing the
// framed body in pieces whose sizes cycle through `pieces`, each handed to the service before the next.
Exchange sendChunked(quint16 port, const QByteArray& framed, const QList<qsizetype>& pieces) {
    // The socket is connected to the test's local service.
    QSslSocket socket;
    // Never a blocking wait: the service answers on this thread's event loop.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // qWaitFor keeps the event loop running while waiting for the TLS handshake, for up to 10
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&socket]() { return socket.isEncrypted(); }, 10000))
        << socket.errorString().toStdString();
    // The head declares no Content-Length, so the service can learn the body's end only from the
    // chunked framing.
    socket.write(
        "POST /api/0/missing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/cbor+gzip\r\n"
        "Accept: application/cbor+gzip\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
    QByteArray received;
    // Every readyRead appends whatever is buffered. The same lambda is called once more after the
    // connection ends, to collect the rest.
    const auto take = [&socket, &received]() { received += socket.readAll(); };
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, take);
    // The body is sent only after the interim answer's head has ended.
    EXPECT_TRUE(QTest::qWaitFor([&received]() { return received.contains("\r\n\r\n"); }, 10000));
    EXPECT_TRUE(received.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) << received.left(200).toStdString();
    // The "100 Continue" head is dropped, so `received` then holds only the final answer.
    received.remove(0, received.indexOf("\r\n\r\n") + 4);
    qsizetype at = 0;
    // Writing stops once the service drops the connection, for example after it refuses a broken
    // framing line midway.
    for (qsizetype i = 0; at < framed.size() && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        const qsizetype size = std::min(pieces[i % pieces.size()], framed.size() - at);
        socket.write(framed.constData() + at, size);
        socket.flush();
        // The service runs on this thread, so it reads each piece only when events are processed
        // here.
        QCoreApplication::processEvents();
        at += size;
    }
    Exchange exchange;
    // The exchange counts as closed only if the socket disconnects within 30 seconds.
    exchange.closed =
        QTest::qWaitFor([&socket]() { return socket.state() == QAbstractSocket::UnconnectedState; }, 30000);
    take();
    const qsizetype end = received.indexOf("\r\n\r\n");
    // "HTTP/1.1 " is 9 characters, so the next three are the status code. For example, "HTTP/1.1
    // 400 Bad Request" gives 400.
    exchange.status = received.mid(9, 3).toInt();
    // The body is everything after the head, or empty when no complete head arrived.
    exchange.body = end < 0 ? QByteArray() : received.mid(end + 4);
    return exchange;
}

} // namespace

TEST_F(LaunchTest, AChunkedUploadOfPartsIsReadAsItArrivesWithTheChecksOfAWholeBody) {
    // A bundle that needs `part`, so that the service wants it.
    const QByteArray part = randomBytes(8 * 1024);
    QCborMap file;
    // The file entry holds the part's raw BLAKE3 digest as bytes, converted from its hex form.
    file.insert(2, QByteArray::fromHex(FakeHostingService::blake3Hex(part).toLatin1()));
    QCborMap root;
    root.insert(QStringLiteral("part.bin"), file);
    QCborMap bundle;
    bundle.insert(1, root);
    QCborMap upload;
    upload.insert(5, siteDomain);
    // The bundle travels as a CBOR byte string under key 6, not as a nested map.
    upload.insert(6, QCborValue(bundle).toCbor());
    upload.insert(1, apiKey);
    QObject connections;
    const HttpPost::Response bundled = runTask(
        HttpPost::request("POST", QUrl(server->origin() + QStringLiteral("/api/0/bundle")),
                          {{"Content-Type", "application/cbor+gzip"}, {"Accept", "application/cbor+gzip"}},
                          FakeHostingService::gzip(QCborValue(upload).toCbor()), {}, &connections));
    // After this bundle, the service wants `part` as missing.
    ASSERT_EQ(bundled.status, 200);

    const QHash<qint64, QString> texts = {{5, siteDomain}, {1, apiKey}};
    // The envelope is a well-formed upload of the wanted part, with keys in order.
    const QByteArray good = FakeHostingService::gzip(partsEnvelope({5, 7, 1}, {part}, false, texts), 6);
    const QByteArray stray = QByteArrayLiteral("stray bytes");
    struct Case {
        const char* name;
        QByteArray framed;
        int status;
        QString violation;   // the record's, empty when none
        QString answerError; // the answer's first error (key 2), when it is 200
        bool stored;
    };
    // The order of the cases matters: the part may be stored only by the last case, so every
    // earlier case expects it still absent.
    const QList<Case> cases = {
        {"a part no bundle needs",
         chunked(FakeHostingService::gzip(partsEnvelope({5, 7, 1}, {stray}, false, texts), 6), 100),
         200,
         {},
         QStringLiteral("Unexpected part ") + FakeHostingService::blake3Hex(stray),
         false},
        {"keys out of order",
         chunked(FakeHostingService::gzip(partsEnvelope({7, 5, 1}, {part}, false, texts), 6), 100),
         400,
         QStringLiteral("keys arrived as [7, 5, 1]"),
         {},
         false},
        {"an unknown key",
         chunked(FakeHostingService::gzip(partsEnvelope({5, 7, 1}, {part}, false,
                                                        {{5, siteDomain}, {1, QStringLiteral("stolen")}}),
                                          6),
                 100),
         401,
         {},
         {},
         false},
        {"broken framing",
         "3\nabc\r\n0\r\n\r\n",
         400,
         QStringLiteral("body: broken chunked framing: a line of the chunked framing does not end in CRLF"),
         {},
         false},
        {"cut at awkward points", chunked(good, 1000), 200, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = server->requests().size();
        // The piece sizes 1, 5, 13 and 4096 cycle, splitting size lines, gzip bytes and CBOR heads
        // at many offsets.
        const Exchange exchange = sendChunked(server->port(), c.framed, {1, 5, 13, 4096});
        EXPECT_TRUE(exchange.closed);
        EXPECT_EQ(exchange.status, c.status);
        // Each exchange, refused or not, adds exactly one record.
        ASSERT_EQ(server->requests().size(), before + 1);
        const FakeHostingService::Request& record = server->requests().last();
        EXPECT_EQ(record.path, QStringLiteral("/api/0/missing"));
        EXPECT_EQ(record.header("Transfer-Encoding"), QByteArrayLiteral("chunked"));
        EXPECT_EQ(record.violation, c.violation);
        // Only a 200 answer carries a gzip CBOR map. If it fails to decompress, the map is empty
        // and the error reads as empty.
        if (c.status == 200) {
            QString error;
            const QCborMap answer =
                QCborValue::fromCbor(FakeHostingService::gunzip(exchange.body, &error).value_or(QByteArray()))
                    .toMap();
            // The expected error is empty when the answer's key 2 has no first entry.
            EXPECT_EQ(answer.value(2).toArray().at(0).toString(), c.answerError);
        }
        EXPECT_EQ(server->hasPart(FakeHostingService::blake3Hex(part)), c.stored);
    }
    // The last body was recorded as it came, and its envelope decoded from it.
    const FakeHostingService::Request& last = server->requests().last();
    EXPECT_EQ(last.keyOrder, (QList<qint64>{5, 7, 1}));
    // The envelope keeps the part bytes exactly as they arrived in the chunked body.
    EXPECT_EQ(last.envelope.value(7).toArray().at(0).toByteArray(), part);
}
