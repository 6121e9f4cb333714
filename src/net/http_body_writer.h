#pragma once

#include "net/streamed_body.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace HttpPost {

// How the body of a request leaves on its connection: the header fields that frame it, and its bytes, handed
// to the socket only as fast as the network takes them.
class BodyWriter {
public:
    virtual ~BodyWriter() = default;
    // The framing header fields, each ended by CRLF.
    [[nodiscard]] virtual QByteArray framing() const = 0;
    // Whether the body waits for the service's "100 Continue", or a short while, before its first byte.
    [[nodiscard]] virtual bool waitsForContinue() const { return false; }
    // At most `maxSize` bytes to send now; empty when all were given, when reading failed (see error()) or
    // when none are ready yet (setWake's callback then says when to ask again).
    virtual QByteArray next(qsizetype maxSize) = 0;
    // Every byte of the body was given.
    [[nodiscard]] virtual bool complete() const = 0;
    // Why the body could not be read, or empty.
    [[nodiscard]] virtual QString error() const = 0;
    // The (done, total) to report once the first `wireBytes` of the bytes given have left for the network.
    [[nodiscard]] virtual std::pair<qint64, qint64> progress(qint64 wireBytes) = 0;
    // Calls `wake` on `context`'s thread when next() may have more; nullptr clears it.
    virtual void setWake(QObject* context, std::function<void()> wake) {
        Q_UNUSED(context);
        Q_UNUSED(wake);
    }
    // The exchange ended before the body did: whoever produces it may stop.
    virtual void abandon() {}
};

// A body of known length read from a device (from its current position to its end): "Content-Length".
class LengthBodyWriter : public BodyWriter {
public:
    explicit LengthBodyWriter(std::shared_ptr<QIODevice> device);
    [[nodiscard]] QByteArray framing() const override;
    QByteArray next(qsizetype maxSize) override;
    [[nodiscard]] bool complete() const override { return m_given == m_size; }
    [[nodiscard]] QString error() const override { return m_error; }
    [[nodiscard]] std::pair<qint64, qint64> progress(qint64 wireBytes) override {
        return {wireBytes, m_size};
    }

private:
    std::shared_ptr<QIODevice> m_device;
    qint64 m_size;
    qint64 m_given = 0;
    QString m_error;
};

// A body produced while it is sent, framed by the chunked transfer coding, after "Expect: 100-continue".
// Progress counts the writer's input (`inputTotal` in all) whose bytes have left, by the body's marks.
class ChunkedBodyWriter : public BodyWriter {
public:
    ChunkedBodyWriter(std::shared_ptr<StreamedBody> body, qint64 inputTotal);
    [[nodiscard]] QByteArray framing() const override;
    [[nodiscard]] bool waitsForContinue() const override { return true; }
    QByteArray next(qsizetype maxSize) override;
    [[nodiscard]] bool complete() const override { return m_complete; }
    [[nodiscard]] QString error() const override { return m_body->error(); }
    [[nodiscard]] std::pair<qint64, qint64> progress(qint64 wireBytes) override;
    void setWake(QObject* context, std::function<void()> wake) override;
    void abandon() override { m_body->abandon(); }

private:
    struct Frame {
        qint64 wireEnd; // wire bytes given when the frame ended
        qint64 bodyEnd; // body bytes in the frames up to its end
    };
    std::shared_ptr<StreamedBody> m_body;
    qint64 m_inputTotal;
    qint64 m_wire = 0;
    qint64 m_bodyBytes = 0;
    qint64 m_bodySent = 0;
    std::deque<Frame> m_frames;
    bool m_complete = false;
};

} // namespace HttpPost
