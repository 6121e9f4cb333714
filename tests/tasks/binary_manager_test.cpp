#include "services/binary_manager.h"
#include "services/task_service.h"
#include "support/await_failure.h"
#include "support/release_host.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <qcoro/qcorotask.h>

namespace {

const QByteArray standInBun = "#!/bin/sh\necho stand-in\n";

QString versionFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("binaries/bun-1.3.2"));
}

QString expectedPath() {
    return QDir(versionFolder()).filePath(QStringLiteral("bun"));
}

// Shortened limits for one test, restored afterwards.
class DownloadLimits {
public:
    explicit DownloadLimits(BinaryManager::Limits limits)
        : m_saved(BinaryManager::limits()) {
        BinaryManager::setLimits(limits);
    }
    ~DownloadLimits() { BinaryManager::setLimits(m_saved); }
    DownloadLimits(const DownloadLimits&) = delete;
    DownloadLimits& operator=(const DownloadLimits&) = delete;

private:
    BinaryManager::Limits m_saved;
};

// A stand-in release of a few hundred KiB that compresses badly, so its bytes take a while to send.
QByteArray bulkyArchive() {
    QByteArray filler(300 * 1024, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& byte : filler) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/filler"), filler},
                                 {QStringLiteral("bun-linux-x64/bun"), standInBun}});
}

} // namespace

TEST(BinaryManager, DownloadsVerifiesUnpacksAndCaches) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip(
        {{QStringLiteral("bun-linux-x64/README"), "x"}, {QStringLiteral("bun-linux-x64/bun"), standInBun}}));
    BinaryManager manager;

    const QString path = runTask(manager.getBunPath());
    EXPECT_EQ(path, expectedPath());
    EXPECT_EQ(host.requestCount(), 1);
    EXPECT_EQ(host.lastRequestedFile(), QStringLiteral("bun-linux-x64.zip"));
    EXPECT_EQ(readFileBytes(path), standInBun);
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // Only the executable is unpacked, straight into the version folder.
    EXPECT_EQ(QDir(versionFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("bun")});

    // Found again without a request, by this instance and by a fresh one.
    EXPECT_EQ(runTask(manager.getBunPath()), path);
    EXPECT_EQ(runTask(BinaryManager().getBunPath()), path);
    EXPECT_EQ(host.requestCount(), 1);

    // A deleted executable is fetched again.
    QFile::remove(path);
    EXPECT_EQ(runTask(manager.getBunPath()), path);
    EXPECT_EQ(host.requestCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(BinaryManager, ConcurrentFirstCallsShareOneDownload) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun"), standInBun}}));
    host.hold();
    BinaryManager first;
    BinaryManager second;
    // Each caller hears of the shared download's progress, to its whole length.
    QList<std::pair<qint64, qint64>> heardByFirst;
    QList<std::pair<qint64, qint64>> heardBySecond;
    QCoro::Task<QString> a = first.getBunPath([&](qint64 received, qint64 total) {
        heardByFirst.append({received, total});
    });
    QCoro::Task<QString> b = second.getBunPath([&](qint64 received, qint64 total) {
        heardBySecond.append({received, total});
    });
    ASSERT_TRUE(waitUntil([&] { return host.heldCount() > 0; }));
    host.release();
    EXPECT_EQ(runTask(std::move(a)), expectedPath());
    EXPECT_EQ(runTask(std::move(b)), expectedPath());
    EXPECT_EQ(host.requestCount(), 1);
    const qint64 size = ReleaseHost::makeZip({{QStringLiteral("bun"), standInBun}}).size();
    for (const auto* heard : {&heardByFirst, &heardBySecond}) {
        ASSERT_FALSE(heard->isEmpty());
        EXPECT_EQ(heard->last(), std::make_pair(size, size));
        EXPECT_TRUE(std::is_sorted(heard->begin(), heard->end()));
    }
}

