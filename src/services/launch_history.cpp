#include "services/launch_history.h"

#include "models/change_summary.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <utility>

struct LaunchHistory::Impl {
    QString path;
    QMutex mutex;         // one call of this object at a time; guards the fields below
    bool checked = false; // the file was checked for damage and brought to the current schema
    QString notice;
};

namespace {

// What the database must look like at each version; a step takes it from the version before. New versions
// append a step: older files are brought up to date when they are opened.
const QList<QStringList>& migrations() {
    static const QList<QStringList> steps{
        {
            QStringLiteral(
                "CREATE TABLE launches ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT, target TEXT NOT NULL, domain TEXT NOT NULL,"
                " kind TEXT NOT NULL, started_ms INTEGER NOT NULL, success INTEGER NOT NULL,"
                " failed_step TEXT NOT NULL, failure_message TEXT NOT NULL, bundle_hash TEXT NOT NULL,"
                " file_count INTEGER NOT NULL, total_bytes INTEGER NOT NULL,"
                " parts_uploaded INTEGER NOT NULL, parts_reused INTEGER NOT NULL,"
                " bytes_sent INTEGER NOT NULL, duration_ms INTEGER NOT NULL, added INTEGER NOT NULL,"
                " changed INTEGER NOT NULL, removed INTEGER NOT NULL, rolled_back_from INTEGER)"),
            QStringLiteral("CREATE INDEX launches_by_target ON launches (target, id)"),
            QStringLiteral("CREATE TABLE launch_files ("
                           " launch_id INTEGER NOT NULL, path TEXT NOT NULL, hash TEXT NOT NULL,"
                           " size INTEGER NOT NULL, PRIMARY KEY (launch_id, path)) WITHOUT ROWID"),
        },
        {
            // Targets are filed by RunKey: "%" and ":" inside the path or the name are escaped. A target with
            // a single ":" was unambiguous and is rewritten; one with several could belong to more than one
            // project and target, and is left as it was, so that it is never shown for or rolled back to the
            // wrong one.
            QStringLiteral(
                "UPDATE launches SET target = replace(target, '%', '%25')"
                " WHERE instr(target, '%') > 0 AND length(target) - length(replace(target, ':', '')) = 1"),
        }};
    return steps;
}
static_assert(LaunchHistory::schemaVersion == 2, "add a migration step for the new schema version");

const QString entryColumns = QStringLiteral(
    "id, target, domain, kind, started_ms, success, failed_step, failure_message, bundle_hash, file_count,"
    " total_bytes, parts_uploaded, parts_reused, bytes_sent, duration_ms, added, changed, removed,"
    " rolled_back_from");

// The file cannot be read as a database, or its tables are not what its version says.
struct Damaged {
    QString reason;
};

[[noreturn]] void fail(const QSqlError& error) {
    throw Exception(QStringLiteral("Launch history: ") + error.text());
}

bool isDamage(const QSqlError& error) {
    // SQLITE_CORRUPT, SQLITE_NOTADB; their texts too, should a driver report extended codes.
    return error.nativeErrorCode() == QLatin1String("11") || error.nativeErrorCode() == QLatin1String("26") ||
           error.databaseText().contains(QLatin1String("malformed")) ||
           error.databaseText().contains(QLatin1String("not a database"));
}

// One connection to the database, closed and unregistered at the end of the call that made it.
class Connection {
public:
    explicit Connection(const QString& path)
        : m_name(QStringLiteral("launch-history-%1").arg(counter().fetchAndAddRelaxed(1))) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        if (!m_db.open()) {
            const QSqlError error = m_db.lastError();
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            fail(error);
        }
    }
    ~Connection() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a statement; the query, positioned before its first row.
    QSqlQuery exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(m_db);
        if (!query.prepare(sql)) {
            throwFor(query.lastError());
        }
        for (const QVariant& value : values) {
            query.addBindValue(value);
        }
        if (!query.exec()) {
            throwFor(query.lastError());
        }
        return query;
    }
    QVariant scalar(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query = exec(sql, values);
        return query.next() ? query.value(0) : QVariant();
    }
    [[nodiscard]] QSqlDatabase& database() { return m_db; }

private:
    static QAtomicInteger<quint64>& counter() {
        static QAtomicInteger<quint64> next;
        return next;
    }
    [[noreturn]] static void throwFor(const QSqlError& error) {
        if (isDamage(error)) {
            throw Damaged{error.text()};
        }
        fail(error);
    }

    QString m_name;
    QSqlDatabase m_db;
};

