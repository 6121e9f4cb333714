/*
 * Builds projects from a package.json or from a saved record, and makes edited copies of them. A
 * Project keeps its fields behind a shared pointer to const Data, so copies are cheap and share
 * the data. edited copies the Data before changing it, and keeps the project's identity. Task and
 * Site copyWith give a fresh RecordIdentity instead. Paths from either source go through
 * normalizePath.
 */
#include "models/project.h"

#include "base/app_config.h"
#include "utils/errors.h"

#include <QDir>
#include <atomic>

using namespace JsonUtils;

namespace {
// Identities start at 1 and are counted atomically across threads. Relaxed order is enough because
// operator== only compares ids.
std::atomic<quint64> nextRecordId{1};
}

RecordIdentity::RecordIdentity()
    : m_id(nextRecordId.fetch_add(1, std::memory_order_relaxed)) {}

QString projectTypeTitle(ProjectType type) {
    switch (type) {
    case ProjectType::defaultType:
        return QStringLiteral("Plain files");
    case ProjectType::eleventy:
        return QStringLiteral("11ty");
    case ProjectType::hugo:
        return QStringLiteral("Hugo");
    }
    // A value outside the enum gets empty text.
    return {};
}

QString projectTypeDescription(ProjectType type) {
    switch (type) {
    case ProjectType::defaultType:
        return QStringLiteral("Write HTML directly (no build process)");
    case ProjectType::eleventy:
        return QStringLiteral("Eleventy static site generator");
    case ProjectType::hugo:
        return QStringLiteral("Hugo static site generator");
    }
    return {};
}

const QList<ProjectType>& allProjectTypes() {
    static const QList<ProjectType> types{ProjectType::defaultType, ProjectType::eleventy, ProjectType::hugo};
    return types;
}

Task Task::copyWith(std::optional<TaskStatus> newStatus, std::optional<int> newLastExitCode,
                    std::optional<QString> newOutput) const {
    // Built field by field with a new RecordIdentity, so isSameObject tells the copy from the
    // original.
    Task copy{name,
              command,
              type,
              newStatus.value_or(status),
              newLastExitCode ? newLastExitCode : lastExitCode,
              newOutput ? *newOutput : output,
              RecordIdentity()};
    return copy;
}

Site Site::copyWith(std::optional<TaskStatus> newStatus, std::optional<QList<LaunchStep>> newSteps) const {
    return Site{
        name, domain, service, newStatus.value_or(status), newSteps ? *newSteps : steps, RecordIdentity()};
}

Project::Project(QString name, QString path, QList<Task> tasks, QList<Site> sites,
                 std::optional<QString> directory)
    : d(std::make_shared<Data>(Data{std::move(name), std::move(path), std::move(tasks), std::move(sites),
                                    std::move(directory)})) {}

// `edit` changes a fresh copy of the Data, so other values that share the old data never see the
// change. m_identity comes along with the copy of *this.
Project Project::edited(const std::function<void(Data&)>& edit) const {
    Project changed = *this;
    auto data = std::make_shared<Data>(*d);
    edit(*data);
    changed.d = std::move(data);
    return changed;
}

// `index` must be a valid position in tasks; the same holds for sites in withSite.
Project Project::withTask(qsizetype index, Task task) const {
    return edited([&](Data& data) { data.tasks[index] = std::move(task); });
}

Project Project::withSite(qsizetype index, Site site) const {
    return edited([&](Data& data) { data.sites[index] = std::move(site); });
}

namespace {

// A missing or empty dependencies object adds no install task.
bool hasMembers(const Json* object) {
    return object != nullptr && !object->empty();
}

QString stripScheme(const QString& service) {
    if (service.startsWith(QLatin1String("https://"))) {
        return service.mid(8);
    }
    if (service.startsWith(QLatin1String("http://"))) {
        return service.mid(7);
    }
    return service;
}

} // namespace

Project Project::fromPackageJson(const QString& path, const Json& map) {
    const QString name = optionalString(map, "name").value_or(QStringLiteral("Unnamed Project"));
    const Json* scripts = optionalObject(map, "scripts");
    const Json* dependencies = optionalObject(map, "dependencies");
    const Json* devDependencies = optionalObject(map, "devDependencies");

    QList<Task> tasks;
    // The install task comes before every script when either dependencies or devDependencies has
    // members.
    if (hasMembers(dependencies) || hasMembers(devDependencies)) {
        tasks.append(Task{QStringLiteral("install"), QStringLiteral("bun install"), TaskType::install});
    }
    if (scripts != nullptr) {
        for (const auto& [key, value] : scripts->items()) {
            // A single non-text script throws for the whole project instead of being skipped.
            if (!value.is_string()) {
                throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'string' (script \"%2\")")
                                    .arg(typeName(value), toQString(key)));
            }
            tasks.append(Task{toQString(key), toQString(value.get<std::string>()), TaskType::script});
        }
    }

    QList<Site> sites;
    std::optional<QString> directory;
    if (const Json* section = optionalObject(map, "vorn")) {
        if (const Json* sitesObject = optionalObject(*section, "sites")) {
            for (const auto& [key, value] : sitesObject->items()) {
                if (!value.is_object()) {
                    throw TypeError(
                        QStringLiteral("type '%1' is not a subtype of type 'object' (site \"%2\")")
                            .arg(typeName(value), toQString(key)));
                }
                // A site without "service" uses the default service domain; the scheme is stripped
                // either way. A missing "domain" leaves it empty.
                const QString service =
                    optionalString(value, "service").value_or(AppConfig::defaultServiceDomain());
                sites.append(Site{toQString(key), optionalString(value, "domain").value_or(QString()),
                                  stripScheme(service)});
            }
        }
        // The directory is read only when a "vorn" section exists.
        directory = optionalString(*section, "directory");
    }
    return Project(name, normalizePath(path), std::move(tasks), std::move(sites), std::move(directory));
}

Project Project::fromJson(const Json& map) {
    // A non-object record throws like a missing name or path. The project comes back without tasks
    // or sites.
    const auto name = map.is_object() ? optionalString(map, "name") : std::nullopt;
    const auto path = map.is_object() ? optionalString(map, "path") : std::nullopt;
    if (!name || !path) {
        throw TypeError(QStringLiteral("A saved project needs a text \"name\" and \"path\""));
    }
    return Project(*name, normalizePath(*path));
}

Json Project::toJson() const {
    Json record = Json::object();
    record["name"] = toStd(name());
    record["path"] = toStd(path());
    return record;
}

QString Project::lexicalNormalize(const QString& path) {
    if (path.isEmpty()) {
        return path;
    }
    // "/" separators let cleanPath resolve "." and ".." and doubled separators; the result goes
    // back to native separators. An empty path is returned as it is.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

QString Project::normalizePath(const QString& path) {
    QString result = lexicalNormalize(path);
    // A path shorter than two characters, such as the root "/", is returned unchanged.
    if (result.size() < 2) {
        return result;
    }
    // Both the native separator and "/" count, so a trailing "/" is removed on any platform.
    if (result.endsWith(QDir::separator()) || result.endsWith(QLatin1Char('/'))) {
        result.chop(1);
    }
    return result;
}
