// Reading an HTTP answer as its bytes arrive, however they are split.

#include "net/http_response_parser.h"

#include <gtest/gtest.h>

namespace {

using State = HttpResponseParser::State;

struct Parsed {
    State state;
    int status;
    QByteArray body;
    qsizetype bodyCapacity;
    QString error;
    bool reusable;
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), then ends the connection when asked.
Parsed parse(const QByteArray& bytes, qsizetype piece, bool close, qint64 maxBody = 1 << 20) {
    // The limit applies to the body only; the default, 1 << 20, is 1,048,576 bytes.
    HttpResponseParser parser(maxBody);
    // A piece of 0 means the whole input in one feed. For 10 bytes in pieces of 3, the loop feeds
    // at offsets 0, 3, 6 and 9, and mid clips the last piece to 1 byte. The max keeps the step at
    // 1 or more.
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        parser.feed(bytes.mid(at, step));
    }
    if (close) {
        // Only end() can finish an answer that has no length and no chunking, and only end() can
        // turn a cut-short answer into a failure.
        parser.end();
    }
    // Capacity is recorded so that the limit test can check allocated memory as well as the byte
    // count.
    return {parser.state(),           parser.status(), parser.body(),
            parser.body().capacity(), parser.error(),  parser.reusable()};
}

} // namespace

// Each case is fed whole and in pieces of 1, 3 and 7 bytes, so the cuts fall inside CRLFs, header
// names and chunk-size lines. The final state, status and body must be the same for every split.
TEST(HttpResponseParser, ReadsEveryFramingWhateverTheSplit) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool close; // the server closes the connection after these bytes
        State state;
        int status;
        QByteArray body;
    };
    // Chunk sizes are hex: 5 plus A (10) gives the 15 bytes of "hello, world!!!". Bytes after a
    // Content-Length body are not taken into the body. 1xx answers are skipped before the real
    // status. An unfinished body stays in State::body until end() makes it fail, and the bytes
    // already read are kept.
    const QList<Case> cases = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", false, State::done,
         200, "hello"},
        {"chunked, with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world!!!\r\n0\r\nT: "
         "1\r\n\r\n",
         false, State::done, 200, "hello, world!!!"},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\nuntil close", true,
         State::done, 200, "until close"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, State::done,
         200, "ok"},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, State::done, 204, ""},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2, 2\r\n\r\nok",
         false, State::done, 200, "ok"},
        {"a few interim answers and a short trailer",
         QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3) +
             "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" +
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nA: 1\r\nB: 2\r\n\r\n",
         false, State::done, 200, "ok"},
        {"a status without its body yet", "HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\nab", false,
         State::body, 500, "ab"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, State::failed, 200, "abc"},
        {"a chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
         State::failed, 200, "ab"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, State::failed, 0, ""},
        {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::failed, 200, ""},
        {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::failed, 200, ""},
    };
    for (const Case& c : cases) {
        // The piece size 1 forces every boundary, even those between the CR and LF of a line
        // ending.
        for (const qsizetype piece : {0, 1, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Parsed parsed = parse(c.bytes, piece, c.close);
            EXPECT_EQ(parsed.state, c.state);
            EXPECT_EQ(parsed.status, c.status);
            EXPECT_EQ(parsed.body, c.body);
        }
    }
}

// The limit here is 1,000,000 bytes, fed in pieces of 4096. Two chunks of 0x80000 (524,288) bytes
// add up to 1,048,576, so the second size line alone is enough to refuse. A head that never ends,
// 20,000 lines of 6 bytes each, must fail instead of being held.
TEST(HttpResponseParser, NeverHoldsMoreThanItsLimits) {
    struct Case {
        const char* name;
        QByteArray bytes;
        State state;
    };
    const QList<Case> cases = {
        {"an announced length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 1000001\r\n\r\n",
         State::tooLarge},
        {"chunks adding up past the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray("80000\r\n") +
             QByteArray(0x80000, 'x') + "\r\n80000\r\n",
         State::tooLarge},
        {"a body to the end of the connection past the limit",
         "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1000001, 'x'), State::tooLarge},
        {"a head without end", "HTTP/1.1 200 OK\r\n" + QByteArray("X: y\r\n").repeated(20000), State::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The close flag is false even in the case that reads to the end of the connection, so the
        // refusal must come while bytes are still arriving.
        const Parsed parsed = parse(c.bytes, 4096, false, 1000000);
        EXPECT_EQ(parsed.state, c.state);
        EXPECT_LE(parsed.body.size(), 1000000);
        // Memory stays near the limit: the body's buffer never grew past it.
        EXPECT_LE(parsed.bodyCapacity, 1000000);
    }
}

// Each answer is fed whole and in 5-byte pieces; the error text must match exactly, and no body
// bytes may be kept even when some follow the head.
TEST(HttpResponseParser, RefusesMalformedAnswers) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString error;
    };
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Interim answers: 1000 times 25 bytes is 25,000, past 16,384. Trailer: 1000 lines of 19 bytes
    // is 19,000. A single trailer line of 20,000 bytes must also be refused before its end
    // arrives. Equal lengths are accepted, but 5 and 6 conflict.
    const QList<Case> cases = {
        {"two different lengths in two fields",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         QStringLiteral("Conflicting Content-Length values in the answer")},
        {"two different lengths in one field", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!",
         QStringLiteral("Conflicting Content-Length values in the answer")},
        {"a length beside chunked",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         QStringLiteral("Both Content-Length and Transfer-Encoding in the answer")},
        {"a switch to another protocol", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n",
         QStringLiteral("The service switched to another protocol (101)")},
        {"endless interim answers", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(1000),
         QStringLiteral("Interim answers past 16 KiB")},
        {"an endless trailer", chunkedHead + "0\r\n" + QByteArray("X-Pad: 0123456789\r\n").repeated(1000),
         QStringLiteral("A trailer past 16 KiB")},
        {"an endless trailer line", chunkedHead + "0\r\nX-Pad: " + QByteArray(20000, 'a'),
         QStringLiteral("A trailer past 16 KiB")},
        {"a folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n Content-Length: 2\r\n\r\nok",
         QStringLiteral("A malformed header field in the answer")},
        {"white space before a colon", "HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok",
         QStringLiteral("A malformed header field in the answer")},
        {"another protocol version", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
         QStringLiteral("Not an HTTP answer")},
    };
    for (const Case& c : cases) {
        for (const qsizetype piece : {0, 5}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Parsed parsed = parse(c.bytes, piece, false);
            EXPECT_EQ(parsed.state, State::failed);
            EXPECT_EQ(parsed.error, c.error);
            EXPECT_TRUE(parsed.body.isEmpty());
        }
    }
}

// A connection is reusable only when the answer is complete and framed by a length, by chunks or
// by having no body, on HTTP/1.1, and without a Close token. "keep-alive, Close" shows that the
// token is found inside a list whatever its case.
TEST(HttpResponseParser, KeepsTheConnectionOnlyForAnAnswerThatEndsByItself) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool close;
        bool reusable;
    };
    const QList<Case> cases = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, true},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, true},
        {"the service closes",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\nok", false, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false},
        {"to the end of the connection", "HTTP/1.1 200 OK\r\n\r\nok", true, false},
        {"not whole yet", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer is fed in one piece, and end() is called only for the case that reads until
        // close.
        EXPECT_EQ(parse(c.bytes, 0, c.close).reusable, c.reusable);
    }
}
