#pragma once

#include "models/launch_step.h"
#include "utils/json_utils.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

enum class TaskStatus { idle, running, success, failed };
enum class TaskType { script, install, create };
enum class ProjectType { defaultType, eleventy, hugo };

// The first of `items` (tasks or sites of a project) called `name`.
template <typename Item>
[[nodiscard]] std::optional<Item> firstNamed(const QList<Item>& items, const QString& name) {
    for (const Item& item : items) {
        if (item.name == name) {
            return item;
        }
    }
    return std::nullopt;
}

[[nodiscard]] QString projectTypeTitle(ProjectType type);
[[nodiscard]] QString projectTypeDescription(ProjectType type);
[[nodiscard]] const QList<ProjectType>& allProjectTypes();

// Every record carries an identity: a copy of the C++ value is the same record, copyWith makes a new one.
// The hub replaces "the same object" in a list (a task that was reloaded meanwhile is a different object),
// which is what this identity answers.
class RecordIdentity {
public:
    RecordIdentity();
    [[nodiscard]] bool operator==(const RecordIdentity& other) const { return m_id == other.m_id; }

private:
    quint64 m_id;
};

// One runnable entry of a project: a package.json script, the dependency install, or the creation task.
struct Task {
    QString name;
    QString command;
    TaskType type = TaskType::script;
    TaskStatus status = TaskStatus::idle;
    std::optional<int> lastExitCode;
    QString output;
    RecordIdentity identity;

    // An argument not given, or given as nullopt, keeps the current value; lastExitCode cannot be cleared.
    [[nodiscard]] Task copyWith(std::optional<TaskStatus> newStatus = std::nullopt,
                                std::optional<int> newLastExitCode = std::nullopt,
                                std::optional<QString> newOutput = std::nullopt) const;
    [[nodiscard]] bool isSameObject(const Task& other) const { return identity == other.identity; }
};

// A launch target: a domain on a hosting service.
struct Site {
    QString name;
    QString domain;
    QString service;
    TaskStatus status = TaskStatus::idle;
    QList<LaunchStep> steps;
    RecordIdentity identity;

    [[nodiscard]] Site copyWith(std::optional<TaskStatus> newStatus = std::nullopt,
                                std::optional<QList<LaunchStep>> newSteps = std::nullopt) const;
    [[nodiscard]] bool isSameObject(const Site& other) const { return identity == other.identity; }
};

// A project folder with its package.json: an immutable value. A task or site that changes makes a new value
// (withTask/withSite) that is still the same record (isSameObject); the hub puts it in its list in place of
// the old one, and whoever holds an older value keeps what it read.
class Project {
public:
    Project(QString name, QString path, QList<Task> tasks = {}, QList<Site> sites = {},
            std::optional<QString> directory = std::nullopt);

    [[nodiscard]] const QString& name() const { return d->name; }
    [[nodiscard]] const QString& path() const { return d->path; }
    [[nodiscard]] const QList<Task>& tasks() const { return d->tasks; }
    [[nodiscard]] const QList<Site>& sites() const { return d->sites; }
    [[nodiscard]] const std::optional<QString>& directory() const { return d->directory; }

    // This record with the task (or site) at `index` replaced.
    [[nodiscard]] Project withTask(qsizetype index, Task task) const;
    [[nodiscard]] Project withSite(qsizetype index, Site site) const;

    [[nodiscard]] bool isSameObject(const Project& other) const { return m_identity == other.m_identity; }

    // Builds a project from a folder and its decoded package.json; throws TypeError for a member of the
    // wrong type.
    [[nodiscard]] static Project fromPackageJson(const QString& path, const Json& map);
    // Builds the key-only project of a saved record {"name", "path"}; throws TypeError when either is not
    // text.
    [[nodiscard]] static Project fromJson(const Json& map);
    [[nodiscard]] Json toJson() const;

    // Lexical normalisation with the platform's rules, then one trailing separator removed.
    [[nodiscard]] static QString normalizePath(const QString& path);
    // Only the lexical step: what task keys and watch events compare.
    [[nodiscard]] static QString lexicalNormalize(const QString& path);

private:
    struct Data {
        QString name;
        QString path;
        QList<Task> tasks;
        QList<Site> sites;
        std::optional<QString> directory;
    };
    // A copy of this record whose data `edit` changed.
    [[nodiscard]] Project edited(const std::function<void(Data&)>& edit) const;

    std::shared_ptr<const Data> d;
    RecordIdentity m_identity;
};
