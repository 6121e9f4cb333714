#pragma once

#include <QObject>
#include <QString>
#include <memory>

class CircularBuffer;

// What a terminal reads: one buffer of output (or none) and the news that it grew, was cleared or was
// replaced. Whoever writes the output keeps the feed current; the terminal only reads it.
class OutputFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const std::shared_ptr<CircularBuffer>& buffer() const { return m_buffer; }
    // Points the feed at `buffer` (nullptr: no output yet) and announces it; the same buffer again only
    // announces.
    void setBuffer(std::shared_ptr<CircularBuffer> buffer) {
        m_buffer = std::move(buffer);
        Q_EMIT changed();
    }
    // The name of the task whose output this is, which names the terminal for screen readers.
    [[nodiscard]] const QString& taskName() const { return m_taskName; }
    void setTaskName(const QString& name) {
        if (name != m_taskName) {
            m_taskName = name;
            Q_EMIT changed();
        }
    }

Q_SIGNALS:
    // The buffer was appended to or cleared, the feed reads another one now, or the task's name changed.
    void changed();

private:
    std::shared_ptr<CircularBuffer> m_buffer;
    QString m_taskName;
};
