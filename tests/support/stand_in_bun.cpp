/*
 * Writes a shell script into the versioned binaries folder of the app data location, under the
 * platform's executable name for the runtime, so the app finds it as its managed runtime. A marker
 * file beside the script decides whether its "x" subcommand fails. installStandInBun overwrites
 * the script on every call and sets the owner's execute bit so it can run directly.
 */
#include "support/stand_in_bun.h"

#include "platform/binary_names.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QByteArray standInBunScript() {
    return R"(#!/bin/sh
case "$1" in
  install) echo "stand-in install"; exit 0 ;;
  run) exec /bin/sh "./scripts/$2.sh" ;;
  x)
    if [ -e "$0.fail-x" ]; then echo "stand-in x failed" >&2; exit 1; fi
    if [ "$*" = "x hugo-extended new site . --force" ]; then
      mkdir -p archetypes content layouts static
      printf "baseURL = 'https://example.org/'\n" > hugo.toml
      echo "stand-in site created"; exit 0
    fi ;;
esac
exit 64
)";
}

// The marker is the script's own path plus ".fail-x", which the script tests through "$0". An
// empty file is enough, since only its existence is checked.
void setStandInBunXFailing(const QString& bunPath, bool failing) {
    const QString marker = bunPath + QStringLiteral(".fail-x");
    if (failing) {
        QFile file(marker);
        file.open(QIODevice::WriteOnly);
    } else {
        QFile::remove(marker);
    }
}

QString installStandInBun() {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                               .filePath(QStringLiteral("binaries/bun-1.3.2"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(BinaryNames::executableName(QStringLiteral("bun")));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(standInBunScript());
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    return path;
}
