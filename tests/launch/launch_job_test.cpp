// A launch job drives whatever publisher its site calls for: a publisher that does nothing but what each
// case scripts shows which steps the job runs itself, what it hands over, and how it ends.

#include "launch_test_support.h"
#include "services/task_service.h"
#include "support/pending_task.h"

namespace {

// Step titles that the scripted publisher starts itself in act. The cases expect "Creating bundle"
// between preparing and publishing, but the publisher never starts that step, so the job runs it
// on its own between the two publisher calls.
const QString preparing = QStringLiteral("Preparing");
const QString bundling = QStringLiteral("Creating bundle");
const QString publishing = QStringLiteral("Publishing");
const QString rollingBack = QStringLiteral("Rolling back");

// What the scripted publisher does in each of its operations.
enum class Act {
    // Each member is one outcome for an operation. Every outcome starts its step and suspends once
    // before acting. Only succeed, cancel, a trusted host key and a chosen team reach the step's
    // completion.
    succeed,
    fail,       // fails its step and returns false
    raise,      // throws from its open step
    cancel,     // the launch is cancelled meanwhile, the step still succeeds
    askForTeam, // asks for a team: succeeds with the one chosen; a cancel of the user's ends the launch
    askHostKey, // asks whether to trust a host key: goes on when trusted, fails its step when not
};

// What the publisher was handed, for the case to read after the job is gone.
struct Seen {
    // Operation names in the order the job called them. Each is appended on entry, before the act
    // runs, so operations that fail or throw are listed too.
    QStringList calls;
    // Stays -1 unless publish ran and stored the bundle's file count.
    qint64 fileCount = -1;
    QByteArray rollbackHash;
    QString team;
    bool hostKeyTrusted = false;
};

// A publisher whose operations log themselves to the shared Seen and then run act. prepare uses
// prepareAct, while publish and rollback both use finalAct, so one field scripts whichever final
// operation the job chooses. Seen is held by shared pointer because the job owns and destroys the
// publisher before the case reads what was recorded.
class ScriptedPublisher final : public Publisher {
public:
    ScriptedPublisher(PublishContext context, Act prepareAct, Act finalAct, std::shared_ptr<Seen> seen)
        : m_context(std::move(context))
        , m_prepareAct(prepareAct)
        , m_finalAct(finalAct)
        , m_seen(std::move(seen)) {}

    [[nodiscard]] bool needsApiKey() const override { return false; }
    [[nodiscard]] bool hasTeams() const override { return true; }

    // Awaiting act inside this coroutine lets an exception from Act::raise leave prepare itself,
    // so the job sees it as its operation throwing.
    QCoro::Task<bool> prepare() override {
        m_seen->calls << QStringLiteral("prepare");
        auto acting = act(preparing, m_prepareAct);
        co_return co_await std::move(acting);
    }
    QCoro::Task<bool> publish(BundleBuilder::Bundle bundle) override {
        m_seen->calls << QStringLiteral("publish");
        // The job builds the bundle before handing it over. The test later expects 3 here: the two
        // written files plus package.json.
        m_seen->fileCount = bundle.fileCount;
        auto acting = act(publishing, m_finalAct);
        co_return co_await std::move(acting);
    }
    QCoro::Task<bool> rollback(QByteArray bundleHash) override {
        m_seen->calls << QStringLiteral("rollback");
        // A roll back receives the hash the job was constructed with, not a freshly built bundle.
        m_seen->rollbackHash = bundleHash;
        auto acting = act(rollingBack, m_finalAct);
        co_return co_await std::move(acting);
    }

private:
    QCoro::Task<bool> act(QString title, Act what) {
        // The step starts before anything can fail, so every case's titles include it. A throw
        // leaves it running; the expected "Exception: Unreachable" as its message shows the job
        // then fails it.
        m_context.steps->start(title);
        // Every operation suspends once, as a request would.
        co_await AsyncUtils::sleepFor(std::chrono::milliseconds(1));
        switch (what) {
        case Act::succeed:
            break;
        case Act::fail:
            // The publisher fails its own step here, so "Refused" is what the case finds as the
            // last step's message.
            m_context.steps->fail(QStringLiteral("Refused"));
            co_return false;
        case Act::raise:
            throw Exception(QStringLiteral("Unreachable"));
        case Act::cancel:
            // The step still completes and true is returned. In the case "a cancel during the
            // preparation" the titles end at bundling with "Cancelled", so the job notices the
            // cancel only once its next step has begun.
            m_context.cancel();
            break;
        case Act::askHostKey: {
            // The job forwards this question to its owner as hostKeyAsked and resumes this
            // coroutine with the answer given through answerHostKey, or with false when the launch
            // is cancelled meanwhile.
            auto asking = m_context.trustHostKey(QStringLiteral("web.example"), QStringLiteral("SHA256:abc"));
            if (!co_await std::move(asking)) {
                m_context.steps->fail(QStringLiteral("Host key not trusted"));
                co_return false;
            }
            m_seen->hostKeyTrusted = true;
            break;
        }
        case Act::askForTeam: {
            // Offers a single team, t1. The job emits teamAsked, and the test answers with the
            // case's teamAnswer through answerTeam.
            auto asking = m_context.askForTeam(TeamListResponse{{Team{QStringLiteral("t1"), {}}}, {}});
            const TeamSelectionResult answer = co_await std::move(asking);
            if (const auto* selected = std::get_if<TeamSelected>(&answer)) {
                m_seen->team = selected->teamId;
            } else {
                m_context.cancel();
                m_context.steps->fail(QStringLiteral("No team"));
                co_return false;
            }
            break;
        }
        }
        // Reached only by the outcomes that go on; it completes the step opened at the top of act.
        m_context.steps->complete();
        co_return true;
    }

