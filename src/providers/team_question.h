#pragma once

#include "models/team.h"

#include <QString>

// A launch's question "which team?": the teams to choose from and the administration page. Its launch job
// takes the answer.
struct TeamQuestion {
    QString launchKey;
    TeamListResponse response;
};
