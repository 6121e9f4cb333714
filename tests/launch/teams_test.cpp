// Team-owned domains: the team list, the question loop and the team on every later request.

#include "base/app_config.h"
#include "launch_test_support.h"

#include <QCborArray>

namespace {

// This is the title of the launch step in which the team question is asked.
const QString suggesting = QStringLiteral("Suggesting bundle");

// Answers the team questions from a script, recording the lists it was shown.
struct TeamAnswers {
    // Entry n of the script answers the n-th question. Each entry receives the list that was
    // shown.
    QList<std::function<TeamSelectionResult(const TeamListResponse&)>> script;
    // Each list shown is recorded, including the lists for questions past the end of the script.
    QList<TeamListResponse> asked;

    // The coroutine captures `this`, so the TeamAnswers object must outlive the launch that uses
    // the callback.
    LaunchService::TeamSelectionCallback callback() {
        return [this](TeamListResponse list) -> QCoro::Task<TeamSelectionResult> {
            asked.append(list);
            const auto index = asked.size() - 1;
            // A question past the end of the script is answered with a cancellation, so an
            // unexpected extra question ends the selection instead of looping.
            TeamSelectionResult answer =
                index < script.size() ? script[index](list) : TeamSelectionCancelled{};
            co_return answer;
        };
    }
};

} // namespace

TEST_F(LaunchTest, ATeamOwnedDomainAsksForATeamAndRefreshListsAgain) {
    home.writeFile(QStringLiteral("site/index.html"), "team site");
    // The domain belongs to team t2, while the key at first sees only t1, so the first list lacks
    // the owner.
    server->setDomainTeam(siteDomain, QStringLiteral("t2"));
    server->setTeams(apiKey, {Team{QStringLiteral("t1"), QStringLiteral("Alpha")}});
    const Project project = makeProject(QStringLiteral("site"));

    TeamAnswers answers;
    // The first answer adds t2 on the service and asks for a refresh. The second answer then picks
    // t2 from the refreshed list.
    answers.script = {
        [this](const TeamListResponse&) {
            // The team appears on the service while the user looks; Refresh shows it.
            server->setTeams(apiKey, {Team{QStringLiteral("t1"), QStringLiteral("Alpha")},
                                      Team{QStringLiteral("t2"), std::nullopt}});
            return TeamSelectionResult{RefreshTeamList{}};
        },
        [](const TeamListResponse&) { return TeamSelectionResult{TeamSelected{QStringLiteral("t2")}}; },
    };
    LaunchRecord record;
    EXPECT_TRUE(launch(project, record, answers.callback()).success);

    ASSERT_EQ(answers.asked.size(), 2);
    EXPECT_EQ(answers.asked[0].teams.size(), 1);
    ASSERT_EQ(answers.asked[1].teams.size(), 2);
    // Team t2 has no name, so its display name falls back to its id.
    EXPECT_EQ(answers.asked[1].teams[1].displayName(), QStringLiteral("t2"));
    EXPECT_EQ(answers.asked[1].adminUrl, server->origin() + QStringLiteral("/account/teams"));

    const LaunchStep* step = record.step(suggesting);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->status, LaunchStepStatus::completed);
    EXPECT_FALSE(step->message.has_value());
    // The log lines show the full path: the refusal, two fetches, the choice, the retry and the
    // success.
    EXPECT_EQ(step->logs, (QStringList{
                              QStringLiteral("Server responded: 200"),
                              QStringLiteral("🔐 Domain requires team ID authentication"),
                              QStringLiteral("Fetching available teams"),
                              QStringLiteral("Found 1 team(s)"),
                              QStringLiteral("Refreshing team list"),
                              QStringLiteral("Fetching available teams"),
                              QStringLiteral("Found 2 team(s)"),
                              QStringLiteral("✅ Using team: t2"),
                              QStringLiteral("Retrying bundle suggestion"),
                              QStringLiteral("Server responded: 200"),
                              QStringLiteral("✅ Team authentication successful"),
                          }));
    // While the question was open the step was paused with its message; resuming cleared it.
    const auto paused = std::find_if(record.updates.begin(), record.updates.end(), [](const LaunchStep& s) {
        return s.status == LaunchStepStatus::paused;
    });
    ASSERT_NE(paused, record.updates.end());
    EXPECT_EQ(paused->message, QStringLiteral("Waiting for team selection"));
    EXPECT_EQ(paused->title, suggesting);

    // The team list carries the key alone; every request after the choice carries the team.
    const auto& requests = server->requests();
    bool chosen = false;
    for (const auto& request : requests) {
        // Team list requests carry only key 1 (the API key), even after a team has been chosen.
        if (request.path == QLatin1String("/api/0/teams")) {
            EXPECT_EQ(request.keyOrder, QList<qint64>{1});
            continue;
        }
        // Requests outside /api/0/ carry no envelope to check.
        if (!request.path.startsWith(QLatin1String("/api/0/"))) {
            continue;
        }
        // `chosen` is updated only after this check, so the first request with key 2 is not
        // compared here. Every later API request must then carry t2.
        if (chosen) {
            EXPECT_EQ(request.envelope.value(2).toString(), QStringLiteral("t2"))
                << request.path.toStdString();
        }
        chosen = chosen || request.envelope.contains(2);
    }
    EXPECT_TRUE(chosen);
    // There are two fetches: the first question and the refresh.
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/teams")), 2);
    EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());
    EXPECT_TRUE(server->violations().isEmpty());
}

