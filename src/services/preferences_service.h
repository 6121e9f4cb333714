#pragma once

#include "models/project.h"

#include <QList>
#include <QSettings>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

// The application's own settings in the platform's per-user preferences store, under exactly three keys:
// "projects", "api_keys" and "parent_directory". One instance per process.
class PreferencesService {
public:
    // An insertion-ordered map of service domain to API key.
    using ApiKeys = std::vector<std::pair<QString, QString>>;

    static PreferencesService& instance();

    QCoro::Task<> initialize();

    // The stored list as key-only projects (name and path); an unreadable value reads as empty and is left
    // untouched until the next save.
    QCoro::Task<QList<Project>> getProjects();
    QCoro::Task<> saveProjects(QList<Project> projects);

    QCoro::Task<ApiKeys> getApiKeys();
    QCoro::Task<> setApiKeys(ApiKeys keys);
    QCoro::Task<std::optional<QString>> getApiKey(QString service);

    QCoro::Task<QString> getParentDirectory();
    QCoro::Task<> setParentDirectory(QString folder);

    // Drops the store handle; the next operation opens the store again. For when the per-user folders changed
    // under a running process, as between tests.
    void resetStore() { m_store.reset(); }

    // The user's documents folder, or "" when the platform cannot tell.
    [[nodiscard]] static QString documentsFolder();

private:
    PreferencesService() = default;
    QSettings& store();
    QString readText(const char* key);
    void writeText(const char* key, const QString& value);

    std::unique_ptr<QSettings> m_store;
};
