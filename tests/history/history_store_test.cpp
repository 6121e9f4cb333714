// The launch history store: what a launch leaves in it, how many entries it keeps, a damaged or newer
// database, and a second program reading while this one writes.

#include "history_test_support.h"
#include "services/launch_service.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

// Hashes the bytes with the bundle builder's own hash and renders it as text, so expected values
// match the hash strings the store keeps for files.
QString hashOf(const QByteArray& content) {
    return BundleBuilder::hashText(BundleBuilder::blake3(content));
}

// Builds an entry to record straight into the store without running a launch. Only the target,
// outcome and file count vary. The domain is fixed, and the time is taken when the call runs.
LaunchHistoryEntry entryOf(const QString& target, bool success, qint64 fileCount) {
    LaunchHistoryEntry entry;
    entry.target = target;
    entry.domain = QStringLiteral("site.example");
    entry.time = QDateTime::currentDateTime();
    entry.success = success;
    entry.fileCount = fileCount;
    return entry;
}

// Makes a table of count files named f0000.txt upward, each sized by its index and hashed from tag
// plus index. Tables made with different tags therefore never share a hash. For count 2 and tag
// "q" it gives f0000.txt (hash of "q0", size 0) and f0001.txt (hash of "q1", size 1).
FileTable tableOf(qsizetype count, const QString& tag) {
    FileTable files;
    for (qsizetype i = 0; i < count; ++i) {
        // Padding the index to four digits keeps the names in index order when they are compared
        // as text.
        files.append(BundleFile{QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                                hashOf((tag + QString::number(i)).toUtf8()), i});
    }
    return files;
}

} // namespace

// The folder holds four files but only three distinct contents: index.html, two copies of the same
// 3000 random bytes, and the package.json the project adds.
TEST_F(HistoryTest, ALaunchIsRecordedWithItsFiguresAndFileTable) {
    const QByteArray shared = randomBytes(3000);
    home.writeFile(QStringLiteral("site/index.html"), "<h1>one</h1>");
    home.writeFile(QStringLiteral("site/a/copy1.bin"), shared);
    home.writeFile(QStringLiteral("site/b/copy2.bin"), shared);
    const Project project = makeProject(QStringLiteral("site"));
    // One part is on the service already: it is reused, not sent.
    server->addPart("<h1>one</h1>");

    // The entry comes back as the store reads it, so every figure checked below has been written
    // to the database and read back.
    const LaunchHistoryEntry first = publishAndRecord(project);
    // Bundling the unchanged folder again must reproduce the hash and total size that the launch
    // recorded.
    const BundleBuilder::Bundle bundle = BundleBuilder::createBundleBlocking(project.path());
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.kind, LaunchHistoryEntry::Kind::launch);
    EXPECT_EQ(first.target, keyOf(project));
    EXPECT_EQ(first.domain, siteDomain);
    EXPECT_EQ(first.bundleHash, BundleBuilder::hashText(bundle.hash));
    // package.json is part of the published folder too.
    EXPECT_EQ(first.fileCount, 4);
    EXPECT_EQ(first.totalBytes, bundle.totalBytes);
    EXPECT_EQ(first.partsUploaded, 2); // package.json and the shared content
    EXPECT_EQ(first.partsReused, 1);
    // Sent bytes are the bundle plus each uploaded part: the 3000 shared bytes once and
    // package.json. The reused index.html adds nothing.
    EXPECT_EQ(first.bytesSent,
              bundle.bytes.size() + 3000 + QFileInfo(project.path() + "/package.json").size());
    EXPECT_TRUE(first.failedStep.isEmpty());
    // With no earlier entry for the target to compare against, all four files count as added.
    EXPECT_EQ(first.added, 4);
    // A fast launch can take under a millisecond, so zero is allowed.
    EXPECT_GE(first.durationMs, 0);
    EXPECT_LE(qAbs(first.time.secsTo(QDateTime::currentDateTime())), 60);

    // The file table is fetched by the entry's id, separately from the entry itself.
    const FileTable files = history->filesBlocking(first.id);
    QStringList paths;
    for (const BundleFile& file : files) {
        paths.append(file.path);
    }
    // The table is expected in path order, which puts a copy of the shared content at index 0 for
    // the checks below.
    EXPECT_EQ(paths, QStringList({"a/copy1.bin", "b/copy2.bin", "index.html", "package.json"}));
    EXPECT_EQ(files[0].hash, hashOf(shared));
    EXPECT_EQ(files[0].size, 3000);

    // A second launch of the same files sends nothing but what it must and changes nothing.
    const LaunchHistoryEntry second = publishAndRecord(project);
    EXPECT_TRUE(second.success);
    EXPECT_EQ(second.partsUploaded, 0);
    // After the first launch the service holds all three distinct contents, so each is reused.
    EXPECT_EQ(second.partsReused, 3);
    EXPECT_EQ(second.changeCount(), 0);
    // Entries come back newest first, so the second launch heads its target's list.
    EXPECT_EQ(history->entriesBlocking(keyOf(project)).first().id, second.id);
}

