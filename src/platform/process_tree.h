#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The per-OS primitives behind child processes: a program is always started directly (never through a
// shell, so a script name from package.json cannot become a command of its own), as the root of a process
// tree that can be ended as a whole.
namespace ProcessTree {

// How the tree that prepare() set up is ended.
enum class TreeRoot {
    // The started process is a supervisor (Linux): the subreaper of every process of the task, which it ends
    // on SIGTERM, when the task's program exits and when this program ends.
    Supervisor,
    // The started process is the task's program, leading a process group of its own (or, on Windows, the
    // root of a process tree).
    Group,
};

// Makes `process` start as the root of its own tree. On Unix the child calls setsid(), so it leads a new
// session and process group; on Windows the process is started as is and its tree is found by taskkill.
//
// On Linux, given a `reportFd` (see TaskSupervisor::StartReport) and where the supervising program is
// installed, the started process is that supervisor, which starts the program set on `process` and stays its
// parent: whatever the program starts, even what detaches or moves to a new session or process group, is
// ended when the program exits, on killTree, and when this program ends however it ends (SIGKILL, a crash).
// Elsewhere, and without it, a small guard process in the new group kills the group when this program ends
// (what left the group escapes it); on Windows see bindToProgram.
//
// On Unix, `outputFd`, when not -1, becomes the child's standard output and standard error (in place of
// whatever QProcess set up for them).
TreeRoot prepare(QProcess& process, int outputFd = -1, int reportFd = -1);

// Call once `pid`, started after prepare(), runs. On Windows it joins a job object that kills its processes
// when the program ends; elsewhere nothing is left to do.
void bindToProgram(qint64 pid);

// Forcibly ends the tree rooted at `pid`: SIGTERM to its supervisor, which SIGKILLs every process of the
// task; SIGKILL to its process group; on Windows "taskkill /F /T /PID". The signals are sent before this
// returns. Returns false when they could not be sent (no such process or group, or taskkill could not be
// started).
bool killTree(qint64 pid, TreeRoot root);

// Whether any process of the tree rooted at `pid` is still alive (on Unix: a member of its process group that
// is not a zombie; a zombie has ended and only waits to be reaped, possibly by a parent that never does).
// On Windows the tree cannot be found again once its root is gone, so this answers false.
[[nodiscard]] bool isTreeAlive(qint64 pid);

// Sends the kill signal to the single process `pid`, ignoring every error.
void killProcess(qint64 pid);

// Opens `path` in the system's file explorer, started detached and without a shell. Returns once the
// explorer has been started; throws Exception when it cannot be started.
void openFolder(const QString& path);

} // namespace ProcessTree
