#include "platform/managed_process.h"

#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <memory>

using namespace std::chrono_literals;

namespace {
// How often the rest of a stopped tree is looked for; a kill takes effect within a few milliseconds.
constexpr std::chrono::milliseconds treePollInterval{5};
} // namespace

ManagedProcess::ManagedProcess(QObject* parent)
    : QObject(parent) {
#if defined(Q_OS_UNIX)
    // The output goes to a pipe of our own, read in batches, rather than to QProcess's, which wakes this
    // thread on every write of the child. QProcess leaves descriptors 1 and 2 alone and the child gets the
    // pipe in their place (see ProcessTree::prepare).
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&m_pipe, &OutputPipe::bytesRead, this, &ManagedProcess::deliver);
#else
    ProcessTree::prepare(m_process);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            [this] { deliver(m_process.readAllStandardOutput()); });
#endif
    connect(&m_process, &QProcess::finished, this, &ManagedProcess::onFinished);
}

ManagedProcess::~ManagedProcess() {
    // QProcess's own destructor kills only the direct child and then blocks until it is gone; end the whole
    // tree first so that the wait is short and nothing is left behind.
    m_process.disconnect(this);
    if (m_pid > 0 && !m_exited && ProcessTree::killTree(m_pid, m_root) &&
        m_root == ProcessTree::TreeRoot::Supervisor) {
        // QProcess's own kill would end the supervisor before it has ended the rest of the tree.
        m_process.waitForFinished(1000);
    }
}

QCoro::Task<> ManagedProcess::start(QString program, QStringList arguments, QString workingDirectory,
                                    QProcessEnvironment environment) {
    QPointer<ManagedProcess> self(this);
    m_starting = true;
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setWorkingDirectory(workingDirectory);
    m_process.setProcessEnvironment(environment);

    AsyncUtils::Completer<bool> started;
    auto guard = std::make_unique<QObject>();
    connect(&m_process, &QProcess::started, guard.get(), [started] { started.complete(true); });
    connect(&m_process, &QProcess::errorOccurred, guard.get(), [started](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            started.complete(false);
        }
    });
    connect(this, &QObject::destroyed, guard.get(), [started] { started.complete(false); });
#if defined(Q_OS_UNIX)
    if (const QString why = m_pipe.open(); !why.isEmpty()) {
        throw Exception(QStringLiteral("No pipe for the output of %1: %2").arg(program, why));
    }
#if defined(Q_OS_LINUX)
    if (const QString why = m_report.open(); !why.isEmpty()) {
        throw Exception(QStringLiteral("No pipe for the start of %1: %2").arg(program, why));
    }
    m_root = ProcessTree::prepare(m_process, m_pipe.writeEnd(), m_report.writeEnd());
#else
    m_root = ProcessTree::prepare(m_process, m_pipe.writeEnd());
#endif
    m_process.start(QIODevice::ReadOnly);
    // The child has its copy of the write ends once start() returns (the fork happens in it).
    m_pipe.closeWriteEnd();
#if defined(Q_OS_LINUX)
    m_report.closeWriteEnd();
#endif
#else
    m_process.start(QIODevice::ReadOnly);
#endif
    const bool ok = co_await started;
    if (!self) {
        throw Exception(QStringLiteral("The process was discarded while starting"));
    }
    if (!ok) {
        throw Exception(m_process.errorString());
    }
#if defined(Q_OS_LINUX)
    if (m_root == ProcessTree::TreeRoot::Supervisor) {
        // The supervisor runs; whether the program does, it says on the report.
        const QString why = co_await m_report.failure();
        if (!self) {
            throw Exception(QStringLiteral("The process was discarded while starting"));
        }
        if (!why.isEmpty()) {
            // As when QProcess cannot start a program: an error, and no exit to report.
            disconnect(&m_process, &QProcess::finished, this, nullptr);
            throw Exception(why);
        }
    }
#endif
    m_pid = m_process.processId();
    ProcessTree::bindToProgram(m_pid);
#if defined(Q_OS_UNIX)
    // Output only from now on: whoever awaited the start registers the process first.
    m_pipe.startReading();