    // Given by the job through the factory: the step reporter, cancellation and the two questions
    // to the owner.
    PublishContext m_context;
    Act m_prepareAct;
    Act m_finalAct;
    std::shared_ptr<Seen> m_seen;
};

} // namespace

// Each case makes a new job whose factory builds a ScriptedPublisher, runs it to its end through
// startJob and Pending, and then checks the calls, the step titles, the result, the finished
// signal, the figures and the job's self-deletion.
TEST_F(LaunchTest, AJobRunsItsOwnStepsAroundWhatThePublisherDoes) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    home.writeFile(QStringLiteral("site/about.html"), "y");
    const Project project = makeProject(QStringLiteral("site"));
    // Passed as the job's last argument, it turns the launch into a roll back: prepare, then
    // rollback, with no bundling or publish.
    const QByteArray earlier(32, 'e');
    struct Case {
        const char* name;
        bool rollback;
        Act prepareAct;
        Act finalAct;
        QStringList calls;
        QStringList titles;    // the steps in the order they began
        QString failedMessage; // of the last step, empty when the job succeeded
        bool cancelled;
        // Defaults to a cancelled answer, so only "a team chosen" answers with t1. Cases that
        // never ask ignore it.
        TeamSelectionResult teamAnswer = TeamSelectionCancelled{};
        // Stays empty unless the publisher received a TeamSelected answer.
        QString team = {}; // the team the publisher went on with
    };
    const QList<Case> cases = {
        {"a launch",
         false,
         Act::succeed,
         Act::succeed,
         {"prepare", "publish"},
         {preparing, bundling, publishing},
         {},
         false},
        {"a preparation that fails",
         false,
         Act::fail,
         Act::succeed,
         {"prepare"},
         {preparing},
         "Refused",
         false},
        {"a preparation that throws",
         false,
         Act::raise,
         Act::succeed,
         {"prepare"},
         {preparing},
         "Exception: Unreachable",
         false},
        {"a cancel during the preparation",
         false,
         Act::cancel,
         Act::succeed,
         {"prepare"},
         {preparing, bundling},
         "Cancelled",
         true},
        {"a publication that fails",
         false,
         Act::succeed,
         Act::fail,
         {"prepare", "publish"},
         {preparing, bundling, publishing},
         "Refused",
         false},
        {"a team chosen",
         false,
         Act::succeed,
         Act::askForTeam,
         {"prepare", "publish"},
         {preparing, bundling, publishing},
         {},
         false,
         TeamSelected{QStringLiteral("t1")},
         "t1"},
        {"a team question the user quits",
         false,
         Act::succeed,
         Act::askForTeam,
         {"prepare", "publish"},
         {preparing, bundling, publishing},
         "No team",
         true},
        {"a roll back",
         true,
         Act::succeed,
         Act::succeed,
         {"prepare", "rollback"},
         {preparing, rollingBack},
         {},
         false},
        {"a roll back that throws",
         true,
         Act::succeed,
         Act::raise,
         {"prepare", "rollback"},
         {preparing, rollingBack},
         "Exception: Unreachable",
         false},
    };
    // Shared by every case and disposed once at the end. Each case checks that its launch key is
    // gone from protocol after its job ends.
    auto protocol = std::make_shared<LaunchService>();
    auto builds = std::make_shared<TaskService>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<Seen>();
        // c is captured by reference because the job calls the factory while the case is still the
        // current loop element.
        LaunchJob::PublisherFactory factory = [&c, seen](PublishContext context, const QString&, const Site&,
                                                         const QString&) -> std::unique_ptr<Publisher> {
            return std::make_unique<ScriptedPublisher>(std::move(context), c.prepareAct, c.finalAct, seen);
        };
        // The test never deletes the job. The QPointer watched turns null when the job deletes
        // itself after ending, which the last check waits for.
        auto* job = new LaunchJob(protocol, builds, factory, project, project.sites().first(),
                                  c.rollback ? std::optional<QByteArray>(earlier) : std::nullopt);
        const QPointer<LaunchJob> watched(job);
        const QString key = job->launchKey();
        // The job is the context object, so both connections go away when the job deletes itself.
        QObject::connect(job, &LaunchJob::teamAsked, job,
                         [job, &c](const TeamListResponse&) { job->answerTeam(c.teamAnswer); });
        LaunchRecord record;
        LaunchFigures figures;
        std::optional<LaunchResult> finished;
        QObject::connect(job, &LaunchJob::finished, job, [&finished](LaunchResult r) { finished = r; });
        // Blocks until the job's task returns. Step reports accumulate in record, and the last
        // figures reported are kept in figures.
        const LaunchResult result =
            Pending<LaunchResult>(startJob(
                                      job, apiKey, [&record](LaunchStep step) { record.add(step); }, {},
                                      [&figures](const LaunchFigures& f) { figures = f; }))
                .get();

        EXPECT_EQ(seen->calls, c.calls);
        EXPECT_EQ(record.titles(), c.titles);
        // A launch succeeds exactly when the case expects no failure message.
        EXPECT_EQ(result.success, c.failedMessage.isEmpty());
        EXPECT_EQ(result.cancelled, c.cancelled);
        // The finished signal must fire as well as the task returning, and it must carry the same
        // outcome.
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->success, result.success);
        if (c.failedMessage.isEmpty()) {
            for (const LaunchStep& step : record.steps) {
                EXPECT_EQ(step.status, LaunchStepStatus::completed) << step.title.toStdString();
            }
        } else {
            EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
            EXPECT_EQ(record.last().message, c.failedMessage);
        }
        // The publisher gets the scanned launch directory (its two files and package.json), a roll back the
        // earlier bundle's hash, which the figures carry too.
        if (c.calls.contains(QStringLiteral("publish"))) {
            EXPECT_EQ(seen->fileCount, 3);
            EXPECT_EQ(figures.fileCount, 3);
            EXPECT_EQ(figures.bundleHash.size(), 32);
        }
        if (c.rollback) {
            EXPECT_EQ(seen->rollbackHash, earlier);
            EXPECT_EQ(figures.bundleHash, earlier);
        }
        EXPECT_EQ(seen->team, c.team);
        // The job's cancellation leaves nothing behind, and the job goes once it has ended.
        EXPECT_FALSE(protocol->hasLaunch(key));
        EXPECT_TRUE(waitUntil([&watched] { return watched.isNull(); }));
    }
    protocol->dispose();
    runTask(builds->dispose());
}

