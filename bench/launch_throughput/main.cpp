// End-to-end launch throughput and the publisher's peak memory, for two sites launched to the fake hosting
// service over HTTPS on 127.0.0.1:
//   site: about 1 GiB of mixed files (many small ones, some medium, a few large), incompressible contents;
//   file: one file of 2 GiB.
// Each launch runs in a process of its own (this program with --run), and the service in another (--serve),
// so the peak resident memory printed is the publisher's alone, for that launch alone. Beside each launch it
// prints, for the same bytes in the same run, what `pigz -6` on all cores and `gzip -6` on one make of them
// (the wire format's limit on this machine), how long after the bundle's answer the first byte of parts
// left, and the CPU seconds that the publisher and the test service used during the launch beside the
// compressors' (on a shared machine these say more than wall times, which follow the neighbours' load).
//
// Usage: bench_launch_throughput [--site-mib N] [--file-mib N] [--only site|file] [--http]
//        (defaults 1024 and 2048 MiB; --http for plain HTTP, to see what TLS costs)
//        bench_launch_throughput --serve [--http] [--part-delay MS] [--team-domain DOMAIN]
//        (the service alone; --part-delay holds each answer to an upload of parts, so that a launch can be
//        watched while it uploads; a launch to DOMAIN is asked which team it is for)

#include "models/project.h"
#include "services/launch_job.h"
#include "services/launch_service.h"
#include "services/launcher.h"
#include "support/fake_hosting_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator64>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 mib = 1024 * 1024;

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// CPU seconds this process has used, all its threads, user and system. Compared with the compressors' on a
// shared machine, where wall times say more about the neighbours than about the launch.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void writeRandomFile(const QString& path, qint64 size, QRandomGenerator64& random) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray buffer(static_cast<qsizetype>(std::min<qint64>(size, 8 * mib)) + 8, Qt::Uninitialized);
    qint64 left = size;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, 8 * mib);
        random.fillRange(reinterpret_cast<quint64*>(buffer.data()), static_cast<qsizetype>((n + 7) / 8));
        file.write(buffer.constData(), n);
        left -= n;
    }
}

// Many small files, some medium ones, a few large ones: about `totalMiB` in all.
qint64 generateSite(const QString& root, qint64 totalMiB, qint64* fileCount) {
    QRandomGenerator64 random(20261216);
    const qint64 target = totalMiB * mib;
    qint64 written = 0;
    qint64 count = 0;
    const auto add = [&](const QString& relative, qint64 size) {
        writeRandomFile(QDir(root).filePath(relative), size, random);
        written += size;
        ++count;
    };
    // 40 % of the bytes in large files of 20 to 50 MiB.
    for (int i = 0; written < target * 4 / 10; ++i) {
        add(QStringLiteral("media/video-%1.bin").arg(i),
            (20 + static_cast<qint64>(random.bounded(31))) * mib);
    }
    // 40 % in medium files of 256 KiB to 4 MiB.
    for (int i = 0; written < target * 8 / 10; ++i) {
        add(QStringLiteral("images/%1/img-%2.bin").arg(i % 20).arg(i),
            256 * 1024 + static_cast<qint64>(random.bounded(static_cast<quint64>(4 * mib - 256 * 1024))));
    }
    // The rest in small files of 1 to 64 KiB.
    for (int i = 0; written < target; ++i) {
        add(QStringLiteral("pages/%1/page-%2.html").arg(i % 50).arg(i),
            1024 + static_cast<qint64>(random.bounded(63 * 1024)));
    }
    *fileCount = count;
    return written;
}

// One file of `totalMiB` and a page beside it.
qint64 generateBigFile(const QString& root, qint64 totalMiB, qint64* fileCount) {
    QRandomGenerator64 random(20261217);
    writeRandomFile(QDir(root).filePath(QStringLiteral("index.html")), 2048, random);
    writeRandomFile(QDir(root).filePath(QStringLiteral("media/film.bin")), totalMiB * mib, random);
    *fileCount = 2;
    return totalMiB * mib + 2048;
}

