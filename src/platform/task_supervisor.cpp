/*
 * Finds the supervising executable and carries its one-time start report from a pipe into a
 * coroutine. open() makes the pipe, the supervisor gets writeEnd(), then closeWriteEnd() must run:
 * failure() only finishes once every write end is closed.
 */
#include "platform/task_supervisor.h"

#if defined(Q_OS_LINUX)

#include "utils/async_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TaskSupervisor {

namespace {
const QString programName = QStringLiteral("master-vorn-task-supervisor");
} // namespace

std::optional<QString> program() {
    // The search runs on the first call only; later calls return its result, nullopt included,
    // without looking again.
    static const std::optional<QString> found = []() -> std::optional<QString> {
        const QDir here(QCoreApplication::applicationDirPath());
        QStringList candidates = {
            here.filePath(programName),
            here.filePath(QStringLiteral("../libexec/master-vorn/") + programName),
        };
#if defined(VORN_TASK_SUPERVISOR_BUILD_PATH)
        candidates.append(QStringLiteral(VORN_TASK_SUPERVISOR_BUILD_PATH));
#endif
        for (const QString& candidate : std::as_const(candidates)) {
            const QFileInfo file(candidate);
            if (file.isFile() && file.isExecutable()) {
                return file.canonicalFilePath();
            }
        }
        return std::nullopt;
    }();
    return found;
}

StartReport::StartReport(QObject* parent)
    : QObject(parent) {}

StartReport::~StartReport() {
    m_notifier.reset();
    closeWriteEnd();
    closeReadEnd();
}

QString StartReport::open() {
    // Any earlier pipe is closed first, so open() can be called again on the same object.
    closeWriteEnd();
    closeReadEnd();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    // Only the read end is polled; the supervisor writes to a blocking end.
    ::fcntl(m_writeEnd, F_SETFL, ::fcntl(m_writeEnd, F_GETFL) & ~O_NONBLOCK);
    return {};
}

void StartReport::closeWriteEnd() {
    if (m_writeEnd >= 0) {
        ::close(m_writeEnd);
        m_writeEnd = -1;
    }
}

void StartReport::closeReadEnd() {
    if (m_readEnd >= 0) {
        ::close(m_readEnd);
        m_readEnd = -1;
    }
}

QCoro::Task<QString> StartReport::failure() {
    if (m_readEnd < 0) {
        co_return QString();
    }
    QPointer<StartReport> self(this);
    AsyncUtils::Completer<QByteArray> done;
    auto report = std::make_shared<QByteArray>();
    auto guard = std::make_unique<QObject>();
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    const int readEnd = m_readEnd;
    // The lambda captures the descriptor and completer, not this, and is bound to guard on the
    // coroutine frame, so it cannot outlive the wait.
    connect(m_notifier.get(), &QSocketNotifier::activated, guard.get(), [done, report, readEnd] {
        char buffer[1024];
        while (true) {
            const ssize_t got = ::read(readEnd, buffer, sizeof(buffer));
            if (got > 0) {
                report->append(buffer, got);
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // EAGAIN only means the pipe is empty for now; end of file or any other error
            // completes with what was read.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                done.complete(*report); // the supervisor has closed its end
            }
            return;
        }
    });
    connect(this, &QObject::destroyed, guard.get(), [done] { done.complete({}); });
    const QByteArray answer = co_await done;
    // When the object was destroyed during the wait, the destroyed handler completed it and no
    // member is touched.
    if (!self) {
        co_return QString();
    }
    m_notifier.reset();
    closeReadEnd();
    // "Fno such file" yields "no such file"; "S", an empty answer or anything else counts as
    // success.
    if (answer.startsWith('F')) {
        co_return QString::fromLocal8Bit(answer.mid(1));
    }
    co_return QString();
}

} // namespace TaskSupervisor

#endif
