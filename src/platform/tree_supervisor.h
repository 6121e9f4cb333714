#pragma once

#include <QtGlobal>

#if defined(Q_OS_LINUX)

// The process that stands between this program and a task's program (Linux). It is the child that QProcess
// starts; it marks itself a child subreaper, forks the task, and stays behind as the task's parent. Every
// process the task starts, double-forked, detached, or moved to a session or process group of its own,
// remains its descendant: an orphan is handed to the nearest subreaper up its line of parents, which is this
// one. It ends all of them, and then exits the way the task did, when
// - the task's program exits (what it left behind does not outlive it, as a CI runner ends what a job left),
// - it gets SIGTERM (ProcessTree::killTree: the stop), or
// - this program is gone however it ended (SIGKILL included): the lifeline's write end, which only this
//   program holds, is closed.
// A program the task merely talked to (a browser already running, asked by the desktop's opener to show a
// page) was never forked from the task, so it is no descendant and is never touched.
namespace TreeSupervisor {

// Runs in QProcess's forked child before exec, so only async-signal-safe calls. Returns in the task's
// process, which then goes on to exec the program; the supervisor never returns. `lifelineReadEnd` is the
// read end of a pipe whose write end only this program holds (-1: none).
void splitOff(int lifelineReadEnd);

} // namespace TreeSupervisor

#endif
