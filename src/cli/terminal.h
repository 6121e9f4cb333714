#pragma once

#include "utils/async_utils.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class QSocketNotifier;

// Lines typed on standard input, read without blocking the event loop.
class TerminalInput : public QObject {
    Q_OBJECT

public:
    explicit TerminalInput(QObject* parent = nullptr);
    // The next line without its line end; none once standard input has ended.
    QCoro::Task<std::optional<QString>> readLine();
    // Ends a pending readLine with none (the launch was interrupted).
    void abandon();

private:
    void readAvailable();
    void deliver();

    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    QStringList m_lines;
    bool m_ended = false;
    std::optional<AsyncUtils::Completer<std::optional<QString>>> m_waiting;
};