// A write that is either whole or absent, even to readers in other programs.
class Transaction {
public:
    explicit Transaction(Connection& connection)
        : m_connection(connection) {
        // IMMEDIATE takes the write lock now (waiting for it up to the busy time-out) rather than failing
        // half way when another writer got there first.
        m_connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~Transaction() {
        if (!m_committed) {
            QSqlQuery(m_connection.database()).exec(QStringLiteral("ROLLBACK"));
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        m_connection.exec(QStringLiteral("COMMIT"));
        m_committed = true;
    }

private:
    Connection& m_connection;
    bool m_committed = false;
};

void configure(Connection& connection) {
    // Another program writing holds the lock for one short transaction: wait for it rather than fail.
    connection.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    // WAL lets readers go on while another program writes. Switching to it needs the file to itself: when
    // another connection has it open at that moment the switch fails at once (no busy wait), and a later open
    // makes it. Transactions keep entries whole either way.
    if (connection.scalar(QStringLiteral("PRAGMA journal_mode")).toString() != QLatin1String("wal")) {
        try {
            connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        } catch (const Exception& error) {
            qCDebug(lcLaunch) << "Launch history stays in its journal mode for now:" << error.displayText();
        }
    }
    connection.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
}

// Brings the file to the current schema; on the first open of this object, checks it for damage too.
void prepare(Connection& connection, bool check) {
    configure(connection);
    if (check) {
        const QString result = connection.scalar(QStringLiteral("PRAGMA quick_check")).toString();
        if (result != QLatin1String("ok")) {
            throw Damaged{result};
        }
    }
    const int version = connection.scalar(QStringLiteral("PRAGMA user_version")).toInt();
    if (version > LaunchHistory::schemaVersion) {
        throw Exception(
            QStringLiteral("Launch history: the database was written by a newer version of the app "
                           "(schema %1, this one knows %2)")
                .arg(version)
                .arg(LaunchHistory::schemaVersion));
    }
    if (version < LaunchHistory::schemaVersion) {
        Transaction transaction(connection);
        // Another program may have migrated it while this one waited for the lock.
        const int current = connection.scalar(QStringLiteral("PRAGMA user_version")).toInt();
        for (qsizetype step = current; step < migrations().size(); ++step) {
            for (const QString& statement : migrations()[step]) {
                connection.exec(statement);
            }
        }
        connection.exec(QStringLiteral("PRAGMA user_version = %1").arg(LaunchHistory::schemaVersion));
        transaction.commit();
    } else if (check) {
        try {
            connection.exec(QStringLiteral("SELECT ") + entryColumns +
                            QStringLiteral(" FROM launches LIMIT 0"));
            connection.exec(QStringLiteral("SELECT launch_id, path, hash, size FROM launch_files LIMIT 0"));
        } catch (const Exception& error) {
            throw Damaged{error.message()};
        }
    }
}

// Renames the database and its WAL files aside; returns the new name of the database.
QString setAside(const QString& path) {
    const QString aside = path + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QFile::remove(aside);
    if (!QFile::rename(path, aside)) {
        throw Exception(QStringLiteral("Launch history: could not set the damaged database %1 aside")
                            .arg(QDir::toNativeSeparators(path)));
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFile::exists(companion)) {
            QFile::remove(aside + QLatin1String(suffix));
            QFile::rename(companion, aside + QLatin1String(suffix));
        }
    }
    return aside;
}

// The history names the user's sites and what failed on them: only its owner may read it. SQLite gives the
// WAL and shared-memory files the mode of the database, so the database is made (empty, which SQLite takes
// for a new one) with the owner's mode before SQLite opens it, and an older file is narrowed.
void keepToOwner(const QString& path) {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile database(path);
    if (!database.exists()) {
        if (database.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
            database.close();
        }
    }
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        if (QFile::exists(file) && QFile::permissions(file).testAnyFlags(others)) {
            QFile::setPermissions(file, ownerOnly);
        }
    }
}

// Runs `work` on a checked connection, the object's lock held.
template <typename F> auto withConnection(LaunchHistory::Impl& impl, F work) {
    QMutexLocker lock(&impl.mutex);
    QDir().mkpath(QFileInfo(impl.path).absolutePath());
    keepToOwner(impl.path);
    try {
        Connection connection(impl.path);
        prepare(connection, !impl.checked);
        impl.checked = true;
        return work(connection);
    } catch (const Damaged& damage) {
        qCWarning(lcLaunch) << "Launch history cannot be read, setting it aside:" << damage.reason;
    }
    const QString aside = setAside(impl.path);
    impl.notice =
        QStringLiteral("The launch history could not be read and was set aside as %1; a new history "
                       "was started.")
            .arg(QDir::toNativeSeparators(aside));
    keepToOwner(impl.path);
    Connection connection(impl.path);
    try {
        prepare(connection, false);
    } catch (const Damaged& damage) {
        throw Exception(QStringLiteral("Launch history: ") + damage.reason);
    }
    impl.checked = true;
    return work(connection);
}

// Qt binds a null QString as SQL NULL; the text columns hold "" for nothing.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