// Each case breaks a different step. Discovery fails before any bundle exists; finalizing fails
// after the bundle was made and sent.
TEST_F(HistoryTest, AFailedLaunchIsRecordedWithItsStepAndMessage) {
    struct Case {
        const char* name;
        std::function<void(FakeHostingService&)> breakService;
        const char* step;
        const char* message;
        bool bundleMade;
    };
    const QList<Case> cases{
        {"discovery", [](FakeHostingService& s) { s.setDiscoveryDocument("{}", 404); },
         "Discovering protocol", "Exception: Protocol discovery failed", false},
        {"finalize", [](FakeHostingService& s) { s.setBehaviour("/api/0/finalize", {.status = 500}); },
         "Finalizing launch", "Exception: Request failed: 500", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared server is reset on every pass, so one case's breakage cannot leak into the
        // next.
        server->clearBehaviours();
        server->setDiscoveryDocument(server->defaultDiscoveryDocument());
        c.breakService(*server);
        // Each case publishes its own folder named after it, so the two projects have different
        // targets.
        home.writeFile(QStringLiteral("%1/index.html").arg(c.name), c.name);
        const Project project = makeProject(QString::fromUtf8(c.name));

        // The record collects the steps as the launch reports them, so the stored message can be
        // compared with the last step's message.
        LaunchRecord record;
        const LaunchHistoryEntry entry = publishAndRecord(project, record);
        EXPECT_FALSE(entry.success);
        EXPECT_EQ(entry.failedStep, QString::fromUtf8(c.step));
        EXPECT_EQ(entry.failureMessage, record.last().message.value_or(QString()));
        // Only the start is fixed, because the message may carry more detail after it.
        EXPECT_TRUE(entry.failureMessage.startsWith(QString::fromUtf8(c.message)))
            << entry.failureMessage.toStdString();
        EXPECT_EQ(!entry.bundleHash.isEmpty(), c.bundleMade);
        // Two files, index.html and package.json, exist only when the bundle was made; otherwise
        // the count stays zero.
        EXPECT_EQ(entry.fileCount, c.bundleMade ? 2 : 0);
        EXPECT_EQ(entry.changeCount(), 0);
        // A failed launch keeps no file table, whichever step it failed at.
        EXPECT_TRUE(history->filesBlocking(entry.id).isEmpty());
    }
}

TEST_F(HistoryTest, KeepsTheNewestFiftyEntriesOfEachTarget) {
    const QString busy = QStringLiteral("/p:busy");
    const QString quiet = QStringLiteral("/p:quiet");
    // The quiet target's entry is written before the busy one overflows, so pruning the busy
    // target must not sweep older rows of other targets.
    const qint64 quietId = history->recordBlocking(entryOf(quiet, true, 1), tableOf(1, "q"));
    QList<qint64> ids;
    // Writing five more entries than the limit means the five oldest, ids[0] to ids[4], must be
    // dropped.
    for (int i = 0; i < LaunchHistory::keptPerTarget + 5; ++i) {
        ids.append(history->recordBlocking(entryOf(busy, true, 2), tableOf(2, QString::number(i))));
    }
    const QList<LaunchHistoryEntry> kept = history->entriesBlocking(busy);
    ASSERT_EQ(kept.size(), LaunchHistory::keptPerTarget);
    // Newest first: the head is the last id written, and the tail is ids[5], the oldest survivor.
    EXPECT_EQ(kept.first().id, ids.last());
    EXPECT_EQ(kept.last().id, ids[5]);
    // The file tables of the dropped entries go with them; the other target keeps its entry.
    EXPECT_TRUE(history->filesBlocking(ids[4]).isEmpty());
    EXPECT_EQ(history->filesBlocking(ids[5]).size(), 2);
    EXPECT_EQ(history->entriesBlocking(quiet).size(), 1);
    EXPECT_EQ(history->filesBlocking(quietId).size(), 1);
}

TEST_F(HistoryTest, ADamagedDatabaseIsSetAsideOnceAndANewOneStarted) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
    };
    const QList<Case> cases{
        {"not a database",
         [](const QString& file) {
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(QByteArray(8192, 'x'));
         }},
        {"tables gone",
         [](const QString& file) {
             QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
             db.setDatabaseName(file);
             ASSERT_TRUE(db.open());
             QSqlQuery(db).exec(QStringLiteral("DROP TABLE launch_files"));
             db.close();
             // The handle is released before removeDatabase, otherwise Qt reports that the
             // connection is still in use.
             db = QSqlDatabase();
             QSqlDatabase::removeDatabase(QStringLiteral("damage"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("%1/history.sqlite").arg(QString::fromUtf8(c.name)));
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            // The inner scope closes the first store before the damage, so the file is not held
            // open while it is rewritten.
            LaunchHistory first(file);
            first.recordBlocking(entryOf("/p:s", true, 1), tableOf(1, "a"));
        }
        c.damage(file);

        LaunchHistory reopened(file);
        // The damaged data is not read: the store starts empty under the same file name.
        EXPECT_TRUE(reopened.entriesBlocking("/p:s").isEmpty());
        const QString notice = reopened.takeNotice();
        EXPECT_TRUE(notice.startsWith("The launch history could not be read and was set aside as "))
            << notice.toStdString();
        // The notice is handed out once; a second take finds it empty, so the user sees it a
        // single time.
        EXPECT_TRUE(reopened.takeNotice().isEmpty());
        const QStringList aside =
            QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("history.sqlite.damaged-*")});
        // Other files beside the set-aside copy (such as journal files) end in letters, so exactly
        // one name ends in the date and time digits. That is the copy the notice must name.
        ASSERT_EQ(aside.filter(QRegularExpression("damaged-\\d{8}-\\d{6}$")).size(), 1)
            << aside.join(' ').toStdString();
        EXPECT_TRUE(notice.contains(aside.filter(QRegularExpression("\\d$")).first()));

        // The fresh one works, and a later program opening it finds nothing wrong.
        reopened.recordBlocking(entryOf("/p:s", true, 1), tableOf(1, "b"));
        // A later store opening the fresh file must neither set it aside nor raise a notice.
        LaunchHistory later(file);
        EXPECT_EQ(later.entriesBlocking("/p:s").size(), 1);
        EXPECT_TRUE(later.takeNotice().isEmpty());
    }
}

