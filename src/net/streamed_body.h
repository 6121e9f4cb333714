#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A request body written by a worker while the event loop sends it, of a length nobody knows in advance (an
// envelope compressed as it is sent). The writer blocks while `capacity` bytes wait, so memory stays bounded
// however far the network lags; the reader takes what is there and is told on its thread when more comes.
// Besides the bytes, the writer marks how much of its own input they stand for, so that progress can count
// content whose compressed form has left rather than a compressed total nobody knows yet.
class StreamedBody {
public:
    // Thrown by write() once the reader gave the body up.
    struct Abandoned {};

    explicit StreamedBody(qsizetype capacity = 4 * 1024 * 1024);
    StreamedBody(const StreamedBody&) = delete;
    StreamedBody& operator=(const StreamedBody&) = delete;

    // --- The writer's side (any thread) ---
    // Appends; blocks while the buffer is full. Throws Abandoned once the reader gave up.
    void write(const char* data, qsizetype size);
    // The bytes written so far stand for `input` bytes of the writer's input.
    void markInput(qint64 input);
    // The body is complete.
    void finish();
    // Writing failed: the reader sees `why` and the body never completes.
    void fail(const QString& why);

    // --- The reader's side (the event loop) ---
    // Calls `wake` on `context`'s thread soon after bytes, the end or a failure arrive. Clear it (nullptr)
    // before `context` goes.
    void setWake(QObject* context, std::function<void()> wake);
    // At most `maxSize` bytes that are ready now (empty when none are).
    QByteArray read(qsizetype maxSize);
    // Every byte was read and the writer finished.
    [[nodiscard]] bool atEnd() const;
    // Why the writer failed, or empty.
    [[nodiscard]] QString error() const;
    // Input bytes that the first `bodyBytes` bytes of the body stand for (those of the last mark they
    // complete).
    [[nodiscard]] qint64 inputAt(qint64 bodyBytes);
    // Releases the writer: its next (or current) write throws Abandoned.
    void abandon();

private:
    void wakeLocked();

    struct Mark {
        qint64 position; // body bytes written when the mark was made
        qint64 input;
    };

    const qsizetype m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_space;
    std::deque<QByteArray> m_pieces;
    qsizetype m_front = 0;    // bytes of m_pieces.front() already read
    qsizetype m_buffered = 0; // bytes waiting
    qint64 m_written = 0;
    std::deque<Mark> m_marks;
    qint64 m_inputRead = 0;
    bool m_finished = false;
    bool m_abandoned = false;
    QString m_error;
    QObject* m_context = nullptr;
    std::function<void()> m_wake;
    bool m_wakePending = false;
};
