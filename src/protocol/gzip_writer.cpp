#include "protocol/gzip_writer.h"

#include "utils/errors.h"

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <stdexcept>
#include <zlib.h>

namespace Envelope {

struct GzipWriter::CompressedBlock {
    QByteArray data;
    quint32 crc = 0;
    qsizetype inputSize = 0;
    QString error; // zlib's reason when compressing failed
};

namespace {

using CompressedBlock = GzipWriter::CompressedBlock;

constexpr int compressionLevel = 6;
constexpr int rawWindowBits = -15; // 15-bit window, no zlib or gzip wrapper: the writer adds the gzip one
constexpr int memoryLevel = 8;
constexpr qsizetype dictionarySize = 32 * 1024; // the whole deflate window

// Magic, deflate, no flags, no time, no extra flags (level 6), operating system unknown.
constexpr char gzipHeader[] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\xff'};

QString zlibReason(const z_stream& stream, int code) {
    return QString::fromUtf8(stream.msg != nullptr ? stream.msg : zError(code));
}

// One deflate state per worker thread, reset between blocks: setting one up costs more than a small block.
struct Deflater {
    z_stream stream{};
    int initCode =
        deflateInit2(&stream, compressionLevel, Z_DEFLATED, rawWindowBits, memoryLevel, Z_DEFAULT_STRATEGY);
    ~Deflater() {
        if (initCode == Z_OK) {
            deflateEnd(&stream);
        }
    }
};

// Deflates one block as a run of raw deflate blocks: a middle block ends with a sync flush (an empty stored
// block, so the next one starts on a byte boundary), the last one with the final block. Runs on a worker.
CompressedBlock compressBlock(const QByteArray& input, const QByteArray& dictionary, bool last) {
    CompressedBlock block;
    block.inputSize = input.size();
    block.crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(input.constData()), uInt(input.size())));
    thread_local Deflater deflater;
    z_stream& stream = deflater.stream;
    if (deflater.initCode != Z_OK) {
        block.error = zlibReason(stream, deflater.initCode);
        return block;
    }
    deflateReset(&stream);
    if (!dictionary.isEmpty()) {
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.constData()),
                             uInt(dictionary.size()));
    }
    // The bound holds for the final block; a sync flush adds at most an empty stored block and a partial
    // byte.
    block.data.resize(qsizetype(deflateBound(&stream, uLong(input.size()))) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = uInt(input.size());
    qsizetype produced = 0;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    int code = Z_OK;
    do {
        if (produced == block.data.size()) {
            block.data.resize(block.data.size() * 2);
        }
        stream.next_out = reinterpret_cast<Bytef*>(block.data.data() + produced);
        stream.avail_out = uInt(block.data.size() - produced);
        code = deflate(&stream, flush);
        produced = block.data.size() - qsizetype(stream.avail_out);
        if (code == Z_STREAM_ERROR) {
            block.error = zlibReason(stream, code);
            return block;
        }
    } while (last ? code != Z_STREAM_END : (stream.avail_in > 0 || stream.avail_out == 0));
    block.data.resize(produced);
    return block;
}

// Compression has a pool of its own: the writer itself usually runs on the global pool and waits for its
// blocks, which must never wait for a thread that the writer holds.
QThreadPool& compressionPool() {
    static QThreadPool* pool = []() {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

// Blocks compressed or being compressed that the writer holds at most: enough to keep every core busy, and
// a bound on memory (input, dictionary and output of each, about 300 KiB) whatever the number of cores.
qsizetype maxBlocksInFlight() {
    return std::clamp<qsizetype>(2 * qsizetype(compressionPool().maxThreadCount()), 2, 32);
}

void appendLittleEndian(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

} // namespace

struct GzipWriter::State {
    QByteArray pending;    // input of the block being filled
    QByteArray dictionary; // the last 32 KiB of input before it
    std::deque<QFuture<CompressedBlock>> inFlight;
    quint32 crc = quint32(crc32(0, nullptr, 0));
    quint32 length = 0; // input length modulo 2^32, as the trailer holds it
    qint64 inputDone = 0;
    bool headerWritten = false;
    bool finished = false;
};

GzipWriter::GzipWriter(Sink sink, InputDone onInputDone)
    : m_state(std::make_unique<State>())
    , m_sink(std::move(sink))
    , m_onInputDone(std::move(onInputDone)) {
    m_state->pending.reserve(blockSize);
}

GzipWriter::~GzipWriter() {
    // A stream given up half way (a part changed, the disk is full): its blocks still own their data, but
    // their cores are better left free for whatever comes next.
    for (QFuture<CompressedBlock>& block : m_state->inFlight) {
        block.waitForFinished();
    }
}

void GzipWriter::write(const char* data, qsizetype size) {
    if (m_state->finished) {
        throw std::logic_error("GzipWriter::write after finish");
    }
    while (size > 0) {
        const qsizetype piece = std::min(size, blockSize - m_state->pending.size());
        m_state->pending.append(data, piece);
        data += piece;
        size -= piece;
        if (m_state->pending.size() == blockSize) {
            submit(false);
        }
    }
}

void GzipWriter::finish() {
    if (m_state->finished) {
        return;
    }
    submit(true);
    while (!m_state->inFlight.empty()) {
        emitOldest();
    }
    QByteArray trailer;
    appendLittleEndian(trailer, m_state->crc);
    appendLittleEndian(trailer, m_state->length);
    m_sink(trailer.constData(), trailer.size());
    m_state->finished = true;
}

// Hands the filled block to a worker; a stream of one block (every small request) is compressed here.
void GzipWriter::submit(bool last) {
    State& state = *m_state;
    QByteArray input = std::exchange(state.pending, QByteArray());
    state.pending.reserve(blockSize);
    QByteArray dictionary = state.dictionary;
    state.dictionary = input.size() >= dictionarySize ? input.right(dictionarySize)
                                                      : (dictionary + input).right(dictionarySize);
    if (last && state.inFlight.empty()) {
        emitBlock(compressBlock(input, dictionary, true));
        return;
    }
    state.inFlight.push_back(
        QtConcurrent::run(&compressionPool(), &compressBlock, std::move(input), std::move(dictionary), last));
    while (qsizetype(state.inFlight.size()) > maxBlocksInFlight()) {
        emitOldest();
    }
}

void GzipWriter::emitOldest() {
    const CompressedBlock block = m_state->inFlight.front().result();
    m_state->inFlight.pop_front();
    emitBlock(block);
}

// Folds the block's CRC into the stream's and passes its bytes on, after the header for the first one.
void GzipWriter::emitBlock(const CompressedBlock& block) {
    State& state = *m_state;
    if (!block.error.isEmpty()) {
        throw FormatException(QStringLiteral("gzip compression failed: ") + block.error);
    }
    if (!state.headerWritten) {
        m_sink(gzipHeader, qsizetype(sizeof gzipHeader));
        state.headerWritten = true;
    }
    state.crc = quint32(crc32_combine(state.crc, block.crc, z_off_t(block.inputSize)));
    state.length += quint32(block.inputSize);
    state.inputDone += block.inputSize;
    if (!block.data.isEmpty()) {
        m_sink(block.data.constData(), block.data.size());
    }
    if (m_onInputDone) {
        m_onInputDone(state.inputDone);
    }
}

} // namespace Envelope
