/*
 * Reads and writes the application's preferences through one QSettings store that is opened on
 * first use, syncing before each read and after each write so that values saved by another process
 * are seen. Projects are kept as the text of one JSON array, which is encoded and decoded in a
 * worker. API keys are listed as a JSON object of service to value. getApiKeys, setApiKeys,
 * setApiKey and getApiKey each take the KeysLock first and hold it through all their awaits, so a
 * save never interleaves with a migration. Keys go to the credential store unless none is
 * available or the file was chosen this session, and in getApiKey a session key takes precedence
 * over a stored one.
 */
#include "services/preferences_service.h"

#include "services/credential_store.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <deque>

namespace {
// One of the three top-level keys; readText and writeText convert it with fromLatin1.
constexpr auto projectsKey = "projects";
constexpr auto apiKeysKey = "api_keys";
constexpr auto parentDirectoryKey = "parent_directory";
} // namespace

// An asynchronous lock: whoever holds it runs, the others wait in arrival order.
class PreferencesService::KeysLock {
public:
    // When the lock is free it is taken at once. Otherwise the caller queues a completer and
    // suspends; when it resumes it already owns the lock, because m_busy never went false in
    // between.
    QCoro::Task<> acquire() {
        if (!m_busy) {
            m_busy = true;
            co_return;
        }
        AsyncUtils::Completer<bool> turn;
        m_waiting.push_back(turn);
        co_await turn; // release() hands the lock over without freeing it in between
    }

    // With nobody waiting the lock becomes free; otherwise the oldest waiter becomes the holder.
    // Popping the front before completing it leaves the queue consistent even if completing
    // resumes that waiter straight away.
    void release() {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        const AsyncUtils::Completer<bool> next = m_waiting.front();
        m_waiting.pop_front();
        next.complete(true);
    }

    // Releases the lock when the holder's scope ends, however it ends.
    class Held {
    public:
        // Does not acquire: construct it only after acquire() has finished, as each key operation
        // does. Otherwise the destructor would release a lock that the scope never held.
        explicit Held(KeysLock& lock)
            : m_lock(lock) {}
        ~Held() { m_lock.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        KeysLock& m_lock;
    };

private:
    // True from the first acquire until a release finds the queue empty, and it stays true across
    // every hand-over.
    bool m_busy = false;
    std::deque<AsyncUtils::Completer<bool>> m_waiting;
};

PreferencesService::PreferencesService()
    : m_keysLock(std::make_unique<KeysLock>()) {}

PreferencesService::~PreferencesService() = default;

// The constructor is private, so this function-local static, created on the first call, is the
// only instance.
PreferencesService& PreferencesService::instance() {
    static PreferencesService service;
    return service;
}

QCoro::Task<> PreferencesService::initialize() {
    store();
    co_return;
}

// Opens the native per-user store on first use, and again after resetStore() has dropped it;
// initialize() only makes this happen early.
QSettings& PreferencesService::store() {
    if (!m_store) {
        m_store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                              QStringLiteral("MasterVorn"), QStringLiteral("master-vorn"));
    }
    return *m_store;
}

// sync() runs first so that a value another process saved since the last read is seen. A missing
// key reads as an empty string.
QString PreferencesService::readText(const char* key) {
    store().sync();
    return store().value(QString::fromLatin1(key)).toString();
}

// sync() right after setValue writes the value out at once, so an access error is detected here
// and thrown to the caller.
void PreferencesService::writeText(const char* key, const QString& value) {
    store().setValue(QString::fromLatin1(key), value);
    store().sync();
    if (store().status() == QSettings::AccessError) {
        throw FileSystemException(
            QStringLiteral("Cannot write the preferences store at %1").arg(store().fileName()));
    }
}

// An empty or missing value returns an empty list without starting a worker. A value that is not
// an array, or a throw while parsing or while building any Project, also yields an empty list, so
// one bad record empties the whole list.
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

// The records are built on the calling thread and only the dump to text runs in a worker.
// writeText runs after the task resumes, so a write failure throws from this task.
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

// A value that is a JSON string becomes the key; any other value keeps its JSON text, so the
// number 5 reads as the key "5". An empty or missing text, a non-object and a parse failure all
// read as no keys.
PreferencesService::ApiKeys PreferencesService::readApiKeysList() {
    ApiKeys keys;
    const QString text = readText(apiKeysKey);
    if (text.isEmpty()) {
        return keys;
    }
    try {
        const Json decoded = JsonUtils::parseJson(text.toUtf8());
        if (!decoded.is_object()) {
            qCWarning(lcPreferences) << "The stored API keys are not a JSON object; reading them as none";
            return keys;
        }
        for (const auto& [service, value] : decoded.items()) {
            const QString key = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                  : QString::fromStdString(value.dump());
            keys.emplace_back(QString::fromStdString(service), key);
        }
    } catch (...) {
        // Not even the reason is logged: the decoder quotes the text it stopped at, which may be a key.
        qCWarning(lcPreferences) << "The stored API keys cannot be read; reading them as none";
        return ApiKeys{};
    }
    return keys;
}

