#pragma once

#include "models/project.h"

#include <QHash>
#include <QList>
#include <QSettings>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

// The application's own settings in the platform's per-user preferences store, under exactly three keys:
// "projects", "api_keys" and "parent_directory". One instance per process.
//
// API keys are secrets: they live in the system credential store (see CredentialStore), one entry per service
// domain. "api_keys" keeps the services in the user's order, each with an empty value. Only when no
// credential store is available at all are keys kept in "api_keys" itself, unprotected; callers say so to the
// user first (credentialStoreAvailable). A key found there while a credential store is available (an older
// store, or one written while none was available) is moved into the credential store on first read and
// blanked.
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

    // The stored keys in the user's order. Throws Exception when a key cannot be read from the credential
    // store (unreachable, locked and not unlocked); an unreadable "api_keys" value reads as empty.
    QCoro::Task<ApiKeys> getApiKeys();
    // Where a key goes: the credential store when there is one (else the preferences file), or the
    // preferences file because the user chose so (the store refused the key).
    enum class KeyPlace { credentialStore, preferencesFile };
    // Replaces the stored keys with `keys`. Keys of services that are no longer listed are removed from the
    // credential store. Throws Exception when the credential store refuses a key; nothing is listed then.
    // With `place` the preferences file, the keys are listed in it (readable by its owner only) and the
    // credential store is not asked; that choice holds for the rest of the session, so a store that refused
    // once is not asked (nor the user) at every later save.
    QCoro::Task<> setApiKeys(ApiKeys keys, KeyPlace place = KeyPlace::credentialStore);
    // Stores the key of one service (listed last when new), leaving the other keys alone: unlike setApiKeys
    // it never reads them, so a locked store that refuses reads does not stand in its way when the key goes
    // to the preferences file. Throws Exception when the credential store refuses the key.
    QCoro::Task<> setApiKey(QString service, QString key, KeyPlace place = KeyPlace::credentialStore);
    // The key of exactly `service`: one kept for this session first, else the stored one; none when the
    // service is not listed.
    QCoro::Task<std::optional<QString>> getApiKey(QString service);
    // Keeps keys that could not be stored (the credential store refused them) in memory until they are
    // stored or the process ends, so that launches work meanwhile. An empty key forgets the service's.
    void keepForSession(const ApiKeys& keys);
    [[nodiscard]] std::optional<QString> sessionKey(const QString& service) const;

    // Whether API keys go to a system credential store. False means they are kept unprotected in the
    // preferences file, which the settings form and the command line tell the user. Asked once per store.
    QCoro::Task<bool> credentialStoreAvailable();
    // Where the preferences are kept (a file, or the registry on Windows), for messages to the user.
    [[nodiscard]] QString storeLocation();
    // What to tell the user when no credential store is available.
    [[nodiscard]] QString unprotectedKeysNotice();

    QCoro::Task<QString> getParentDirectory();
    QCoro::Task<> setParentDirectory(QString folder);

    // Drops the store handle; the next operation opens the store again. For when the per-user folders changed
    // under a running process, as between tests.
    void resetStore() {
        m_store.reset();
        m_credentialStoreAvailable.reset();
        m_sessionKeys.clear();
        m_keysInFileChosen = false;
    }

    // The user's documents folder, or "" when the platform cannot tell.
    [[nodiscard]] static QString documentsFolder();

private:
    class KeysLock;

    PreferencesService();
    ~PreferencesService();
    QSettings& store();
    QString readText(const char* key);
    void writeText(const char* key, const QString& value);

    // "api_keys" as listed: services in order with their stored values (empty, or a plaintext key).
    ApiKeys readApiKeysList();
    void writeApiKeysList(const ApiKeys& keys);
    // Makes the preferences file readable by its owner only, creating it so when it does not exist yet:
    // called before a key is written into it in clear.
    void protectStoreFile();
    // Moves plaintext keys of `listed` into the credential store and blanks them in "api_keys"; keys that
    // cannot be moved stay where they are.
    QCoro::Task<> migratePlaintextKeys(ApiKeys listed);
    // The key of one listed entry: its plaintext value, or what the credential store holds for it.
    QCoro::Task<QString> keyOf(std::pair<QString, QString> entry, bool credentialStore);

    std::unique_ptr<QSettings> m_store;
    std::optional<bool> m_credentialStoreAvailable;
    QHash<QString, QString> m_sessionKeys;
    // The user chose the preferences file for keys in this session.
    bool m_keysInFileChosen = false;
    // Key operations run one at a time: a save must not interleave with a migration or another save.
    std::unique_ptr<KeysLock> m_keysLock;
};
