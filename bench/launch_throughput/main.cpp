// End-to-end launch throughput: a generated site of about 1 GiB (mixed file sizes, incompressible contents)
// launched to the fake hosting service over HTTPS on 127.0.0.1. The service runs in a child process (this
// program with --serve), so the peak resident memory printed is the publisher's own.
//
// Usage: bench_launch_throughput [--mib N] [--keep DIR] [--http]     (default 1024 MiB, HTTPS; --http for
// plain HTTP, to see what TLS costs)
//        bench_launch_throughput --serve [--http] [--part-delay MS]  (the service alone; --part-delay holds
// each answer to an upload of parts, so that a launch can be watched while it uploads)

#include "app/app_config.h"
#include "models/project.h"
#include "services/launch_service.h"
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
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr qint64 mib = 1024 * 1024;

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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

int serve(bool plain, int partDelayMs) {
    FakeHostingService server(plain ? FakeHostingService::Tls::none : FakeHostingService::Tls::trusted);
    server.setRecordBodies(false);
    server.addApiKey(QStringLiteral("bench-key"));
    if (partDelayMs > 0) {
        FakeHostingService::Behaviour slow;
        slow.delayMs = partDelayMs;
        server.setBehaviour(QStringLiteral("/api/0/missing"), slow);
    }
    std::printf("PORT %d\nCERT %s\n", server.port(), qPrintable(FakeHostingService::certificateFile()));
    std::fflush(stdout);
    return QCoreApplication::exec(); // ended by the parent
}

QCoro::Task<> measure(qint64 totalMiB, QString keepDir, bool plain) {
    QProcess child;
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
    const QString root = keepDir.isEmpty() ? temp.filePath(QStringLiteral("site")) : keepDir;
    qint64 files = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 bytes = generateSite(root, totalMiB, &files);
    std::printf("generated %lld files, %.1f MiB in %.1f s\n", static_cast<long long>(files),
                static_cast<double>(bytes) / mib, clock.elapsed() / 1000.0);
    const long rssBefore = peakRssKiB();

    // Built directly rather than from a package.json, which drops a scheme: --http needs "http://" kept.
    const QString serviceAddress =
        (plain ? QStringLiteral("http://127.0.0.1:") : QStringLiteral("127.0.0.1:")) + port;
    const Project project(QStringLiteral("bench"), root, {},
                          {Site{QStringLiteral("prod"), QStringLiteral("bench.example"), serviceAddress}});
    LaunchService service;
    QList<LaunchStep> finished;
    LaunchService::StepCallback onStep = [&finished](LaunchStep step) {
        if (step.status == LaunchStepStatus::completed || step.status == LaunchStepStatus::failed) {
            finished.append(step);
        }
    };
    // Current resident memory once a second, to tell a steady state from growth.
    QTimer sampler;
    QList<long> samples;
    QObject::connect(&sampler, &QTimer::timeout, [&samples]() {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                samples.append(line.mid(6).trimmed().split(' ').value(0).toLong() / 1024);
            }
        }
    });
    sampler.start(1000);
    clock.restart();
    auto launching = service.launch(QStringLiteral("bench-key"), onStep, {}, project, project.path(),
                                    project.sites().first());
    const LaunchResult result = co_await std::move(launching);
    const double seconds = clock.elapsed() / 1000.0;
    sampler.stop();

    for (const LaunchStep& step : finished) {
        std::printf("  %s%s%s\n", qPrintable(step.titleWithDuration()), step.message ? ": " : "",
                    step.message ? qPrintable(*step.message) : "");
    }
    std::printf("result: %s\n", result.success ? "success" : "FAILED");
    if (!result.success) {
        child.kill();
        child.waitForFinished();
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("launch wall time: %.2f s\n", seconds);
    std::printf("throughput: %.1f MB/s (%.1f MiB/s)\n", static_cast<double>(bytes) / 1e6 / seconds,
                static_cast<double>(bytes) / mib / seconds);
    QStringList sampleTexts;
    for (long sample : samples) {
        sampleTexts.append(QString::number(sample));
    }
    std::printf("resident MiB, once a second: %s\n", qPrintable(sampleTexts.join(QLatin1Char(' '))));
    std::printf("peak RSS of the publisher: %.1f MiB (%.1f MiB before the launch)\n", peakRssKiB() / 1024.0,
                rssBefore / 1024.0);
    child.kill();
    child.waitForFinished();
    QCoreApplication::exit(result.success ? 0 : 1);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool plain = arguments.contains(QLatin1String("--http"));
    if (arguments.contains(QLatin1String("--serve"))) {
        const qsizetype delayAt = arguments.indexOf(QLatin1String("--part-delay"));
        return serve(plain, delayAt > 0 ? arguments.value(delayAt + 1).toInt() : 0);
    }
    const qsizetype mibAt = arguments.indexOf(QLatin1String("--mib"));
    const qint64 totalMiB = mibAt > 0 ? arguments.value(mibAt + 1).toLongLong() : 1024;
    const qsizetype keepAt = arguments.indexOf(QLatin1String("--keep"));
    const QString keepDir = keepAt > 0 ? arguments.value(keepAt + 1) : QString();
    QTimer::singleShot(0, &application, [totalMiB, keepDir, plain]() { measure(totalMiB, keepDir, plain); });
    return QCoreApplication::exec();
}