// Does nothing on Windows. An existing file is narrowed to owner read and write and the function
// returns.
void PreferencesService::protectStoreFile() {
#if !defined(Q_OS_WIN)
    const QString path = store().fileName();
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (file.exists()) {
        file.setPermissions(ownerOnly);
        return;
    }
    // The store replaces its file by writing a new one that takes the old one's permissions: an empty file
    // made owner-only now means the key is never in a file that others can read, not even for a moment.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // NewOnly makes the open fail if the file appeared in the meantime; that failure, like any
    // other, throws.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
        throw FileSystemException(QStringLiteral("Cannot create the preferences store at %1").arg(path));
    }
#endif
}

// The file is protected first only when some value is non-empty, so a list of blanked values, as
// in the credential-store case, leaves permissions alone. For duplicate services the assignment
// keeps the later value in the object.
void PreferencesService::writeApiKeysList(const ApiKeys& keys) {
    if (std::any_of(keys.begin(), keys.end(), [](const auto& entry) { return !entry.second.isEmpty(); })) {
        protectStoreFile();
    }
    Json object = Json::object();
    for (const auto& [service, key] : keys) {
        object[service.toStdString()] = key.toStdString();
    }
    writeText(apiKeysKey, QString::fromStdString(object.dump()));
}

// Writes the non-empty keys to the credential store in list order. A failure stops the loop and
// leaves the file unchanged, while keys already written to the store stay there.
QCoro::Task<> PreferencesService::migratePlaintextKeys(ApiKeys listed) {
    const bool anyPlaintext =
        std::any_of(listed.begin(), listed.end(), [](const auto& entry) { return !entry.second.isEmpty(); });
    if (!anyPlaintext) {
        co_return;
    }
    bool moved = true;
    try {
        for (const auto& [service, key] : listed) {
            if (!key.isEmpty()) {
                co_await CredentialStore::write(service, key);
            }
        }
    } catch (...) {
        // The keys still work from where they are; the next read tries again.
        qCWarning(lcPreferences).noquote()
            << "API keys stay in the preferences file for now:" << currentErrorDisplayText();
        moved = false;
    }
    // Another process may have saved meanwhile: only blank the list that was moved.
    if (moved && readApiKeysList() == listed) {
        for (auto& entry : listed) {
            entry.second.clear();
        }
        writeApiKeysList(listed);
    }
}

// A non-empty listed value is returned as it is even when a store exists, since it is a key not
// yet moved. An empty value reads as empty without a store, and also when the store holds nothing
// for the service.
QCoro::Task<QString> PreferencesService::keyOf(std::pair<QString, QString> entry, bool credentialStore) {
    if (!entry.second.isEmpty() || !credentialStore) {
        co_return entry.second;
    }
    const std::optional<QString> stored = co_await CredentialStore::read(entry.first);
    co_return stored.value_or(QString());
}

// An empty list returns without probing the store. Migration runs before the keys are read, so
// keys just moved come back from the credential store. A throw from keyOf propagates, and the Held
// guard still releases the lock.
QCoro::Task<PreferencesService::ApiKeys> PreferencesService::getApiKeys() {
    co_await m_keysLock->acquire();
    const KeysLock::Held held(*m_keysLock);
    const ApiKeys listed = readApiKeysList();
    if (listed.empty()) {
        co_return listed;
    }
    const bool credentialStore = co_await credentialStoreAvailable();
    if (credentialStore && !m_keysInFileChosen) {
        co_await migratePlaintextKeys(listed);
    }
    ApiKeys keys;
    keys.reserve(listed.size());
    for (const auto& entry : listed) {
        QString key = co_await keyOf(entry, credentialStore);
        keys.emplace_back(entry.first, std::move(key));
    }
    co_return keys;
}