// CPU seconds that process `pid` has used so far (user and system, all threads), from /proc; negative where
// there is none.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The fields after the command name, which sits in parentheses and may hold blanks: utime and stime are
    // the 14th and 15th fields of the line, the 12th and 13th after the name.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
           static_cast<double>(ticks);
}

// What `command` (a compressor reading standard input, writing to /dev/null) takes over every file under
// `root`, fed by cat in one stream: the same bytes the launch compresses. Wall seconds (negative when it
// failed) and the CPU seconds of the pipeline (the compressor's, and the little of find, sort and cat).
struct CompressorRun {
    double seconds = -1;
    double cpuSeconds = -1;
};

CompressorRun runCompressor(const QString& root, const QString& command) {
    const auto childCpu = []() {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    QProcess shell;
    shell.setWorkingDirectory(root);
    const double cpuBefore = childCpu();
    QElapsedTimer clock;
    clock.start();
    shell.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("find . -type f -print0 | sort -z | xargs -0 cat | %1 > /dev/null").arg(command)});
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        return {};
    }
    return {clock.elapsed() / 1000.0, childCpu() - cpuBefore};
}

int serve(bool plain, int partDelayMs, const QString& teamDomain) {
    FakeHostingService server(plain ? FakeHostingService::Tls::none : FakeHostingService::Tls::trusted);
    server.setRecordBodies(false);
    server.addApiKey(QStringLiteral("bench-key"),
                     {Team{QStringLiteral("team-web"), QStringLiteral("Web team")},
                      Team{QStringLiteral("team-docs"), QStringLiteral("Docs team")}});
    if (!teamDomain.isEmpty()) {
        // A launch to this domain asks which team it is published for.
        server.setDomainTeam(teamDomain, QStringLiteral("team-web"));
    }
    if (partDelayMs > 0) {
        FakeHostingService::Behaviour slow;
        slow.delayMs = partDelayMs;
        server.setBehaviour(QStringLiteral("/api/0/missing"), slow);
    }
    // A refused request is the client's fault or the service's: either way the figures would mislead.
    QObject::connect(&server, &FakeHostingService::requestReceived, &server, [&server](const QString& path) {
        if (const QString why = server.requests().constLast().violation; !why.isEmpty()) {
            std::fprintf(stderr, "service refused %s: %s\n", qPrintable(path), qPrintable(why));
        }
    });
    std::printf("PORT %d\nCERT %s\n", server.port(), qPrintable(FakeHostingService::certificateFile()));
    std::fflush(stdout);
    return QCoreApplication::exec(); // ended by the parent
}