QString kindText(LaunchHistoryEntry::Kind kind) {
    return kind == LaunchHistoryEntry::Kind::rollback ? QStringLiteral("rollback") : QStringLiteral("launch");
}

LaunchHistoryEntry entryFrom(const QSqlQuery& query) {
    LaunchHistoryEntry entry;
    entry.id = query.value(0).toLongLong();
    entry.target = query.value(1).toString();
    entry.domain = query.value(2).toString();
    entry.kind = query.value(3).toString() == QLatin1String("rollback") ? LaunchHistoryEntry::Kind::rollback
                                                                        : LaunchHistoryEntry::Kind::launch;
    entry.time = QDateTime::fromMSecsSinceEpoch(query.value(4).toLongLong());
    entry.success = query.value(5).toBool();
    entry.failedStep = query.value(6).toString();
    // Entries stored before messages were capped are capped as they are read; a capped one (its note a few
    // dozen characters past the limit) is left as it is.
    const QString stored = query.value(7).toString();
    entry.failureMessage =
        stored.size() <= LaunchHistory::messageLimit + 100 ? stored : LaunchHistory::cappedMessage(stored);
    entry.bundleHash = query.value(8).toString();
    entry.fileCount = query.value(9).toLongLong();
    entry.totalBytes = query.value(10).toLongLong();
    entry.partsUploaded = query.value(11).toLongLong();
    entry.partsReused = query.value(12).toLongLong();
    entry.bytesSent = query.value(13).toLongLong();
    entry.durationMs = query.value(14).toLongLong();
    entry.added = query.value(15).toLongLong();
    entry.changed = query.value(16).toLongLong();
    entry.removed = query.value(17).toLongLong();
    if (!query.value(18).isNull()) {
        entry.rolledBackFrom = query.value(18).toLongLong();
    }
    return entry;
}

QList<LaunchHistoryEntry> selectEntries(Connection& connection, const QString& where,
                                        const QVariantList& values) {
    QSqlQuery query = connection.exec(
        QStringLiteral("SELECT ") + entryColumns + QStringLiteral(" FROM launches ") + where, values);
    QList<LaunchHistoryEntry> entries;
    while (query.next()) {
        entries.append(entryFrom(query));
    }
    return entries;
}

std::optional<LaunchHistoryEntry> lastSuccessOf(Connection& connection, const QString& target) {
    const QList<LaunchHistoryEntry> found = selectEntries(
        connection, QStringLiteral("WHERE target = ? AND success = 1 ORDER BY id DESC LIMIT 1"), {target});
    return found.isEmpty() ? std::nullopt : std::optional(found.first());
}

FileTable filesOf(Connection& connection, qint64 id) {
    QSqlQuery query = connection.exec(
        QStringLiteral("SELECT path, hash, size FROM launch_files WHERE launch_id = ? ORDER BY path"), {id});
    FileTable files;
    while (query.next()) {
        files.append(
            BundleFile{query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong()});
    }
    return files;
}

qint64 recordIn(LaunchHistory::Impl& impl, LaunchHistoryEntry entry, const FileTable& files) {
    return withConnection(impl, [&](Connection& connection) {
        Transaction transaction(connection);
        if (entry.success) {
            const std::optional<LaunchHistoryEntry> previous = lastSuccessOf(connection, entry.target);
            const ChangeSummary summary =
                ChangeSummary::between(previous ? filesOf(connection, previous->id) : FileTable(), files);
            entry.added = summary.added.size();
            entry.changed = summary.changed.size();
            entry.removed = summary.removed.size();
        }
        const QSqlQuery inserted = connection.exec(
            QStringLiteral(
                "INSERT INTO launches (target, domain, kind, started_ms, success, failed_step,"
                " failure_message, bundle_hash, file_count, total_bytes, parts_uploaded, parts_reused,"
                " bytes_sent, duration_ms, added, changed, removed, rolled_back_from)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {text(entry.target), text(entry.domain), kindText(entry.kind), entry.time.toMSecsSinceEpoch(),
             entry.success, text(entry.failedStep), text(LaunchHistory::cappedMessage(entry.failureMessage)),
             text(entry.bundleHash), entry.fileCount, entry.totalBytes, entry.partsUploaded,
             entry.partsReused, entry.bytesSent, entry.durationMs, entry.added, entry.changed, entry.removed,
             entry.rolledBackFrom ? QVariant(*entry.rolledBackFrom)
                                  : QVariant(QMetaType::fromType<qint64>())});
        const qint64 id = inserted.lastInsertId().toLongLong();
        if (entry.success && !files.isEmpty()) {
            QSqlQuery insert(connection.database());
            insert.prepare(
                QStringLiteral("INSERT INTO launch_files (launch_id, path, hash, size) VALUES (?, ?, ?, ?)"));
            for (const BundleFile& file : files) {
                insert.bindValue(0, id);
                insert.bindValue(1, file.path);
                insert.bindValue(2, file.hash);
                insert.bindValue(3, file.size);
                if (!insert.exec()) {
                    fail(insert.lastError());
                }
            }
        }
        const QString older =
            QStringLiteral("SELECT id FROM launches WHERE target = ? ORDER BY id DESC LIMIT -1 "
                           "OFFSET %1")
                .arg(LaunchHistory::keptPerTarget);
        connection.exec(QStringLiteral("DELETE FROM launch_files WHERE launch_id IN (") + older +
                            QLatin1Char(')'),
                        {entry.target});
        connection.exec(QStringLiteral("DELETE FROM launches WHERE id IN (") + older + QLatin1Char(')'),
                        {entry.target});
        transaction.commit();
        return id;
    });
}

