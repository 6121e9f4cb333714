#include "utils/utf8_stream_decoder.h"

namespace {

// Length of the sequence a lead byte starts, or 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether the byte at `index` (1-based position after the lead) is a valid continuation for `lead`. The
// second byte carries the limits that exclude overlong forms, surrogates and code points above U+10FFFF.
bool validContinuation(unsigned char lead, int index, unsigned char byte) {
    if (index == 1) {
        switch (lead) {
        case 0xE0:
            return byte >= 0xA0 && byte <= 0xBF;
        case 0xED:
            return byte >= 0x80 && byte <= 0x9F;
        case 0xF0:
            return byte >= 0x90 && byte <= 0xBF;
        case 0xF4:
            return byte >= 0x80 && byte <= 0x8F;
        default:
            break;
        }
    }
    return byte >= 0x80 && byte <= 0xBF;
}

} // namespace

QString Utf8StreamDecoder::decode(const QByteArray& bytes) {
    QByteArray input;
    if (m_pending.isEmpty()) {
        input = bytes;
    } else {
        input = m_pending + bytes;
        m_pending.clear();
    }
    const auto* data = reinterpret_cast<const unsigned char*>(input.constData());
    const qsizetype size = input.size();

    // Valid text is copied in runs; only invalid bytes break a run.
    QByteArray valid;
    qsizetype runStart = 0;
    qsizetype i = 0;
    bool cleanSoFar = true;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            valid.append(reinterpret_cast<const char*>(data + runStart), end - runStart);
        }
    };
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(lead);
        if (length == 0) {
            flushRun(i);
            cleanSoFar = false;
            ++i;
            runStart = i;
            continue;
        }
        int got = 1;
        while (got < length && i + got < size && validContinuation(lead, got, data[i + got])) {
            ++got;
        }
        if (got == length) {
            i += length;
            continue;
        }
        if (i + got == size) {
            // A character cut off at the end of this piece: keep it for the next one.
            flushRun(i);
            m_pending = QByteArray(reinterpret_cast<const char*>(data + i), got);
            runStart = size;
            i = size;
            break;
        }
        // A broken sequence: drop what was read of it and go on from the offending byte.
        flushRun(i);
        cleanSoFar = false;
        i += got;
        runStart = i;
    }
    if (cleanSoFar && m_pending.isEmpty()) {
        return QString::fromUtf8(input);
    }
    flushRun(size);
    return QString::fromUtf8(valid);
}
