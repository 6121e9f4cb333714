#pragma once

#include "models/project.h"

#include <QString>
#include <optional>
#include <variant>

// Which form the right pane shows in place of the selection, if any. A form's identity is this value: the
// pane keeps an open form (and what was typed in it) while the value stays equal and builds a new one when it
// changes. A project's form is for its folder, so a re-read record of the same folder is the same form.
namespace PaneMode {

struct None {
    bool operator==(const None&) const = default;
};

struct CreatingProject {
    bool operator==(const CreatingProject&) const = default;
};

struct ConfiguringProject {
    Project project;
    bool operator==(const ConfiguringProject& other) const { return project.path() == other.project.path(); }
};

struct AddingLaunchTarget {
    Project project;
    bool operator==(const AddingLaunchTarget& other) const { return project.path() == other.project.path(); }
};

// Opened again for a launch that needs a key, the form is a new one with that notice and service.
struct Settings {
    std::optional<QString> bannerMessage;
    std::optional<QString> prefilledService;
    bool operator==(const Settings&) const = default;
};

} // namespace PaneMode

using RightPaneMode = std::variant<PaneMode::None, PaneMode::CreatingProject, PaneMode::ConfiguringProject,
                                   PaneMode::AddingLaunchTarget, PaneMode::Settings>;
