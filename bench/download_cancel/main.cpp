// How long master-vorn-cli takes to end after one SIGINT, SIGTERM or SIGHUP while the build of the launch
// waits for a runtime download that trickles (16 bytes every 100 ms from a release host on 127.0.0.1, so
// neither the idle limit nor, for a minute, the download's whole bound ends it). Each run is a fresh
// publisher process with no runtime installed; the time runs from the signal to the process's exit.
//
// Usage: bench_download_cancel <path of master-vorn-cli> [runs per signal, default 5]

#include "support/release_host.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// One launch, ended by `signalNumber` once its download is under way: milliseconds from the signal to the
// exit, and the exit code (-1 when it had to be killed).
std::pair<qint64, int> measure(const QString& cli, ReleaseHost& host, const TempHome& home, int signalNumber,
                               int run) {
    const QString folder = QStringLiteral("site-%1-%2").arg(signalNumber).arg(run);
    home.writeFile(folder + QStringLiteral("/index.html"), "x");
    home.writeFile(folder + QStringLiteral("/scripts/build.sh"), "echo built\n");
    home.writeFile(
        folder + QStringLiteral("/package.json"),
        R"({"name": "site", "scripts": {"build": "sh scripts/build.sh"},)"
        R"( "vorn": {"sites": {"prod": {"domain": "site.example", "service": "publish.invalid"}}}})");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MASTER_VORN_API_KEY"), QStringLiteral("bench"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(cli,
                  {QStringLiteral("launch"), QDir(home.path()).filePath(folder), QStringLiteral("prod")});
    if (!process.waitForStarted(10000)) {
        return {-1, -1};
    }
    const int before = host.requestCount();
    if (!waitUntil([&]() { return host.requestCount() > before; }, 30000)) {
        process.kill();
        process.waitForFinished();
        return {-1, -1};
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), signalNumber);
    const bool ended = waitUntil([&]() { return process.state() == QProcess::NotRunning; }, 120000);
    const qint64 elapsed = clock.elapsed();
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return {elapsed, -1};
    }
    return {elapsed, process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_download_cancel <master-vorn-cli> [runs]\n");
        return 2;
    }
    const QString cli = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    TempHome home;
    ReleaseHost host;
    QByteArray filler(64 * 1024, Qt::Uninitialized);
    for (char& byte : filler) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/filler"), filler},
                                            {QStringLiteral("bun-linux-x64/bun"), standInBunScript()}}));
    host.setDelivery(ReleaseHost::Delivery::slow, 16, 100);

    std::printf("signal  runs  exit  median ms  max ms\n");
    for (const auto& [name, number] :
         {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP}}) {
        std::vector<qint64> times;
        int exitCode = 0;
        for (int run = 0; run < runs; ++run) {
            const auto [elapsed, code] = measure(cli, host, home, number, run);
            times.push_back(elapsed);
            exitCode = code;
        }
        std::sort(times.begin(), times.end());
        std::printf("%-7s %4d  %4d  %9lld  %6lld\n", name, runs, exitCode,
                    static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.back()));
        std::fflush(stdout);
    }
    return 0;
}