// Runs one launch in this process: prints the steps and a RESULT line the parent reads.
QCoro::Task<> measure(QString kind, qint64 totalMiB, bool plain) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList childArguments{QStringLiteral("--serve")};
    if (plain) {
        childArguments.append(QStringLiteral("--http"));
    }
    child.start(QCoreApplication::applicationFilePath(), childArguments);
    child.waitForStarted();
    QString port;
    QString cert;
    while (port.isEmpty() || cert.isEmpty()) {
        if (!child.waitForReadyRead(30000)) {
            std::fprintf(stderr, "the service did not start\n");
            QCoreApplication::exit(1);
            co_return;
        }
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PORT "))) {
                port = line.mid(5);
            } else if (line.startsWith(QLatin1String("CERT "))) {
                cert = line.mid(5);
            }
        }
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(configuration);

    QTemporaryDir temp;
    const QString root = temp.filePath(QStringLiteral("site"));
    qint64 files = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 bytes = kind == QLatin1String("file") ? generateBigFile(root, totalMiB, &files)
                                                       : generateSite(root, totalMiB, &files);
    std::printf("[%s] generated %lld files, %.1f MiB in %.1f s\n", qPrintable(kind),
                static_cast<long long>(files), static_cast<double>(bytes) / mib, clock.elapsed() / 1000.0);
    // The limits on this machine for these bytes, in the same run: gzip on one core, pigz on all of them.
    const int cores = QThread::idealThreadCount();
    const CompressorRun pigz = runCompressor(root, QStringLiteral("pigz -6 -p %1").arg(cores));
    const CompressorRun gzip = runCompressor(root, QStringLiteral("gzip -6"));
    const double pigzSeconds = pigz.seconds;
    const double gzipSeconds = gzip.seconds;
    const double pigzCpu = pigz.cpuSeconds;
    const double gzipCpu = gzip.cpuSeconds;
    std::printf("[%s] same bytes: pigz -6 -p %d %.1f s, gzip -6 %.1f s\n", qPrintable(kind), cores,
                pigzSeconds, gzipSeconds);
    std::fflush(stdout);
    const long rssBefore = peakRssKiB();
    const double cpuBefore = cpuSeconds();
    const double serviceCpuBefore = processCpuSeconds(child.processId());

    // Built directly rather than from a package.json, which drops a scheme: --http needs "http://" kept.
    const QString serviceAddress =
        (plain ? QStringLiteral("http://127.0.0.1:") : QStringLiteral("127.0.0.1:")) + port;
    const Project project(QStringLiteral("bench"), root, {},
                          {Site{QStringLiteral("prod"), QStringLiteral("bench.example"), serviceAddress}});
    Launcher launcher;
    QList<LaunchStep> finished;
    // When the upload of parts began (the bundle's answer had come), and when its first bytes left: an
    // ordinary chunk's body is compressed before it is sent (the next one while it travels); a chunk past the
    // streaming threshold (one large file) is sent while it is compressed, so its first bytes leave at once.
    qint64 uploadFrom = -1;
    qint64 sendingFrom = -1;
    LaunchService::StepCallback onStep = [&](LaunchStep step) {
        if (step.status == LaunchStepStatus::completed || step.status == LaunchStepStatus::failed) {
            finished.append(step);
        }
        if (step.title != QLatin1String("Uploading missing parts")) {
            return;
        }
        if (uploadFrom < 0) {
            uploadFrom = clock.elapsed();
        }
        if (!step.progress) {
            return;
        }
        if (step.progress->done > 0 && sendingFrom < 0) {
            sendingFrom = clock.elapsed();
        }
    };
    clock.restart();
    LaunchJob* job = launcher.launch(project, project.sites().first());
    QObject::connect(job, &LaunchJob::stepChanged, job, onStep);
    auto launching = job->result();
    job->start(QStringLiteral("bench-key"));
    const LaunchResult result = co_await std::move(launching);
    const double seconds = clock.elapsed() / 1000.0;

    for (const LaunchStep& step : finished) {
        std::printf("[%s]   %s%s%s\n", qPrintable(kind), qPrintable(step.titleWithDuration()),
                    step.message ? ": " : "", step.message ? qPrintable(*step.message) : "");
    }
    if (uploadFrom >= 0 && sendingFrom >= 0) {
        std::printf(
            "[%s]   parts: the upload began at %.1f s and began sending %.1f s later; the launch ended "
            "at %.1f s\n",
            qPrintable(kind), uploadFrom / 1000.0, (sendingFrom - uploadFrom) / 1000.0, seconds);
    }
    const double firstByte = uploadFrom >= 0 && sendingFrom >= 0 ? (sendingFrom - uploadFrom) / 1000.0 : -1;
    const double serviceCpu = processCpuSeconds(child.processId()) - serviceCpuBefore;
    child.kill();
    child.waitForFinished();
    if (!result.success) {
        std::printf("[%s] result: FAILED\n", qPrintable(kind));
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("RESULT %s %.1f %.2f %.1f %.1f %.2f %.2f %d %.2f %.2f %.2f %.2f %.2f\n", qPrintable(kind),
                static_cast<double>(bytes) / mib, seconds, peakRssKiB() / 1024.0, rssBefore / 1024.0,
                pigzSeconds, gzipSeconds, cores, firstByte, cpuSeconds() - cpuBefore, pigzCpu, gzipCpu,
                serviceCpu);
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

// Runs each launch in a child process and prints the figures side by side.
int compare(const QStringList& kinds, qint64 siteMiB, qint64 fileMiB, bool plain) {
    QStringList summary;
    bool allPassed = true;
    for (const QString& kind : kinds) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--run"), kind, QStringLiteral("--mib"),
                              QString::number(kind == QLatin1String("file") ? fileMiB : siteMiB)};
        if (plain) {
            arguments.append(QStringLiteral("--http"));
        }
        run.start(QCoreApplication::applicationFilePath(), arguments);
        run.waitForFinished(-1);
        bool measured = false;
        for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
            if (line.startsWith("RESULT ")) {
                measured = true;
                const QList<QByteArray> f = line.split(' ');
                const double miB = f.value(2).toDouble();
                const double seconds = f.value(3).toDouble();
                const double megabytes = miB * mib / 1e6;
                const double launchRate = megabytes / seconds;
                const double pigzRate = megabytes / f.value(6).toDouble();
                const double gzipRate = megabytes / f.value(7).toDouble();
                summary.append(
                    QStringLiteral("%1 %2 MiB: %3 MB/s (%4 s), peak RSS %5 MiB (%6 MiB before the launch)")
                        .arg(kind == QLatin1String("file") ? QStringLiteral("one file, ")
                                                           : QStringLiteral("site,     "))
                        .arg(miB, 0, 'f', 0)
                        .arg(launchRate, 0, 'f', 1)
                        .arg(seconds, 0, 'f', 1)
                        .arg(QString::fromLatin1(f.value(4)))
                        .arg(QString::fromLatin1(f.value(5))));
                summary.append(
                    QStringLiteral("    same bytes: pigz -6 -p %1 %2 MB/s, gzip -6 %3 MB/s; the launch "
                                   "at %4 % of pigz, %5 % of gzip")
                        .arg(QString::fromLatin1(f.value(8)))
                        .arg(pigzRate, 0, 'f', 1)
                        .arg(gzipRate, 0, 'f', 1)
                        .arg(100 * launchRate / pigzRate, 0, 'f', 0)
                        .arg(100 * launchRate / gzipRate, 0, 'f', 0));
                summary.append(QStringLiteral("    first byte of parts sent %1 s after the bundle's answer")
                                   .arg(QString::fromLatin1(f.value(9))));
                summary.append(
                    QStringLiteral(
                        "    CPU: the publisher %1 s and the test service %2 s during the launch; pigz %3 s, "
                        "gzip %4 s (each with the cat feeding it)")
                        .arg(QString::fromLatin1(f.value(10)))
                        .arg(QString::fromLatin1(f.value(13)))
                        .arg(QString::fromLatin1(f.value(11)))
                        .arg(QString::fromLatin1(f.value(12))));
            } else if (!line.isEmpty()) {
                std::printf("%s\n", line.constData());
            }
        }
        // A launch that failed, crashed or never started has no figures to show.
        if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0 || !measured) {
            summary.append(kind + QStringLiteral(": FAILED"));
            allPassed = false;
        }
    }
    std::printf("\n");
    for (const QString& line : summary) {
        std::printf("%s\n", qPrintable(line));
    }
    return allPassed ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool plain = arguments.contains(QLatin1String("--http"));
    const auto number = [&arguments](const char* name, qint64 fallback) {
        const qsizetype at = arguments.indexOf(QLatin1String(name));
        return at > 0 ? arguments.value(at + 1).toLongLong() : fallback;
    };
    if (arguments.contains(QLatin1String("--serve"))) {
        const qsizetype delayAt = arguments.indexOf(QLatin1String("--part-delay"));
        const qsizetype teamAt = arguments.indexOf(QLatin1String("--team-domain"));
        return serve(plain, delayAt > 0 ? arguments.value(delayAt + 1).toInt() : 0,
                     teamAt > 0 ? arguments.value(teamAt + 1) : QString());
    }
    if (const qsizetype at = arguments.indexOf(QLatin1String("--run")); at > 0) {
        const QString kind = arguments.value(at + 1);
        const qint64 totalMiB = number("--mib", 1024);
        QTimer::singleShot(0, &application, [kind, totalMiB, plain]() { measure(kind, totalMiB, plain); });
        return QCoreApplication::exec();
    }
    const qsizetype onlyAt = arguments.indexOf(QLatin1String("--only"));
    const QStringList kinds = onlyAt > 0 ? QStringList{arguments.value(onlyAt + 1)}
                                         : QStringList{QStringLiteral("site"), QStringLiteral("file")};
    return compare(kinds, number("--site-mib", 1024), number("--file-mib", 2048), plain);
}
