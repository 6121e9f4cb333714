#pragma once

#include <QtGlobal>

#if defined(Q_OS_UNIX)

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

class QSocketNotifier;

// The pipe that a child's standard output and standard error both go to (Unix), read on the event loop in
// batches: after each read the pipe is left alone for a few milliseconds. A program that prints as fast as
// it can then fills the pipe with many writes between two reads, instead of waking this thread on every
// one of them, which costs the writer more than the write itself and slows it down by half. Output after a
// quiet spell is read at once, so a single line shows without delay.
class OutputPipe : public QObject {
    Q_OBJECT
public:
    // How long the pipe is left alone after a read: half a frame, and a 1 MiB pipe holds far more than any
    // program prints in that time. Measured on three floods at once, longer pauses save little more.
    static constexpr std::chrono::milliseconds batchPause{8};

    explicit OutputPipe(QObject* parent = nullptr);
    ~OutputPipe() override;
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // Makes the pipe. Returns the system's reason when it cannot, or an empty text.
    [[nodiscard]] QString open();
    // The end the child writes to (to be made its descriptors 1 and 2), or -1. It is closed on exec.
    [[nodiscard]] int writeEnd() const { return m_writeEnd; }
    // Closes this process's copy of the write end, once the child holds its own: the pipe then ends when
    // every process that writes to it has gone.
    void closeWriteEnd();
    // Begins reading. Until then the child's output waits in the pipe: its owner may not be ready for it.
    void startReading();
    // Reads everything the pipe holds now, without waiting, and closes it: the child has exited, and what its
    // descendants write after this is not its output.
    [[nodiscard]] QByteArray drainAndClose();

Q_SIGNALS:
    // Bytes read from the pipe, in order.
    void bytesRead(const QByteArray& bytes);

private:
    void readBatch();
    // Reads at most `limit` bytes that are there now, up to the first read that empties the pipe; with no
    // limit, until the pipe is empty or ends. Sets m_ended at the pipe's end.
    QByteArray readAvailable(qsizetype limit);
    void closeReadEnd();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    bool m_ended = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_pause;
};

#endif
