#pragma once

#include <QLoggingCategory>

// One logging category per area of the application. Failures that are not shown to the user are logged
// here so they leave a trace; enable a category with QT_LOGGING_RULES, e.g. "vorn.launch.debug=true".
// Never log an API key, a request body or anything else that may carry one.
Q_DECLARE_LOGGING_CATEGORY(lcApp)         // vorn.app: start-up, the window, settings overrides
Q_DECLARE_LOGGING_CATEGORY(lcHub)         // vorn.hub: the state hub and the views' requests to it
Q_DECLARE_LOGGING_CATEGORY(lcProjects)    // vorn.projects: package.json reading, writing, creation
Q_DECLARE_LOGGING_CATEGORY(lcPreferences) // vorn.preferences: the preferences store
Q_DECLARE_LOGGING_CATEGORY(lcForms)       // vorn.forms: the forms (configuration, creation, settings)
Q_DECLARE_LOGGING_CATEGORY(lcKeys)        // vorn.keys: the credential store and API key requests
Q_DECLARE_LOGGING_CATEGORY(lcTasks)       // vorn.tasks: task processes
Q_DECLARE_LOGGING_CATEGORY(lcBinaries)    // vorn.binaries: the managed runtime's download
Q_DECLARE_LOGGING_CATEGORY(lcLaunch)      // vorn.launch: launches, discovery, teams
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)     // vorn.network: HTTP replies, limits, time-outs
Q_DECLARE_LOGGING_CATEGORY(lcAsync)       // vorn.async: coroutines started without being awaited
Q_DECLARE_LOGGING_CATEGORY(lcCli)         // vorn.cli: the command-line publisher
