#include "services/preferences_service.h"

#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QStandardPaths>

namespace {
constexpr auto projectsKey = "projects";
constexpr auto apiKeysKey = "api_keys";
constexpr auto parentDirectoryKey = "parent_directory";
} // namespace

PreferencesService& PreferencesService::instance() {
    static PreferencesService service;
    return service;
}

QCoro::Task<> PreferencesService::initialize() {
    store();
    co_return;
}

QSettings& PreferencesService::store() {
    if (!m_store) {
        m_store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                              QStringLiteral("MasterVorn"), QStringLiteral("master-vorn"));
    }
    return *m_store;
}

QString PreferencesService::readText(const char* key) {
    store().sync();
    return store().value(QString::fromLatin1(key)).toString();
}

void PreferencesService::writeText(const char* key, const QString& value) {
    store().setValue(QString::fromLatin1(key), value);
    store().sync();
    if (store().status() == QSettings::AccessError) {
        throw FileSystemException(
            QStringLiteral("Cannot write the preferences store at %1").arg(store().fileName()));
    }
}

QCoro::Task<QList<Project>> PreferencesService::getProjects() {
    const QString text = readText(projectsKey);
    if (text.isEmpty()) {
        co_return QList<Project>{};
    }
    auto decoding = AsyncUtils::runInWorker([text]() {
        QList<Project> projects;
        try {
            const Json decoded = JsonUtils::parseJson(text.toUtf8());
            if (!decoded.is_array()) {
                qCWarning(lcPreferences)
                    << "The stored project list is not a JSON array; reading it as empty";
                return QList<Project>{};
            }
            for (const Json& record : decoded) {
                projects.append(Project::fromJson(record));
            }
        } catch (...) {
            // An unreadable list reads as empty and is replaced by the next save.
            qCWarning(lcPreferences).noquote()
                << "The stored project list cannot be read; reading it as empty:"
                << currentErrorDisplayText();
            return QList<Project>{};
        }
        return projects;
    });
    co_return co_await std::move(decoding);
}

QCoro::Task<> PreferencesService::saveProjects(QList<Project> projects) {
    Json records = Json::array();
    for (const Project& project : projects) {
        records.push_back(project.toJson());
    }
    auto encoding = AsyncUtils::runInWorker(
        [records = std::move(records)]() { return QString::fromStdString(records.dump()); });
    const QString text = co_await std::move(encoding);
    writeText(projectsKey, text);
}

QCoro::Task<PreferencesService::ApiKeys> PreferencesService::getApiKeys() {
    ApiKeys keys;
    const QString text = readText(apiKeysKey);
    if (text.isEmpty()) {
        co_return keys;
    }
    try {
        const Json decoded = JsonUtils::parseJson(text.toUtf8());
        if (!decoded.is_object()) {
            qCWarning(lcPreferences) << "The stored API keys are not a JSON object; reading them as none";
            co_return keys;
        }
        for (const auto& [service, value] : decoded.items()) {
            const QString key = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                  : QString::fromStdString(value.dump());
            keys.emplace_back(QString::fromStdString(service), key);
        }
    } catch (...) {
        // Not even the reason is logged: the decoder quotes the text it stopped at, which may be a key.
        qCWarning(lcPreferences) << "The stored API keys cannot be read; reading them as none";
        co_return ApiKeys{};
    }
    co_return keys;
}

QCoro::Task<> PreferencesService::setApiKeys(ApiKeys keys) {
    Json object = Json::object();
    for (const auto& [service, key] : keys) {
        object[service.toStdString()] = key.toStdString();
    }
    writeText(apiKeysKey, QString::fromStdString(object.dump()));
    co_return;
}

QCoro::Task<std::optional<QString>> PreferencesService::getApiKey(QString service) {
    const ApiKeys keys = co_await getApiKeys();
    for (const auto& [name, key] : keys) {
        if (name == service) {
            co_return key;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QString> PreferencesService::getParentDirectory() {
    const QString stored = readText(parentDirectoryKey);
    co_return stored.isEmpty() ? documentsFolder() : stored;
}

QCoro::Task<> PreferencesService::setParentDirectory(QString folder) {
    writeText(parentDirectoryKey, folder);
    co_return;
}

QString PreferencesService::documentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