TEST_F(LaunchTest, TeamChoicesThatDoNotLeadToATeamFailTheSuggestion) {
    // The domain's owner is not among the teams the key can see, so no answer can succeed.
    server->setDomainTeam(siteDomain, QStringLiteral("owner"));
    server->setTeams(apiKey, {Team{QStringLiteral("other"), QStringLiteral("Other")}});
    struct Case {
        const char* name;
        bool cancelLaunchFirst;
        std::function<TeamSelectionResult(const TeamListResponse&)> answer;
        QString message;
        QString lastLog;
        bool cancelled;
    };
    // Cancelled: the user ended the attempt (nothing to keep in the history), as against a failure.
    const QList<Case> cases = {
        {"a team that does not own the domain", false,
         [](const TeamListResponse&) { return TeamSelectionResult{TeamSelected{QStringLiteral("other")}}; },
         QStringLiteral("Team authentication failed"), QStringLiteral("Server responded: 200"), false},
        {"the user cancels", false,
         [](const TeamListResponse&) { return TeamSelectionResult{TeamSelectionCancelled{}}; },
         QStringLiteral("Team selection cancelled or unavailable"), QStringLiteral("Found 1 team(s)"), true},
        {"an empty identifier", false,
         [](const TeamListResponse&) { return TeamSelectionResult{TeamSelected{}}; },
         QStringLiteral("Team selection cancelled or unavailable"), QStringLiteral("Found 1 team(s)"), false},
        {"the launch is stopped while the question is open", true,
         [](const TeamListResponse&) { return TeamSelectionResult{TeamSelectionCancelled{}}; },
         QStringLiteral("Team selection cancelled or unavailable"),
         QStringLiteral("Team selection cancelled"), true},
    };
    // Each case uses its own folder (site1 to site4), so each launch has its own project.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("site%1").arg(++round);
        home.writeFile(folder + QStringLiteral("/index.html"), "x");
        const Project project = makeProject(folder);
        TeamAnswers answers;
        // `c` and `project` are captured by reference, and that holds because the callback runs
        // within this iteration's launch.
        answers.script = {[&](const TeamListResponse& list) {
            // Cancelling before the answer returns tests a launch stopped while the question is
            // still open.
            if (c.cancelLaunchFirst) {
                service->cancelLaunch(keyOf(project));
            }
            return c.answer(list);
        }};
        LaunchRecord record;
        const LaunchResult result = launch(project, record, answers.callback());
        EXPECT_FALSE(result.success);
        // An empty identifier is a failure, not a cancellation, even though it shows the same
        // message as the user cancelling.
        EXPECT_EQ(result.cancelled, c.cancelled);
        // A failed or cancelled choice ends the step without asking again.
        EXPECT_EQ(answers.asked.size(), 1); // never asked again
        EXPECT_EQ(record.last().title, suggesting);
        EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
        EXPECT_EQ(record.last().message, c.message);
        EXPECT_EQ(record.last().logs.lines().last(), c.lastLog);
    }
}

