// An HTTP answer as a service (or anything listening on its port) could send it, split anywhere. Reading it
// in pieces must give what reading it at once gives, and never more body than the limit.

#include "fuzz_support.h"
#include "net/http_response_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArray stream = fuzzInput(data + 1, size - 1);
    constexpr qint64 limit = 4096;

    HttpResponseParser whole(limit);
    whole.feed(stream);
    whole.end();
    HttpResponseParser pieces(limit);
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        pieces.feed(stream.mid(at, piece));
    }
    pieces.end();

    FUZZ_CHECK(whole.state() == pieces.state());
    FUZZ_CHECK(whole.status() == pieces.status());
    FUZZ_CHECK(whole.body() == pieces.body());
    FUZZ_CHECK(whole.body().size() <= limit);
    FUZZ_CHECK(whole.state() != HttpResponseParser::State::head &&
               whole.state() != HttpResponseParser::State::body);
    return 0;
}