TEST(BinaryManager, FollowsTheReleaseHostsRedirect) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), standInBun}}));
    // The address the application asks first answers with a redirect to the real host, as a release host
    // does for its downloads.
    ScriptedHttpServer front;
    const QByteArray location =
        host.url().toUtf8() + "/oven-sh/bun/releases/download/bun-v1.3.2/bun-linux-x64.zip";
    front.setScripts({{"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"}});
    qputenv("MASTER_VORN_BUN_RELEASE_HOST", front.origin().toUtf8());
    EXPECT_EQ(runTask(BinaryManager().getBunPath()), expectedPath());
    EXPECT_EQ(front.requestHeads().size(), 1);
    EXPECT_TRUE(front.requestHeads().value(0).startsWith("GET /oven-sh/bun/releases/download/"));
    EXPECT_EQ(host.requestCount(), 1);
    EXPECT_EQ(readFileBytes(expectedPath()), standInBun);
}

TEST(BinaryManager, EveryWaiterOfTheDownloadHearsItsProgress) {
    TempHome home;
    ReleaseHost host;
    const QByteArray archive = bulkyArchive();
    host.serveArchive(archive);
    // 32 KiB every 150 ms: the body comes in several pieces, further apart than the network layer's own
    // choke on progress reports (one per 100 ms at most).
    host.setDelivery(ReleaseHost::Delivery::slow, 32 * 1024, 150);
    using Heard = QList<QPair<qint64, qint64>>;
    Heard first;
    Heard second;
    const auto into = [](Heard& heard) {
        return [&heard](qint64 received, qint64 total) { heard.append({received, total}); };
    };
    QCoro::Task<QString> a = BinaryManager().getBunPath(into(first));
    // The starter hears at once that a download is under way, before any byte.
    EXPECT_EQ(first, (Heard{{0, -1}}));
    ASSERT_TRUE(waitUntil([&] { return host.requestCount() > 0; }));
    // A second caller joins the download and is told at once how far it has come.
    QCoro::Task<QString> b = BinaryManager().getBunPath(into(second));
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.first(), first.last());
    EXPECT_EQ(runTask(std::move(a)), expectedPath());
    EXPECT_EQ(runTask(std::move(b)), expectedPath());
    EXPECT_EQ(host.requestCount(), 1);
    // Reports on the way, never backwards, ending with the whole; the joiner heard the rest as the starter.
    EXPECT_GE(first.size(), 3);
    EXPECT_EQ(first.last(), (QPair<qint64, qint64>{archive.size(), archive.size()}));
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end(),
                               [](const auto& x, const auto& y) { return x.first < y.first; }));
    EXPECT_EQ(second, first.mid(first.size() - second.size()));

    // Found installed: nothing to hear.
    Heard later;
    EXPECT_EQ(runTask(BinaryManager().getBunPath(into(later))), expectedPath());
    EXPECT_TRUE(later.isEmpty());
}

TEST(BinaryManager, RefusesWhatItCannotTrust) {
    TempHome home;
    ReleaseHost host;

    host.serveNotFound();
    EXPECT_EQ(awaitFailure(BinaryManager().getBunPath()),
              QStringLiteral("Exception: Failed to download bun: 404"));
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));

    // A download that is not the expected one installs nothing, and the next call tries again.
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), standInBun}}));
    ReleaseHost::setExpectedSha256(ReleaseHost::sha256("something else"));
    EXPECT_TRUE(awaitFailure(BinaryManager().getBunPath())
                    .startsWith(QStringLiteral(
                        "Exception: The downloaded Bun 1.3.2 does not match its published checksum")));
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));
    EXPECT_TRUE(QDir(versionFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(host.requestCount(), 2);
}

TEST(BinaryManager, AnArchiveWithoutAUsableExecutableInstallsNothing) {
    TempHome home;
    ReleaseHost host;
    const QByteArray bigger(96 * 1024, 'b');
    struct Case {
        const char* name;
        QByteArray archive;
        QString error;
    };
    const QList<Case> cases = {
        {"no bun", ReleaseHost::makeZip({{QStringLiteral("x/notbun"), standInBun}}),
         QStringLiteral(
             "Exception: The downloaded Bun 1.3.2 holds no bun executable, so it was not installed.")},
        {"bun as a symbolic link",
         ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), "/bin/sh"}},
                              {QStringLiteral("bun-linux-x64/bun")}),
         QStringLiteral(
             "Exception: The downloaded Bun 1.3.2 holds bun-linux-x64/bun as something other than a "
             "regular file, so it was not installed.")},
        {"bun unpacking beyond the cap",
         ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), bigger}}),
         QStringLiteral(
             "Exception: The downloaded Bun 1.3.2 unpacks to more than 64 KiB, so it was not installed.")},
    };
    const DownloadLimits limits({.maxUnpackedBytes = 64 * 1024});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.serveArchive(c.archive);
        const int before = host.requestCount();
        EXPECT_EQ(awaitFailure(BinaryManager().getBunPath()), c.error);
        EXPECT_TRUE(QDir(versionFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        // Nothing is taken for installed: the next call downloads again.
        EXPECT_EQ(awaitFailure(BinaryManager().getBunPath()), c.error);
        EXPECT_EQ(host.requestCount(), before + 2);
    }
    // At the cap exactly, it installs.
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), bigger.left(64 * 1024)}}));
    EXPECT_EQ(runTask(BinaryManager().getBunPath()), expectedPath());
    EXPECT_EQ(QFileInfo(expectedPath()).size(), 64 * 1024);
}

