#pragma once

#include "models/project.h"
#include "publish/launch_steps.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class TaskService;

// The build a launch runs before it publishes: the project's "build" script, run through the launches' own
// TaskService.
namespace LaunchBuild {

struct Outcome {
    bool succeeded = false;
    QStringList failureLog; // what the step shows should the build have failed
};

// One line of the build's output (standard output and standard error as they arrive), without its line end.
using OutputCallback = std::function<void(const QString& line)>;
// The build script's exit code once it has ended.
using ExitCallback = std::function<void(int exitCode)>;

// Runs `buildTask`. Its output goes to `onOutput` line by line as it comes; there is no time limit and
// cancellation does not stop a running build. A build still waiting for the runtime has not started:
// cancelling the launch stops it there, and its download with it. A download of the runtime that the start
// waits for is logged in the current step of `steps`.
QCoro::Task<Outcome> run(std::shared_ptr<TaskService> tasks, std::shared_ptr<LaunchSteps> steps,
                         Project project, Task buildTask, OutputCallback onOutput, ExitCallback onExit,
                         std::function<bool()> cancelled);

} // namespace LaunchBuild
