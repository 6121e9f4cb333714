#pragma once

#include <QString>
#include <QStringList>

// A stand-in for the Bun executable that records each call (working folder, first PATH entry, arguments) and
// does what "bun install" and "bun x hugo-extended new site . --force" would do to a folder, printing fixed
// output. Its exit codes are chosen by the test.
class RecordingBun {
public:
    struct Behaviour {
        int installExit = 0;
        int generateExit = 0;
        // The install rewrites package.json with this text when set, as a package manager may.
        QByteArray packageJsonAfterInstall;
    };

    RecordingBun(const QString& folder, const Behaviour& behaviour);

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] QString folder() const { return m_folder; }
    // One entry per call: "<working folder>|<first PATH entry>|<arguments joined by spaces>".
    [[nodiscard]] QStringList calls() const;

    static const QString installOutput;
    static const QString generateOutput;

private:
    QString m_folder;
    QString m_path;
    QString m_log;
};
