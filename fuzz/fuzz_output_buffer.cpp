// Task output as a buffer keeps it: appended in pieces cut anywhere, with clears between. How the output was
// cut must not change what is kept; what is kept is the tail of what was printed, in whole lines no longer
// than the limit; positions agree with content(); and what a reader asks for by position is either exactly
// the text added since or refused.

#include "fuzz_support.h"
#include "utils/circular_buffer.h"

#include <QString>
#include <QStringList>
#include <algorithm>

namespace {

QString withoutLineFeeds(QString text) {
    return text.remove(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte picks the line limit; then pieces follow: a length byte (255 clears instead), a byte
    // saying where the second buffer cuts the piece, and the piece's bytes.
    const int maxLines = 1 + data[0] % 16;
    CircularBuffer whole(maxLines);
    CircularBuffer cut(maxLines);
    QString printed; // every character appended since the last clear
    size_t at = 1;
    while (at + 1 < size) {
        const unsigned length = data[at++];
        if (length == 255) {
            const quint64 generation = whole.generation();
            whole.clear();
            cut.clear();
            printed.clear();
            FUZZ_CHECK(whole.generation() != generation);
            FUZZ_CHECK(whole.content().isEmpty() && whole.lineCount() == 0 && whole.endPosition() == 0);
            continue;
        }
        const unsigned cutAt = data[at++];
        const size_t take = std::min<size_t>(length, size - at);
        QString piece = QString::fromLatin1(fuzzInput(data + at, take));
        at += take;
        // Mostly letters and line feeds, so lines come and go; now and then a run long enough to wrap.
        for (QChar& c : piece) {
            c = (c.unicode() % 4 == 0) ? QLatin1Char('\n') : QChar(u'a' + c.unicode() % 26);
        }
        if (length % 64 == 63) {
            piece.insert(piece.size() / 2, QString(CircularBuffer::maxLineLength + length, QLatin1Char('w')));
        }

        const qint64 before = whole.endPosition();
        whole.append(piece);
        const qsizetype split = piece.isEmpty() ? 0 : cutAt % (piece.size() + 1);
        cut.append(QStringView(piece).first(split));
        cut.append(QStringView(piece).mid(split));
        printed += piece;

        const QString content = whole.content();
        FUZZ_CHECK(cut.content() == content);
        FUZZ_CHECK(cut.lineCount() == whole.lineCount());
        FUZZ_CHECK(whole.lineCount() <= maxLines);
        FUZZ_CHECK(whole.endPosition() - whole.startPosition() == content.size());
        QStringList lines;
        for (int i = 0; i < whole.lineCount(); ++i) {
            FUZZ_CHECK(whole.line(i).size() <= CircularBuffer::maxLineLength);
            FUZZ_CHECK(!whole.line(i).contains(QLatin1Char('\n')));
            lines.append(whole.line(i));
        }
        FUZZ_CHECK(lines.join(QLatin1Char('\n')) == content);
        // Wrapping adds line breaks, never characters: the kept characters are the tail of the printed ones.
        FUZZ_CHECK(withoutLineFeeds(printed).endsWith(withoutLineFeeds(content)));
        // A reader that had read up to `before` gets the piece (wrapped as kept), or reads everything again.
        const std::optional<QString> added = whole.textFrom(before);
        if (added) {
            FUZZ_CHECK(withoutLineFeeds(*added) == withoutLineFeeds(piece));
            FUZZ_CHECK(added->count(QLatin1Char('\n')) >= piece.count(QLatin1Char('\n')));
        } else {
            FUZZ_CHECK(before < whole.startPosition());
        }
    }
    return 0;
}
