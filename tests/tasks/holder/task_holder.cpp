#include "platform/managed_process.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Runs its arguments as a task, passes the task's output on to its own standard output, and then waits to be
// killed: the tests end it with SIGKILL and look for what the task left behind.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fputs("usage: task_holder PROGRAM [ARGUMENT]...\n", stderr);
        return 64;
    }
    const QString program = arguments.takeFirst();
    ManagedProcess process;
    QObject::connect(&process, &ManagedProcess::output, [](const QString& chunk) {
        const QByteArray bytes = chunk.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    });
    QCoro::waitFor(
        process.start(program, arguments, QDir::tempPath(), QProcessEnvironment::systemEnvironment()));
    return QCoreApplication::exec();
}
