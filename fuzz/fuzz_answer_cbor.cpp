// The CBOR inside an answer: the input is gzipped first, so every input reaches the decoder. A decoded answer
// must read the same after writing it out again.

#include "fuzz_support.h"
#include "protocol/envelope.h"
#include "utils/errors.h"

#include <QCborValue>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray cbor = fuzzInput(data, size);
    QCborMap answer;
    try {
        answer = Envelope::decodeAnswer(Envelope::gzip(cbor));
    } catch (const VornError&) {
        return 0;
    }
    const QStringList errors = Envelope::parseCborStringList(answer, 2);
    for (const QString& error : errors) {
        FUZZ_CHECK(!error.isEmpty());
    }
    const QStringList hashes = Envelope::parseCborHashList(answer);
    for (const QString& hash : hashes) {
        FUZZ_CHECK(hash.size() % 2 == 0);
    }
    try {
        (void)Envelope::readBool(answer, 1);
    } catch (const TypeError&) {
    }
    // Written out and read back, the answer is the same map. Compared as encoded bytes: a NaN inside never
    // equals itself, so comparing the values would fail for a faithful round trip.
    const QByteArray written = QCborValue(answer).toCbor();
    const QCborMap again = Envelope::decodeAnswer(Envelope::gzip(written));
    FUZZ_CHECK(QCborValue(again).toCbor() == written);
    return 0;
}
