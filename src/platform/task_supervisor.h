#pragma once

#include <QtGlobal>

#if defined(Q_OS_LINUX)

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QSocketNotifier;

// The program that supervises a task's program on Linux (master-vorn-task-supervisor): the subreaper of
// everything the task starts, which ends all of it with the task, on a stop and when this program dies.
namespace TaskSupervisor {

// Where the supervising program is: beside this program's executable, in the libexec folder of its
// installation, or in the build tree this program was built in. Nothing when it is in none of them.
[[nodiscard]] std::optional<QString> program();

// The pipe on which the supervisor reports once whether it could start the task's program: "S", or "F"
// followed by the reason.
class StartReport : public QObject {
    Q_OBJECT
public:
    explicit StartReport(QObject* parent = nullptr);
    ~StartReport() override;
    StartReport(const StartReport&) = delete;
    StartReport& operator=(const StartReport&) = delete;

    // Makes the pipe. Returns the system's reason when it cannot, or an empty text.
    [[nodiscard]] QString open();
    // The end the supervisor writes to, or -1. It is closed on exec.
    [[nodiscard]] int writeEnd() const { return m_writeEnd; }
    // Closes this process's copy of the write end, once the supervisor holds its own.
    void closeWriteEnd();
    // Waits for the report and closes the pipe. Returns why the program could not be started, or an empty
    // text once it runs (also when the supervisor ended without a report: its exit then tells the rest).
    QCoro::Task<QString> failure();

private:
    void closeReadEnd();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_readEnd = -1;
    int m_writeEnd = -1;
};

} // namespace TaskSupervisor

#endif
