#pragma once

#include "models/team.h"
#include "utils/async_utils.h"

#include <QString>

// A launch's question "which team?": the teams to choose from and the administration page, and the handle its
// launch awaits the answer on.
struct TeamQuestion {
    QString launchKey;
    TeamListResponse response;
    AsyncUtils::Completer<TeamSelectionResult> answer;
};
