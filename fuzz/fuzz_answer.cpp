// Answer bodies exactly as a hosting service could send them: gzip, then CBOR, then the fields we read.
// Every malformed body must end in one of our errors; nothing may crash, hang or grow without bound.

#include "fuzz_support.h"
#include "protocol/envelope.h"
#include "utils/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = fuzzInput(data, size);
    try {
        const QCborMap answer = Envelope::decodeAnswer(body);
        (void)Envelope::parseCborStringList(answer, 2);
        (void)Envelope::parseCborHashList(answer);
        (void)Envelope::parseCborBytes(answer);
        (void)Envelope::readBool(answer, 1);
    } catch (const VornError&) {
        // refused with a message: what a bad answer should get
    }
    return 0;
}