TEST(BinaryManager, ACallerThatCancelsStopsWaitingAtOnceAndTheDownloadEndsWhenNobodyWaits) {
    TempHome home;
    ReleaseHost host;
    const QByteArray archive = bulkyArchive();
    host.serveArchive(archive);
    struct Case {
        const char* name;
        bool secondCallerStays;
    };
    for (const Case& c : {Case{"the only caller cancels", false}, Case{"one of two callers cancels", true}}) {
        SCOPED_TRACE(c.name);
        // 8 KiB every 100 ms: about four seconds for the whole archive.
        host.setDelivery(ReleaseHost::Delivery::slow, 8 * 1024, 100);
        const int before = host.requestCount();
        bool cancelled = false;
        QCoro::Task<QString> leaving = BinaryManager().getBunPath({}, [&cancelled] { return cancelled; });
        std::optional<QCoro::Task<QString>> staying;
        if (c.secondCallerStays) {
            staying = BinaryManager().getBunPath();
        }
        ASSERT_TRUE(waitUntil([&] { return host.requestCount() > before; }));
        cancelled = true;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(awaitFailure(std::move(leaving)),
                  QStringLiteral("Exception: Failed to download bun: cancelled"));
        EXPECT_LT(clock.elapsed(), 2000) << "the caller waited for the download";
        if (staying) {
            // The other caller still gets the runtime from the same download.
            EXPECT_EQ(runTask(std::move(*staying)), expectedPath());
            EXPECT_EQ(host.requestCount(), before + 1);
        } else {
            // Nobody waits: the download ended, so the next call starts a new one.
            host.setDelivery(ReleaseHost::Delivery::whole);
            EXPECT_EQ(runTask(BinaryManager().getBunPath()), expectedPath());
            EXPECT_EQ(host.requestCount(), before + 2);
        }
        EXPECT_EQ(readFileBytes(expectedPath()), standInBun);
        QFile::remove(expectedPath());
    }
}

TEST(BinaryManager, ReportsAnUnreachableHost) {
    TempHome home;
    ReleaseHost host;
    // Nothing listens on port 1 of this machine.
    qputenv("MASTER_VORN_BUN_RELEASE_HOST", "http://127.0.0.1:1");
    const QString text = awaitFailure(BinaryManager().getBunPath());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exception: Failed to download bun: "))) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(expectedPath()));
}

