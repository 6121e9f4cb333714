#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Looks at the system's process table (Linux /proc): which processes are still alive.
namespace ProcessProbe {

// The ids of the processes of process group `group` that are alive (zombies count as ended).
[[nodiscard]] QList<qint64> livingInGroup(qint64 group);
// The process group of `pid`, or -1 when it is gone.
[[nodiscard]] qint64 groupOf(qint64 pid);
// Whether `pid` is alive (not a zombie).
[[nodiscard]] bool isAlive(qint64 pid);
// The living processes whose command line or starting environment holds `marker`: what a test's processes
// left behind, wherever they moved (another session, process group or parent).
[[nodiscard]] QList<qint64> carrying(const QByteArray& marker);
// Kills every living process that carries `marker`; a test's clean-up.
void killCarrying(const QByteArray& marker);

} // namespace ProcessProbe
