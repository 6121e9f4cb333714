/*
 * Runs a program to its end and packs its exit code, standard output and standard error into a
 * ProgramRun, whose describe() turns the three into one text for assertion messages. By default
 * the program gets programEnvironment(), which sets ASAN_OPTIONS to turn leak detection off and
 * drops the display variables. Failures never throw: a start failure or a timeout is reported in
 * err.
 */
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a program to its end and keeps what it said. The environment is this process's, with leak checks off
// (sanitized builds) and without a display unless the caller adds one.
struct ProgramRun {
    // Stays -1 when the program never started or did not exit normally, such as a crash or a kill,
    // so any check against 0 fails in those cases too.
    int exitCode = -1;
    QString out;
    QString err;

    [[nodiscard]] std::string describe() const {
        return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
            .arg(exitCode)
            .arg(out, err)
            .toStdString();
    }
};

inline QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert replaces any ASAN_OPTIONS the caller's environment already had.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(display));
    }
    return env;
}

inline ProgramRun runProgram(const QString& program, const QStringList& arguments,
                             const QString& workingDirectory = {},
                             const QProcessEnvironment& env = programEnvironment(), int timeoutMs = 120000) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(10000)) {
        // Returns right away with exitCode -1 and with Qt's reason in err, prefixed by the program
        // name.
        run.err = program + QStringLiteral(": ") + process.errorString();
        return run;
    }
    // Closes the program's standard input, so a program that reads it gets end of input instead of
    // waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        // The killed process ends with a crash status, so the line that sets exitCode gives -1,
        // and the "timed out" note stays ahead of the stderr that is appended afterwards.
        process.kill();
        process.waitForFinished(5000);
        run.err = QStringLiteral("timed out\n");
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}