// The publisher's prepare asks about a host key. The owner's handler either answers it or cancels
// the job, and the case checks the result, the flags and the last step.
TEST_F(LaunchTest, AHostKeyQuestionGoesToTheOwnerAndACancelAnswersIt) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const Project project = makeProject(QStringLiteral("site"));
    enum class Answer { trust, refuse, cancel };
    struct Case {
        const char* name;
        Answer answer;
        bool success;
        bool cancelled;
        QString failedMessage;
    };
    const QList<Case> cases = {
        {"trusted", Answer::trust, true, false, {}},
        {"not trusted", Answer::refuse, false, false, QStringLiteral("Host key not trusted")},
        {"the launch stopped meanwhile", Answer::cancel, false, true, QStringLiteral("Host key not trusted")},
    };
    auto protocol = std::make_shared<LaunchService>();
    auto builds = std::make_shared<TaskService>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<Seen>();
        LaunchJob::PublisherFactory factory = [seen](PublishContext context, const QString&, const Site&,
                                                     const QString&) -> std::unique_ptr<Publisher> {
            return std::make_unique<ScriptedPublisher>(std::move(context), Act::askHostKey, Act::succeed,
                                                       seen);
        };
        // No earlier hash is given, so this is a normal launch rather than a roll back.
        auto* job = new LaunchJob(protocol, builds, factory, project, project.sites().first());
        QStringList asked;
        QObject::connect(job, &LaunchJob::hostKeyAsked, job,
                         [job, &c, &asked](const QString& host, const QString& fingerprint) {
                             asked << host << fingerprint;
                             if (c.answer == Answer::cancel) {
                                 // Cancelling instead of answering still ends the open question:
                                 // the case expects the publisher's "Host key not trusted" message
                                 // together with cancelled true.
                                 job->cancel();
                             } else {
                                 job->answerHostKey(c.answer == Answer::trust);
                             }
                         });
        LaunchRecord record;
        const LaunchResult result = Pending<LaunchResult>(startJob(job, apiKey, [&record](LaunchStep step) {
                                        record.add(step);
                                    })).get();
        EXPECT_EQ(asked, QStringList({QStringLiteral("web.example"), QStringLiteral("SHA256:abc")}));
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.cancelled, c.cancelled);
        // hostKeyTrusted is set only after a true answer, so it matches success in all three
        // cases.
        EXPECT_EQ(seen->hostKeyTrusted, c.success);
        if (!c.success) {
            // The question is asked inside prepare, so a failure ends on the preparing step.
            EXPECT_EQ(record.last().title, preparing);
            EXPECT_EQ(record.last().message, c.failedMessage);
        }
    }
    protocol->dispose();
    runTask(builds->dispose());
}
