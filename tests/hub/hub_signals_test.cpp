#include "hub_fixture.h"
#include "support/pending_task.h"
#include "support/stand_in_bun.h"
#include "utils/task_utils.h"

#include <QFile>
#include <algorithm>

namespace {

// Replays the hub's precise signals onto a list of its own, the way a list model keeps its rows, and checks
// at every changed() that the replayed list is the hub's list, object for object. A signal missing, wrong or
// emitted before its change shows up as a mismatch.
class SignalMirror {
public:
    explicit SignalMirror(ProjectProvider& hub)
        : m_hub(hub)
        , m_rows(hub.projects()) {
        QObject::connect(&hub, &ProjectProvider::projectsReset, &m_context,
                         [this] { m_rows = m_hub.projects(); });
        QObject::connect(&hub, &ProjectProvider::projectInserted, &m_context, [this](qsizetype index) {
            ASSERT_TRUE(index >= 0 && index <= m_rows.size());
            m_rows.insert(index, m_hub.projects().at(index));
        });
        QObject::connect(&hub, &ProjectProvider::projectRemoved, &m_context, [this](qsizetype index) {
            ASSERT_TRUE(index >= 0 && index < m_rows.size());
            m_rows.removeAt(index);
        });
        QObject::connect(&hub, &ProjectProvider::projectMoved, &m_context,
                         [this](qsizetype from, qsizetype to) {
                             ASSERT_TRUE(from >= 0 && from < m_rows.size() && to >= 0 && to < m_rows.size());
                             m_rows.move(from, to);
                         });
        QObject::connect(&hub, &ProjectProvider::projectReplaced, &m_context, [this](qsizetype index) {
            ASSERT_TRUE(index >= 0 && index < m_rows.size());
            m_rows[index] = m_hub.projects().at(index);
        });
        QObject::connect(&hub, &ProjectProvider::taskChanged, &m_context,
                         [this](const QString& path, qsizetype index) {
                             // A changed task is a new value of the same row: take it from the hub, as a view
                             // applying the signal would.
                             Project* row = rowAt(path);
                             ASSERT_NE(row, nullptr) << path.toStdString();
                             const auto listed =
                                 std::find_if(m_hub.projects().begin(), m_hub.projects().end(),
                                              [&](const Project& project) { return project.path() == path; });
                             ASSERT_NE(listed, m_hub.projects().end());
                             ASSERT_TRUE(row->isSameObject(*listed));
                             *row = *listed;
                             ASSERT_TRUE(index >= 0 && index < row->tasks().size());
                             m_taskStatuses.append(row->tasks().at(index).status);
                         });
        QObject::connect(&hub, &ProjectProvider::importsChanged, &m_context, [this] { ++m_importChanges; });
        QObject::connect(&hub, &ProjectProvider::changed, &m_context, [this] { check(); });
    }

    void check() const {
        ASSERT_EQ(m_rows.size(), m_hub.projects().size());
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            EXPECT_TRUE(m_rows[i].isSameObject(m_hub.projects()[i])) << "row " << i;
        }
    }

    [[nodiscard]] const QList<TaskStatus>& taskStatuses() const { return m_taskStatuses; }
    [[nodiscard]] int importChanges() const { return m_importChanges; }

private:
    Project* rowAt(const QString& path) {
        for (Project& project : m_rows) {
            if (project.path() == path) {
                return &project;
            }
        }
        return nullptr;
    }

    ProjectProvider& m_hub;
    QObject m_context;
    QList<Project> m_rows;
    QList<TaskStatus> m_taskStatuses;
    int m_importChanges = 0;
};

} // namespace