QList<LaunchHistoryEntry> entriesIn(LaunchHistory::Impl& impl, const QString& target) {
    return withConnection(impl, [&](Connection& connection) {
        return selectEntries(connection, QStringLiteral("WHERE target = ? ORDER BY id DESC"), {target});
    });
}

std::optional<LaunchHistoryEntry> entryIn(LaunchHistory::Impl& impl, qint64 id) {
    return withConnection(impl, [&](Connection& connection) -> std::optional<LaunchHistoryEntry> {
        const QList<LaunchHistoryEntry> found =
            selectEntries(connection, QStringLiteral("WHERE id = ?"), {id});
        return found.isEmpty() ? std::nullopt : std::optional(found.first());
    });
}

std::optional<LaunchHistoryEntry> lastSuccessIn(LaunchHistory::Impl& impl, const QString& target) {
    return withConnection(impl, [&](Connection& connection) { return lastSuccessOf(connection, target); });
}

FileTable filesIn(LaunchHistory::Impl& impl, qint64 id) {
    return withConnection(impl, [&](Connection& connection) { return filesOf(connection, id); });
}

} // namespace

LaunchHistory::LaunchHistory(QString databasePath)
    : m_impl(std::make_shared<Impl>()) {
    m_impl->path = std::move(databasePath);
}

LaunchHistory::~LaunchHistory() = default;

QString LaunchHistory::cappedMessage(const QString& message) {
    if (message.size() <= messageLimit) {
        return message;
    }
    // Cut between two halves of a surrogate pair, the kept text would end in half a character.
    qsizetype kept = messageLimit;
    if (message.at(kept - 1).isHighSurrogate()) {
        --kept;
    }
    return message.left(kept) + QStringLiteral("… and %1 more (%2 characters in all)")
                                    .arg(message.size() - kept)
                                    .arg(message.size());
}

QString LaunchHistory::defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("launch-history.sqlite"));
}

QString LaunchHistory::path() const {
    return m_impl->path;
}

qint64 LaunchHistory::recordBlocking(LaunchHistoryEntry entry, const FileTable& files) {
    return recordIn(*m_impl, std::move(entry), files);
}

QList<LaunchHistoryEntry> LaunchHistory::entriesBlocking(const QString& target) const {
    return entriesIn(*m_impl, target);
}

std::optional<LaunchHistoryEntry> LaunchHistory::entryBlocking(qint64 id) const {
    return entryIn(*m_impl, id);
}

std::optional<LaunchHistoryEntry> LaunchHistory::lastSuccessBlocking(const QString& target) const {
    return lastSuccessIn(*m_impl, target);
}

FileTable LaunchHistory::filesBlocking(qint64 id) const {
    return filesIn(*m_impl, id);
}

// The workers hold the shared state, not this object: a call still running when it is destroyed finishes.
QCoro::Task<qint64> LaunchHistory::record(LaunchHistoryEntry entry, FileTable files) {
    return AsyncUtils::runInWorker([impl = m_impl, entry = std::move(entry), files = std::move(files)]() {
        return recordIn(*impl, entry, files);
    });
}

QCoro::Task<QList<LaunchHistoryEntry>> LaunchHistory::entries(QString target) {
    return AsyncUtils::runInWorker(
        [impl = m_impl, target = std::move(target)]() { return entriesIn(*impl, target); });
}

QCoro::Task<std::optional<LaunchHistoryEntry>> LaunchHistory::lastSuccess(QString target) {
    return AsyncUtils::runInWorker(
        [impl = m_impl, target = std::move(target)]() { return lastSuccessIn(*impl, target); });
}

QCoro::Task<FileTable> LaunchHistory::files(qint64 id) {
    return AsyncUtils::runInWorker([impl = m_impl, id]() { return filesIn(*impl, id); });
}

QString LaunchHistory::takeNotice() {
    QMutexLocker lock(&m_impl->mutex);
    return std::exchange(m_impl->notice, QString());
}