#endif
    m_starting = false;
    // An exit while the start was awaited (a quick program) is told once the caller has the process.
    if (m_heldFinish) {
        QMetaObject::invokeMethod(
            this, [this, finish = *m_heldFinish] { onFinished(finish.first, finish.second); },
            Qt::QueuedConnection);
        m_heldFinish.reset();
    }
}

void ManagedProcess::deliver(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return;
    }
    const QString text = m_decoder.decode(bytes);
    if (!text.isEmpty()) {
        Q_EMIT output(text);
    }
}

void ManagedProcess::onFinished(int exitCode, QProcess::ExitStatus status) {
    if (m_exited) {
        return;
    }
    if (m_starting) {
        m_heldFinish.emplace(exitCode, status);
        return;
    }
    // Whatever is still buffered belongs before the exit.
#if defined(Q_OS_UNIX)
    deliver(m_pipe.drainAndClose());
#else
    deliver(m_process.readAllStandardOutput());
#endif
    m_decoder.reset();
    m_exited = true;
#if defined(Q_OS_UNIX)
    // Qt reports the signal number as the code of a process ended by a signal; the usual convention for
    // that is its negative.
    m_exitCode = status == QProcess::CrashExit ? -(exitCode > 0 ? exitCode : 1) : exitCode;
#else
    Q_UNUSED(status);
    m_exitCode = exitCode;
#endif
    Q_EMIT exited(m_exitCode);
}

QCoro::Task<bool> ManagedProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (m_exited) {
        co_return true;
    }
    AsyncUtils::Completer<bool> done;
    auto guard = std::make_unique<QObject>();
    connect(this, &ManagedProcess::exited, guard.get(), [done] { done.complete(true); });
    connect(this, &QObject::destroyed, guard.get(), [done] { done.complete(true); });
    if (timeout >= 0ms) {
        QTimer::singleShot(timeout, guard.get(), [done] { done.complete(false); });
    }
    const bool exited = co_await done;
    co_return exited;
}

QCoro::Task<bool> ManagedProcess::waitForTreeExit(std::chrono::milliseconds timeout) {
    // Only locals after the first wait: the owner may delete this object as soon as it has exited.
    const QDeadlineTimer deadline(timeout);
    const qint64 root = m_pid;
    const bool exited = co_await waitForExit(std::chrono::milliseconds(deadline.remainingTime()));
    if (!exited) {
        co_return false;
    }
    // The rest of the tree dies a moment after the root: a child ends when its signal is handled, not when
    // it is sent. The group is looked at again until it is empty or the time is up.
    while (ProcessTree::isTreeAlive(root)) {
        if (deadline.hasExpired()) {
            co_return false;
        }
        co_await AsyncUtils::sleepFor(treePollInterval);
    }
    co_return true;
}

bool ManagedProcess::killTree() {
    if (m_exited) {
        return true;
    }
    return ProcessTree::killTree(m_pid, m_root);
}

QCoro::Task<> ManagedProcess::stopTree() {
    QPointer<ManagedProcess> self(this);
    try {
        if (m_exited) {
            co_return;
        }
        if (killTree()) {
            co_await waitForTreeExit(2s);
            co_return;
        }
        // The tree could not be signalled: fall back to the direct child. QProcess does not say whether the
        // terminate request arrived, so the 2-second grace always applies.
        m_process.terminate();
        const bool ended = co_await waitForExit(2s);
        if (!self || ended) {
            co_return;
        }
        m_process.kill();
        co_await waitForExit(-1ms);
    } catch (...) {
        if (self) {
            m_process.terminate();
        }
    }
}

QCoro::Task<int> ManagedProcess::run(QString program, QStringList arguments, QString workingDirectory,
                                     QProcessEnvironment environment, OutputCallback onOutput) {
    auto process = std::make_unique<ManagedProcess>();
    connect(process.get(), &ManagedProcess::output, process.get(), [onOutput](const QString& chunk) {
        if (onOutput) {
            onOutput(chunk);
        }
    });
    co_await process->start(program, arguments, workingDirectory, environment);
    co_await process->waitForExit(-1ms);
    co_return process->exitCode();
}
