/*
 * Reads the Linux /proc table to tell which processes are still running, either by process group
 * or by a marker in their command line or environment. A private parser, readStat, takes the state
 * letter and the process group from /proc/<pid>/stat. Every public query goes through it, so a
 * process that ends during a scan just drops out when its file no longer opens. Zombie ('Z') and
 * dead ('X') states count as ended in every query, and killCarrying picks its targets through
 * carrying.
 */
#include "support/process_probe.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <csignal>

namespace {

// The two stat fields the queries need; '?' and -1 stay when the line cannot be read.
struct StatLine {
    char state = '?';
    qint64 group = -1;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses, so the fields
// are read after the last ")".
bool readStat(qint64 pid, StatLine& out) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = file.readAll();
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) {
        return false;
    }
    // Skips the ")" and the space after it, so fields[0] is the state, fields[1] the parent and
    // fields[2] the group. For example "12 (a) b) S 1 12 ..." gives "S", "1", "12".
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (fields.size() < 3) {
        return false;
    }
    out.state = fields[0].isEmpty() ? '?' : fields[0][0];
    out.group = fields[2].toLongLong();
    return true;
}

} // namespace

namespace ProcessProbe {

QList<qint64> livingInGroup(qint64 group) {
    QList<qint64> living;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        StatLine stat;
        // Entries of /proc whose names are not numbers are skipped.
        if (isNumber && readStat(pid, stat) && stat.group == group && stat.state != 'Z' &&
            stat.state != 'X') {
            living.append(pid);
        }
    }
    return living;
}

qint64 groupOf(qint64 pid) {
    StatLine stat;
    return readStat(pid, stat) ? stat.group : -1;
}

bool isAlive(qint64 pid) {
    StatLine stat;
    return readStat(pid, stat) && stat.state != 'Z' && stat.state != 'X';
}

QList<qint64> carrying(const QByteArray& marker) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber || !isAlive(pid)) {
            continue;
        }
        // A process counts once, even when both files hold the marker.
        for (const char* part : {"cmdline", "environ"}) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(part)));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker)) {
                found.append(pid);
                break;
            }
        }
    }
    return found;
}

void killCarrying(const QByteArray& marker) {
    // Any failed kill, such as for a process that ended since the scan, is ignored.
    for (const qint64 pid : carrying(marker)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

} // namespace ProcessProbe
