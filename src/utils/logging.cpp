#include "utils/logging.h"

// Information, warnings and errors are on by default; debug output is opt-in per category.
Q_LOGGING_CATEGORY(lcApp, "vorn.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHub, "vorn.hub", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProjects, "vorn.projects", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPreferences, "vorn.preferences", QtInfoMsg)
Q_LOGGING_CATEGORY(lcForms, "vorn.forms", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKeys, "vorn.keys", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTasks, "vorn.tasks", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBinaries, "vorn.binaries", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLaunch, "vorn.launch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "vorn.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAsync, "vorn.async", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCli, "vorn.cli", QtInfoMsg)