TEST_F(LaunchTest, AnAccountWithoutTeamsIsStillAskedAndPointedToTheTeamPage) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    // Here the key has no teams at all, yet the question is still asked.
    server->setDomainTeam(siteDomain, QStringLiteral("owner"));
    const Project project = makeProject(QStringLiteral("site"));
    TeamAnswers answers;
    // Choosing to create a team leads to a second question, which the script then cancels.
    answers.script = {[](const TeamListResponse&) { return TeamSelectionResult{CreateNewTeam{}}; },
                      [](const TeamListResponse&) { return TeamSelectionResult{TeamSelectionCancelled{}}; }};
    LaunchRecord record;
    EXPECT_FALSE(launch(project, record, answers.callback()).success);
    const QString page = server->origin() + QStringLiteral("/account/teams");
    EXPECT_EQ(answers.asked.size(), 2);
    const QStringList logs = record.last().logs.lines();
    // The first two log lines are skipped. The account page is named once on each fetch and once
    // more after the create answer.
    EXPECT_EQ(logs.mid(2), (QStringList{
                               QStringLiteral("Fetching available teams"),
                               QStringLiteral("No teams found for this account"),
                               QStringLiteral("Create a team at ") + page,
                               QStringLiteral("Please create a team at ") + page,
                               QStringLiteral("Then select \"Refresh\" to see the new team"),
                               QStringLiteral("Fetching available teams"),
                               QStringLiteral("No teams found for this account"),
                               QStringLiteral("Create a team at ") + page,
                           }));
}

TEST_F(LaunchTest, TheTeamListIsReadStrictly) {
    // One map has a name but no id (key 1), and one has an id but no name. The integer 7 in the
    // listed array is not a map.
    QCborMap teamWithoutId;
    teamWithoutId.insert(2, QStringLiteral("nameless"));
    QCborMap teamIdOnly;
    teamIdOnly.insert(1, QStringLiteral("t1"));
    QCborMap listed;
    listed.insert(5, QCborArray{teamWithoutId, teamIdOnly, 7});
    QCborMap noPage;
    noPage.insert(5, QStringLiteral("not an array"));
    QCborMap pageNotText;
    pageNotText.insert(6, 5);

    // Each call replaces the service's behaviour for the team list, then runs a fresh listing.
    const auto listWith = [this](const FakeHostingService::Behaviour& behaviour) {
        server->setBehaviour(QStringLiteral("/api/0/teams"), behaviour);
        return runTask(service->listTeams(server->origin(), apiKey));
    };
    const TeamListResponse one = listWith({.rawBody = FakeHostingService::gzip(QCborValue(listed).toCbor())});
    // Only the entry with an id is kept. The entry without an id and the non-map entry are
    // dropped, not failed.
    ASSERT_EQ(one.teams.size(), 1);
    EXPECT_EQ(one.teams[0].id, QStringLiteral("t1"));
    EXPECT_FALSE(one.teams[0].name.has_value());
    // With no key 6 in the answer, the admin page falls back to the configured one.
    EXPECT_EQ(one.adminUrl, AppConfig::adminUrl());
    // A key 5 that is not an array reads as no teams, not as an error.
    EXPECT_TRUE(listWith({.rawBody = FakeHostingService::gzip(QCborValue(noPage).toCbor())}).teams.isEmpty());

    server->setBehaviour(QStringLiteral("/api/0/teams"), {.status = 500});
    EXPECT_EQ(awaitFailure(service->listTeams(server->origin(), apiKey)),
              QStringLiteral("Exception: List teams failed: 500"));

    // The team list limit is separate from the request limit, and the message gives it in seconds.
    service->setLimits({.teamList = std::chrono::milliseconds(300)});
    server->setBehaviour(QStringLiteral("/api/0/teams"), {.neverAnswer = true});
    EXPECT_EQ(awaitFailure(service->listTeams(server->origin(), apiKey)),
              QStringLiteral("TimeoutException: Team list request timed out after 0.3 seconds"));

    // In a launch, a listing that fails ends the choice with a log line naming the error.
    server->setBehaviour(QStringLiteral("/api/0/teams"),
                         {.rawBody = FakeHostingService::gzip(QCborValue(pageNotText).toCbor())});
    const QString typeError = awaitFailure(service->listTeams(server->origin(), apiKey));
    // The listing really failed, so its message can be matched in the launch log below.
    EXPECT_NE(typeError, QStringLiteral("(no error)"));
    home.writeFile(QStringLiteral("site/index.html"), "x");
    server->setDomainTeam(siteDomain, QStringLiteral("owner"));
    TeamAnswers answers;
    LaunchRecord record;
    // The listing fails before any question, so the callback is never called.
    EXPECT_FALSE(launch(makeProject(QStringLiteral("site")), record, answers.callback()).success);
    EXPECT_TRUE(answers.asked.isEmpty());
    EXPECT_EQ(record.last().logs.lines().last(), QStringLiteral("Failed to fetch teams: ") + typeError);
    EXPECT_EQ(record.last().message, QStringLiteral("Team selection cancelled or unavailable"));
}
