/*
 * Writes an executable POSIX shell script named bun into the given folder and reads back what it
 * logged. Each run first appends one line to calls.log in the same folder. It then answers only
 * the install call and the new-site call, writing their files and output and exiting with the
 * codes from Behaviour. Any other argument list prints a message to the error stream and exits 99.
 */
#include "recording_bun.h"

#include "support/temp_home.h"

#include <QDir>
#include <QFile>

// Output with a non-ASCII character and no final line feed: it must reach the callback exactly as printed.
const QString RecordingBun::installOutput =
    QStringLiteral("bun install v1.3.2\n\n+ hugo-extended@0.153.2\n\n1 package installed [40.00ms]\n");
const QString RecordingBun::generateOutput =
    QStringLiteral("Congratulations! Your new Hugo site was created.\n\nJust a few more steps\u2026");

namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so that it's becomes 'it'\''s' and the shell passes it through as one literal word.
QByteArray shellQuoted(const QByteArray& text) {
    QByteArray quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace

RecordingBun::RecordingBun(const QString& folder, const Behaviour& behaviour)
    : m_folder(folder)
    , m_path(QDir(folder).filePath(QStringLiteral("bun")))
    , m_log(QDir(folder).filePath(QStringLiteral("calls.log"))) {
    QDir().mkpath(folder);
    QByteArray script = "#!/bin/sh\n";
    // ${PATH%%:*} removes everything from the first colon on, which leaves the first PATH entry.
    // Appending with >> keeps every earlier call in the log.
    script += "printf '%s|%s|%s\\n' \"$PWD\" \"${PATH%%:*}\" \"$*\" >> " + shellQuoted(m_log.toUtf8()) + "\n";
    script += "if [ \"$1\" = install ]; then\n";
    script += "  mkdir -p node_modules/.bin\n";
    // printf '%s' prints the text as it stands, with no escape handling and no added line feed.
    script += "  printf '%s' " + shellQuoted(installOutput.toUtf8()) + "\n";
    if (!behaviour.packageJsonAfterInstall.isEmpty()) {
        script += "  printf '%s' " + shellQuoted(behaviour.packageJsonAfterInstall) + " > package.json\n";
    }
    script += "  exit " + QByteArray::number(behaviour.installExit) + "\n";
    script += "fi\n";
    script += "if [ \"$*\" = 'x hugo-extended new site . --force' ]; then\n";
    script += "  mkdir -p archetypes assets content data i18n layouts static themes\n";
    script += "  printf '+++\\ndate = {{ .Date }}\\n+++\\n' > archetypes/default.md\n";
    script += "  printf \"baseURL = 'https://example.org/'\\ntitle = 'My New Hugo Site'\\n\" > hugo.toml\n";
    // Hugo's own messages arrive on the error stream too; they are passed on like the rest.
    script += "  printf '%s' " + shellQuoted(generateOutput.toUtf8()) + " >&2\n";
    script += "  exit " + QByteArray::number(behaviour.generateExit) + "\n";
    script += "fi\n";
    script += "echo \"unexpected call: $*\" >&2\nexit 99\n";

    QFile file(m_path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(script);
    file.close();
    // The owner execute bit lets the file be run directly under the name bun.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

QStringList RecordingBun::calls() const {
    // SkipEmptyParts drops the empty piece that follows the final line feed, so the list has
    // exactly one entry per call.
    return QString::fromUtf8(readFileBytes(m_log)).split(u'\n', Qt::SkipEmptyParts);
}