TEST_F(HistoryTest, ADatabaseOfANewerSchemaIsLeftAloneAndRefused) {
    const QString file = databasePath();
    history->recordBlocking(entryOf("/p:s", true, 1), tableOf(1, "a"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        // A user_version above what this build knows marks the file as written by a newer program.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(LaunchHistory::schemaVersion + 1));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    }
    // Constructing the store does not throw; the refusal comes with the first read.
    LaunchHistory newer(file);
    try {
        (void)newer.entriesBlocking("/p:s");
        ADD_FAILURE() << "a newer schema was read";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains("newer version")) << error.message().toStdString();
    }
    // The newer file is neither moved aside nor reported, so the newer program can still use it.
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(newer.takeNotice().isEmpty());
}

TEST_F(HistoryTest, TargetsOfTheFirstSchemaAreFiledByTheirProjectAndNameOrLeftWhenAmbiguous) {
    const QString file = databasePath();
    // Targets as the first schema filed them: the path, ":" and the name as they stood.
    for (const char* target : {"/p:s", "/p%q:s", "/x/a:b:c"}) {
        history->recordBlocking(entryOf(QString::fromUtf8(target), true, 1), tableOf(1, "a"));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        // Setting user_version back to 1 makes the next store open the file as the first schema
        // and migrate its targets.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 1"));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
    }
    // The cases ask with the current key that launchKey builds from a project path and a site
    // name.
    LaunchHistory older(file);
    const struct {
        const char* path;
        const char* name;
        qsizetype entries;
    } cases[] = {
        {"/p", "s", 1},
        {"/p%q", "s", 1},
        // Either project could have made it: it is shown for neither.
        {"/x/a", "b:c", 0},
        {"/x/a:b", "c", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(older
                      .entriesBlocking(
                          LaunchService::launchKey(QString::fromUtf8(c.path), QString::fromUtf8(c.name)))
                      .size(),
                  c.entries);
    }
}

TEST_F(HistoryTest, AFreshDatabaseIsMadeAtTheCurrentSchemaVersion) {
    (void)history->entriesBlocking("/p:s");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("version"));
    db.setDatabaseName(databasePath());
    ASSERT_TRUE(db.open());
    QSqlQuery version(db);
    ASSERT_TRUE(version.exec(QStringLiteral("PRAGMA user_version")) && version.next());
    EXPECT_EQ(version.value(0).toInt(), LaunchHistory::schemaVersion);
    QSqlQuery journal(db);
    // The store's journal mode must be write-ahead logging, which lets a reader in another
    // connection read while a writer writes.
    ASSERT_TRUE(journal.exec(QStringLiteral("PRAGMA journal_mode")) && journal.next());
    EXPECT_EQ(journal.value(0).toString(), "wal");
    // Both queries are released before close and removeDatabase, otherwise the connection stays in
    // use.
    version = QSqlQuery();
    journal = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("version"));
}