TEST(BinaryManager, DownloadsThatGoWrongFailSayingWhy) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(bulkyArchive());
    struct Case {
        const char* name;
        ReleaseHost::Delivery delivery;
        BinaryManager::Limits limits;
        QString error;       // the whole display text, or its beginning when it ends in "…"
        qint64 bytes = 4096; // sent first, and for a slow delivery every 50 ms
    };
    const QList<Case> cases = {
        {"headers, then nothing",
         ReleaseHost::Delivery::stall,
         {.idle = std::chrono::milliseconds(300)},
         QStringLiteral("Exception: Failed to download bun: no data received for 0.3 seconds")},
        // Cut short: the network's own words, never a checksum mismatch.
        {"a body cut short",
         ReleaseHost::Delivery::cutShort,
         {},
         QStringLiteral("Exception: Failed to download bun: …")},
        {"larger than the limit",
         ReleaseHost::Delivery::whole,
         {.maxBytes = 64 * 1024},
         QStringLiteral("Exception: Failed to download bun: larger than 64 KiB")},
        // A byte now and then keeps the idle limit from firing; the bound of the whole download ends it.
        {"a trickle",
         ReleaseHost::Delivery::slow,
         {.whole = std::chrono::milliseconds(400), .minRate = 1024 * 1024},
         QStringLiteral("Exception: Failed to download bun: too slow: not complete within 0.4 seconds and a "
                        "second for every 1 MiB"),
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.setDelivery(c.delivery, c.bytes, 50);
        const DownloadLimits limits(c.limits);
        const QString error = awaitFailure(BinaryManager().getBunPath());
        if (c.error.endsWith(QStringLiteral("…"))) {
            EXPECT_TRUE(error.startsWith(c.error.chopped(1))) << error.toStdString();
            EXPECT_FALSE(error.contains(QLatin1String("checksum"))) << error.toStdString();
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(QFileInfo::exists(expectedPath()));
    }
}

TEST(BinaryManager, ASlowDownloadThatKeepsMovingSucceeds) {
    TempHome home;
    ReleaseHost host;
    const QByteArray archive = bulkyArchive();
    host.serveArchive(archive);
    // 32 KiB every 100 ms: about a second in all, three times the limit without a byte.
    host.setDelivery(ReleaseHost::Delivery::slow, 32 * 1024, 100);
    const DownloadLimits limits({.idle = std::chrono::milliseconds(300)});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(BinaryManager().getBunPath()), expectedPath());
    EXPECT_GT(clock.elapsed(), 600) << "the download was not slow enough to tell";
    EXPECT_EQ(readFileBytes(expectedPath()), standInBun);
}

TEST(BinaryManager, APlatformWithoutAKnownChecksumSaysSoAndDownloadsNothing) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun"), standInBun}}));
    ReleaseHost::setExpectedSha256(QStringLiteral("none"));
    EXPECT_EQ(awaitFailure(BinaryManager().getBunPath()),
              QStringLiteral("Exception: Failed to download bun: no known checksum for bun-linux-x64.zip"));
    EXPECT_EQ(host.requestCount(), 0);
}

TEST(TaskService, AStopOrACloseWhileTheRuntimeDownloadsEndsTheDownloadAtOnce) {
    TempHome home;
    ReleaseHost host;
    host.serveArchive(bulkyArchive());
    const QString folder = home.makeDir(QStringLiteral("site"));
    const Project project(QStringLiteral("Site"), folder);
    const Task task{QStringLiteral("build"), QStringLiteral("x")};
    struct Case {
        const char* name;
        std::function<void(TaskService&)> end;
    };
    const QList<Case> cases = {
        {"the task's Stop",
         [&](TaskService& service) {
             AsyncUtils::startUnawaited(service.stopTask(project, task), QStringLiteral("stop"));
         }},
        {"the window's close",
         [](TaskService& service) {
             AsyncUtils::startUnawaited(service.dispose(), QStringLiteral("close"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A trickle: the archive would take minutes.
        host.setDelivery(ReleaseHost::Delivery::slow, 64, 100);
        const int before = host.requestCount();
        TaskService service;
        QList<int> exits;
        QCoro::Task<> starting = service.startTask(
            project, task, [](const QString&) {}, [&exits](int code) { exits.append(code); });
        ASSERT_TRUE(waitUntil([&] { return host.requestCount() > before; }));
        c.end(service);
        // The start is reported as stopped at once, and ends within the cancellation check.
        EXPECT_EQ(exits, QList<int>{-1});
        QElapsedTimer clock;
        clock.start();
        runTask(std::move(starting), 5000);
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_FALSE(service.isTaskStarting(project, task));
        // The download ended with it: the next caller starts one of its own.
        host.setDelivery(ReleaseHost::Delivery::whole);
        EXPECT_EQ(runTask(BinaryManager().getBunPath()), expectedPath());
        EXPECT_EQ(host.requestCount(), before + 2);
        QFile::remove(expectedPath());
    }
}
