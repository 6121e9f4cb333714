#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

namespace Envelope {

// Compresses a stream as it is written, as one gzip member, on all cores: the input is cut into blocks that
// are deflated in parallel (level 6, 15-bit window, memory level 8, default strategy), each primed with the
// last 32 KiB of the block before it and ended on a byte boundary, then joined in order under one standard
// header and trailer. Any gzip reader inflates it; the bytes differ from one single-threaded deflate call, so
// nothing may compare them with that. The output is the same however the input is split into writes.
// The sink is called on the writing thread, in order.
class GzipWriter {
public:
    using Sink = std::function<void(const char* data, qsizetype size)>;
    // Told, after each piece given to the sink, how many input bytes the output so far stands for.
    using InputDone = std::function<void(qint64 input)>;
    // Large enough that the seams cost well under 1 % of ratio, small enough to spread a chunk over cores.
    static constexpr qsizetype blockSize = 128 * 1024;

    explicit GzipWriter(Sink sink, InputDone onInputDone = {});
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    void write(const char* data, qsizetype size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Ends the stream (the trailer is written); nothing may be written afterwards.
    void finish();

    struct CompressedBlock; // one block as a worker compressed it

private:
    struct State;
    void submit(bool last);
    void emitOldest();
    void emitBlock(const CompressedBlock& block);
    std::unique_ptr<State> m_state;
    Sink m_sink;
    InputDone m_onInputDone;
};

} // namespace Envelope