TEST_F(HistoryTest, AReaderInAnotherConnectionSeesOnlyWholeEntriesWhileAWriterWrites) {
    // Entries with many files: a write torn between the entry and its files would show as an entry whose
    // file table is short.
    constexpr int entries = 40;
    constexpr int filesPerEntry = 400;
    const QString target = QStringLiteral("/p:s");
    // The writer thread sets the flag and the main thread reads it, so it must be atomic.
    std::atomic<bool> writing{true};
    std::thread writer([&]() {
        // The writer opens its own store on the same file, so reader and writer use separate
        // connections.
        LaunchHistory own(databasePath());
        for (int i = 0; i < entries; ++i) {
            own.recordBlocking(entryOf(target, true, filesPerEntry),
                               tableOf(filesPerEntry, QString::number(i)));
        }
        writing = false;
    });
    LaunchHistory reader(databasePath());
    int reads = 0;
    int seen = 0;
    QStringList torn;
    // The read count makes at least one pass happen even when the writer finishes before the loop
    // starts.
    while (writing || reads == 0) {
        for (const LaunchHistoryEntry& entry : reader.entriesBlocking(target)) {
            const qsizetype files = reader.filesBlocking(entry.id).size();
            // Any entry whose file table is shorter than its file count would show an entry
            // written without all of its files.
            if (files != entry.fileCount) {
                torn.append(QStringLiteral("#%1 has %2 files").arg(entry.id).arg(files));
            }
            ++seen;
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, QStringList());
    EXPECT_GT(seen, 0);
    // All 40 entries must still be there at the end, so 40 must stay within keptPerTarget.
    EXPECT_EQ(reader.entriesBlocking(target).size(), entries);
}

TEST_F(HistoryTest, TheHistoryFilesAreReadableByTheirOwnerOnly) {
    const auto modeOf = [](const QString& file) {
        // Masking with 07777 keeps only the permission bits. A failed stat gives -1, so a missing
        // file cannot pass a mode check.
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    const QStringList files{databasePath(), databasePath() + QStringLiteral("-wal"),
                            databasePath() + QStringLiteral("-shm")};
    // An entry with an empty file table is enough to create the database file.
    history->recordBlocking(entryOf(QStringLiteral("a"), false, 0), {});
    EXPECT_EQ(modeOf(databasePath()), 0600);

    // A second program reading keeps the WAL files in place while this one writes.
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(databasePath());
        ASSERT_TRUE(reader.open());
        // Stepping to the first row leaves the statement open until finish(), so this connection
        // keeps reading through the writes below.
        QSqlQuery count(QStringLiteral("SELECT count(*) FROM launches"), reader);
        ASSERT_TRUE(count.next());
        struct Case {
            const char* name;
            QFileDevice::Permissions before; // the files' mode before the write; none to leave them
        };
        const QFileDevice::Permissions olderMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // The first case keeps the modes the store set. The second widens them to owner read and
        // write plus group and other read, so the write must narrow them back to 0600.
        for (const Case& c :
             {Case{"as this program made them", {}}, Case{"left readable by an older one", olderMode}}) {
            SCOPED_TRACE(c.name);
            // An empty permission set stands for leaving the files as they are.
            if (c.before != QFileDevice::Permissions()) {
                for (const QString& file : files) {
                    QFile::setPermissions(file, c.before);
                }
            }
            history->recordBlocking(entryOf(QStringLiteral("a"), false, 0), {});
            for (const QString& file : files) {
                EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
                EXPECT_EQ(modeOf(file), 0600) << file.toStdString();
            }
        }
        // The statement is finished before the connection closes, so nothing holds the database
        // when the connection is removed.
        count.finish();
        reader.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
}

TEST_F(HistoryTest, AFailureMessageKeepsItsStartAndSaysHowMuchWasLeftOut) {
    const qsizetype limit = LaunchHistory::messageLimit;
    // The start is one unit below the limit, so one more character fills it exactly.
    const QString start = QString(limit - 1, QLatin1Char('m'));
    // Lengths here are counted in UTF-16 units, the way QString counts them.
    const QString face = QStringLiteral("😀"); // two UTF-16 units
    struct Case {
        const char* name;
        QString message;
        QString stored;
    };
    // Trace of the last case: limit−1 'm' units, plus 2 units of the face, plus 4 of "tail", makes
    // limit+5 units. Cutting at the limit would split the pair, so only the limit−1 'm' units are
    // kept, and 2+4 = 6 units are reported left out.
    const QList<Case> cases = {
        {"short", QStringLiteral("Exception: Request failed: 503"),
         QStringLiteral("Exception: Request failed: 503")},
        {"at the limit", start + QLatin1Char('!'), start + QLatin1Char('!')},
        {"over the limit", start + QStringLiteral("!") + QString(5000, QLatin1Char('x')),
         start + QStringLiteral("!… and 5000 more (%1 characters in all)").arg(limit + 5000)},
        // The cut would split the pair: the whole character goes.
        {"a character across the limit", start + face + QStringLiteral("tail"),
         start + QStringLiteral("… and 6 more (%1 characters in all)").arg(limit + 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchHistoryEntry entry = entryOf(QStringLiteral("capped"), false, 0);
        entry.failedStep = QStringLiteral("Finalizing launch");
        entry.failureMessage = c.message;
        const qint64 id = history->recordBlocking(entry, {});
        // A missing entry turns into an empty message, so the check fails instead of throwing.
        EXPECT_EQ(history->entryBlocking(id).value_or(LaunchHistoryEntry{}).failureMessage, c.stored);
    }
}