QCoro::Task<> PreferencesService::setApiKeys(ApiKeys keys, KeyPlace place) {
    co_await m_keysLock->acquire();
    const KeysLock::Held held(*m_keysLock);
    // Two entries for one service: the later key wins, at the first one's place.
    ApiKeys unique;
    // Deduplication keeps the first position and the last value: a:1, b:2, a:3 becomes a:3, b:2.
    for (auto& [service, key] : keys) {
        const auto existing = std::find_if(unique.begin(), unique.end(),
                                           [&service](const auto& entry) { return entry.first == service; });
        if (existing != unique.end()) {
            existing->second = std::move(key);
        } else {
            unique.emplace_back(std::move(service), std::move(key));
        }
    }
    const auto forgetSessionKeys = [this, &unique]() {
        for (const auto& entry : unique) {
            m_sessionKeys.remove(entry.first);
        }
    };
    // Once the file is chosen it stays chosen: later calls asking for the credential store still
    // take the file path until resetStore().
    if (place == KeyPlace::preferencesFile) {
        m_keysInFileChosen = true;
    }
    if (m_keysInFileChosen || !co_await credentialStoreAvailable()) {
        writeApiKeysList(unique);
        forgetSessionKeys();
        co_return;
    }

    // Read before anything is written, so that services dropped from the list can be found
    // afterwards.
    const ApiKeys previous = readApiKeysList();
    for (const auto& [service, key] : unique) {
        // An empty key removes the service's credential entry. A throw here leaves the listing
        // unchanged, but entries already written or removed in the store stay that way.
        if (key.isEmpty()) {
            co_await CredentialStore::remove(service);
        } else {
            co_await CredentialStore::write(service, key);
        }
    }
    ApiKeys listed = unique;
    for (auto& entry : listed) {
        entry.second.clear();
    }
    writeApiKeysList(listed);
    forgetSessionKeys();

    // Cleanup runs only after the new list is saved; a removal that fails is logged and the loop
    // goes on.
    for (const auto& [service, unused] : previous) {
        const bool kept = std::any_of(unique.begin(), unique.end(),
                                      [&service](const auto& entry) { return entry.first == service; });
        if (kept) {
            continue;
        }
        try {
            co_await CredentialStore::remove(service);
        } catch (...) {
            // No longer listed, so never read again; only the credential store keeps it.
            qCWarning(lcPreferences).noquote() << currentErrorDisplayText();
        }
    }
}

// The credential store is written before the list, so if that write throws the list is not
// touched. A service already listed keeps its place, a new one is appended, and its value is blank
// when the key went to the store.
QCoro::Task<> PreferencesService::setApiKey(QString service, QString key, KeyPlace place) {
    co_await m_keysLock->acquire();
    const KeysLock::Held held(*m_keysLock);
    if (place == KeyPlace::preferencesFile) {
        m_keysInFileChosen = true;
    }
    const bool toCredentialStore = !m_keysInFileChosen && co_await credentialStoreAvailable();
    if (toCredentialStore) {
        co_await CredentialStore::write(service, key);
    }
    const QString listedValue = toCredentialStore ? QString() : key;
    ApiKeys listed = readApiKeysList();
    const auto entry = std::find_if(listed.begin(), listed.end(), [&service](const auto& listedEntry) {
        return listedEntry.first == service;
    });
    if (entry != listed.end()) {
        entry->second = listedValue;
    } else {
        listed.emplace_back(service, listedValue);
    }
    writeApiKeysList(listed);
    m_sessionKeys.remove(service);
}

// Not guarded by the KeysLock; it only edits the in-memory hash that sessionKey and getApiKey
// consult.
void PreferencesService::keepForSession(const ApiKeys& keys) {
    for (const auto& [service, key] : keys) {
        if (key.isEmpty()) {
            m_sessionKeys.remove(service);
        } else {
            m_sessionKeys.insert(service, key);
        }
    }
}

std::optional<QString> PreferencesService::sessionKey(const QString& service) const {
    const auto kept = m_sessionKeys.constFind(service);
    return kept != m_sessionKeys.cend() ? std::optional(*kept) : std::nullopt;
}

// A session key answers without reading the file or probing the store. Migration covers the whole
// list, but entry still holds the value read before it, so a plaintext key is returned straight
// from that value.
QCoro::Task<std::optional<QString>> PreferencesService::getApiKey(QString service) {
    co_await m_keysLock->acquire();
    const KeysLock::Held held(*m_keysLock);
    if (const std::optional<QString> kept = sessionKey(service)) {
        co_return kept;
    }
    const ApiKeys listed = readApiKeysList();
    const auto entry = std::find_if(listed.begin(), listed.end(), [&service](const auto& listedEntry) {
        return listedEntry.first == service;
    });
    if (entry == listed.end()) {
        co_return std::nullopt;
    }
    const bool credentialStore = co_await credentialStoreAvailable();
    if (credentialStore && !m_keysInFileChosen) {
        co_await migratePlaintextKeys(listed);
    }
    co_return co_await keyOf(*entry, credentialStore);
}

// The result is cached until resetStore(); if the probe throws, nothing is cached and the next
// call probes again.
QCoro::Task<bool> PreferencesService::credentialStoreAvailable() {
    if (!m_credentialStoreAvailable) {
        // Those who store keys tell the user when there is none (unprotectedKeysNotice).
        m_credentialStoreAvailable = co_await CredentialStore::probe();
    }
    co_return *m_credentialStoreAvailable;
}

QString PreferencesService::storeLocation() {
    return store().fileName();
}

QString PreferencesService::unprotectedKeysNotice() {
    return QStringLiteral(
               "No system credential store is available, so API keys will be kept unprotected in the "
               "preferences file (%1).")
        .arg(storeLocation());
}

// A missing or empty value falls back to the documents folder, which may itself be empty.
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
