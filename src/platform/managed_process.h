#pragma once

#include "platform/output_pipe.h"
#include "platform/process_tree.h"
#include "platform/task_supervisor.h"
#include "utils/utf8_stream_decoder.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

// A child program started directly (no shell) as the root of its own process tree, with its standard output
// and standard error decoded as UTF-8 while they stream. Both go into one pipe, as on a terminal: the order
// in which the program wrote them is the order they arrive in (two pipes would let a later stdout line
// overtake an earlier stderr one, and split a line between them). Everything happens on the GUI thread.
class ManagedProcess : public QObject {
    Q_OBJECT
public:
    using OutputCallback = std::function<void(const QString&)>;

    explicit ManagedProcess(QObject* parent = nullptr);
    ~ManagedProcess() override;

    // Starts `program` with `arguments` in `workingDirectory` with exactly `environment`. Finishes once the
    // program runs; throws Exception with the system's reason when it cannot be started.
    QCoro::Task<> start(QString program, QStringList arguments, QString workingDirectory,
                        QProcessEnvironment environment);

    [[nodiscard]] qint64 processId() const { return m_pid; }
    [[nodiscard]] bool hasExited() const { return m_exited; }
    // Valid once hasExited(): the exit code, or minus the signal number for a process ended by a signal.
    [[nodiscard]] int exitCode() const { return m_exitCode; }

    // Waits for the exit at most `timeout` (a negative timeout waits without limit). Returns whether the
    // process has exited.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds timeout);

    // Waits at most `timeout` for the process to exit and for every other process of its tree to end too.
    // Returns whether the whole tree is gone.
    QCoro::Task<bool> waitForTreeExit(std::chrono::milliseconds timeout);

    // Sends the kill to the whole tree now; false when that could not be done.
    bool killTree();
    // Ends the whole tree and waits for it, falling back to plain signals: the tree kill, then 2 seconds for
    // the process and the rest of its tree to be gone (a restart must not find the old run still alive); if
    // the tree kill could not be sent, terminate, 2 seconds, kill, and wait for the exit. Never throws.
    QCoro::Task<> stopTree();

    // Runs a program to its end, passing each decoded output chunk (stdout and stderr, in the order written)
    // to `onOutput`. Returns the exit code; throws Exception when the program cannot be started.
    static QCoro::Task<int> run(QString program, QStringList arguments, QString workingDirectory,
                                QProcessEnvironment environment, OutputCallback onOutput);

Q_SIGNALS:
    // One decoded chunk of the program's output (standard output and standard error together), unchanged.
    void output(const QString& chunk);
    // Emitted once, after the last output chunk.
    void exited(int exitCode);

private:
    void deliver(const QByteArray& bytes);
    void onFinished(int exitCode, QProcess::ExitStatus status);

    QProcess m_process;
#if defined(Q_OS_UNIX)
    OutputPipe m_pipe;
#endif
#if defined(Q_OS_LINUX)
    TaskSupervisor::StartReport m_report;
#endif
    ProcessTree::TreeRoot m_root = ProcessTree::TreeRoot::Group;
    Utf8StreamDecoder m_decoder;
    qint64 m_pid = 0;
    // Between start() and its return: an exit then waits in m_heldFinish.
    bool m_starting = false;
    std::optional<std::pair<int, QProcess::ExitStatus>> m_heldFinish;
    bool m_exited = false;
    int m_exitCode = 0;
};
