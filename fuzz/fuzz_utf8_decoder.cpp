// Process output arrives in pieces cut anywhere. Decoding the pieces one after another must give exactly the
// text of decoding the whole at once, and only valid text.

#include "fuzz_support.h"
#include "utils/utf8_stream_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte seeds where the input is cut; the rest is the stream.
    unsigned seed = data[0];
    const QByteArray stream = fuzzInput(data + 1, size - 1);

    Utf8StreamDecoder whole;
    const QString expected = whole.decode(stream);
    whole.reset();

    Utf8StreamDecoder pieces;
    QString actual;
    qsizetype at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245U + 12345U;
        // Pieces of one to eight bytes, with an empty piece now and then.
        if ((seed >> 12) % 5 == 0) {
            actual += pieces.decode(QByteArray());
        }
        const qsizetype length = std::min<qsizetype>(stream.size() - at, 1 + qsizetype((seed >> 16) % 8));
        actual += pieces.decode(stream.mid(at, length));
        at += length;
    }
    pieces.reset();

    FUZZ_CHECK(actual == expected);
    FUZZ_CHECK(expected.isValidUtf16());
    // Valid UTF-8 in, the same text out.
    if (QString::fromUtf8(stream).toUtf8() == stream) {
        FUZZ_CHECK(expected == QString::fromUtf8(stream));
    }
    return 0;
}