TEST_F(HubTest, PreciseSignalsFollowEveryListChange) {
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString b = makeProject("b", R"({"name": "B"})");
    const QString c = makeProject("c", R"({"name": "C"})");
    const QString missing = QDir(home.path()).filePath(QStringLiteral("missing"));
    store({a, b, missing});
    ProjectProvider& provider = startHub();
    SignalMirror mirror(provider);
    ASSERT_EQ(provider.importErrors().size(), 1u);

    // The failed folder appears, then retry loads it into the list.
    makeProject("missing", R"({"name": "M"})");
    QCoro::waitFor(provider.retryImportProject(missing));
    EXPECT_GE(mirror.importChanges(), 2); // importing, then done
    EXPECT_TRUE(provider.importErrors().empty());

    const Project imported = runTask(ProjectService().reloadProject(Project("c", c))).value();
    QCoro::waitFor(provider.addProject(imported));
    QCoro::waitFor(provider.reorderProjects(0, 3));
    QCoro::waitFor(provider.reorderProjects(2, 0));
    // An outside edit reloads the project in place.
    home.writeFile(QStringLiteral("b/package.json"), R"({"name": "B2"})");
    ASSERT_TRUE(waitUntil([&] { return names().contains(QStringLiteral("B2")); }));
    QCoro::waitFor(provider.removeProject(provider.projects().at(1)));
    mirror.check();
    EXPECT_EQ(names(), (QStringList{"C", "A", "B2"}));
}

TEST_F(HubTest, TaskSignalNamesTheRowWhoseStatusChanged) {
    installStandInBun();
    const QString a = makeProject("a", R"({"name": "A", "scripts": {"first": "x", "ok": "x"}})");
    home.writeFile(QStringLiteral("a/scripts/ok.sh"), "echo fine\n");
    store({a});
    ProjectProvider& provider = startHub();
    SignalMirror mirror(provider);
    QList<qsizetype> rows;
    QObject::connect(&provider, &ProjectProvider::taskChanged, &provider,
                     [&](const QString& path, qsizetype index) {
                         EXPECT_EQ(path, a);
                         rows.append(index);
                     });
    const Project project = provider.projects().at(0);
    QCoro::waitFor(provider.toggleTask(project, project.tasks().at(1)));
    ASSERT_TRUE(
        waitUntil([&] { return provider.projects().at(0).tasks().at(1).status == TaskStatus::success; }));
    // Running, then success: two row changes, none for the output in between.
    EXPECT_EQ(rows, (QList<qsizetype>{1, 1}));
    EXPECT_EQ(mirror.taskStatuses(), (QList<TaskStatus>{TaskStatus::running, TaskStatus::success}));
}

TEST_F(HubTest, ARereadWithARunningTaskIsOneReplacementAndTheRowKeepsItsRun) {
    installStandInBun();
    const QString a = makeProject("a", R"({"name": "A", "scripts": {"first": "x", "long": "x"}})");
    home.writeFile(QStringLiteral("a/scripts/long.sh"), "while true; do echo tick; sleep 0.1; done\n");
    store({a});
    ProjectProvider& provider = startHub();
    SignalMirror mirror(provider);
    const Project before = provider.projects().at(0);
    provider.toggleTask(before, before.tasks().at(1));
    ASSERT_TRUE(waitUntil([&] {
        return provider.taskOutput(TaskUtils::getTaskKey(before, before.tasks().at(1)))
            .contains(QStringLiteral("tick"));
    }));

    // The configuration form hands over its re-read record (built here in memory, so that no folder-watch
    // reload comes in between): one replacement, no row signal of its own.
    QSignalSpy replaced(&provider, &ProjectProvider::projectReplaced);
    QSignalSpy taskRows(&provider, &ProjectProvider::taskChanged);
    const Project reread =
        Project::fromPackageJson(a, Json::parse(R"({"name": "A2", "scripts": {"first": "x", "long": "x"}})"));
    QCoro::waitFor(provider.updateProjectAfterConfiguration(reread));
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_EQ(taskRows.count(), 0);
    ASSERT_TRUE(provider.projects().at(0).isSameObject(reread));
    // The listed value carries the run; the value handed over stays as it was read.
    EXPECT_EQ(provider.projects().at(0).tasks().at(1).status, TaskStatus::running);
    EXPECT_EQ(reread.tasks().at(1).status, TaskStatus::idle);

    // The run's end is a row change of the reloaded record.
    QCoro::waitFor(provider.toggleTask(reread, reread.tasks().at(1)));
    ASSERT_TRUE(
        waitUntil([&] { return provider.projects().at(0).tasks().at(1).status == TaskStatus::idle; }));
    EXPECT_EQ(mirror.taskStatuses(), (QList<TaskStatus>{TaskStatus::running, TaskStatus::idle}));
}
