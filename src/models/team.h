#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

struct Team {
    QString id;
    std::optional<QString> name;
    // The name when present and not empty, otherwise the identifier.
    [[nodiscard]] QString displayName() const { return name && !name->isEmpty() ? *name : id; }
    [[nodiscard]] bool operator==(const Team&) const = default;
};

struct TeamListResponse {
    QList<Team> teams;
    QString adminUrl;
};

// The user's answer to a team question.
struct TeamSelected {
    QString teamId;
};
struct TeamSelectionCancelled {};
struct RefreshTeamList {};
struct CreateNewTeam {};
using TeamSelectionResult =
    std::variant<TeamSelected, TeamSelectionCancelled, RefreshTeamList, CreateNewTeam>;
