#pragma once

#include <QString>

namespace RunKey {

// The text that files one run of a project's task or launch target: the project's path, ":" and the name,
// each with "%" written "%25" and ":" written "%3A", so that no two pairs share a key (a project "/x/a" with
// a target "b:c" and a project "/x/a:b" with a target "c" would otherwise share one). Where neither part
// holds either character, the key is the path, ":" and the name as they stand.
[[nodiscard]] QString of(const QString& projectPath, const QString& name);

} // namespace RunKey
