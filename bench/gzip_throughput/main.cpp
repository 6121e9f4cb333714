// The request bodies' compressor alone, beside pigz -6 on all cores and gzip -6 on one, over the same file in
// the same run: what the launch benchmark's figure would be without reading, hashing, TLS and the service.
//
// Usage: bench_gzip_throughput [--mib N] [--markup]   (default 512 MiB of random bytes; --markup for text
// that compresses about as a site's pages do)

#include "protocol/gzip_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator64>
#include <QTemporaryFile>
#include <QThread>
#include <cstdio>

namespace {

constexpr qint64 mib = 1024 * 1024;

void fill(QByteArray& buffer, bool markup, QRandomGenerator64& random) {
    if (!markup) {
        random.fillRange(reinterpret_cast<quint64*>(buffer.data()), buffer.size() / 8);
        return;
    }
    static const char* const words[] = {
        "<div class=\"card\">", "</div>", "<p>",   "</p>", "site", "page", "launch",
        "index.html",           "menu",   "title", "\n"};
    qsizetype at = 0;
    while (at < buffer.size()) {
        const char* word = words[random.bounded(quint64(std::size(words)))];
        for (const char* c = word; *c != 0 && at < buffer.size(); ++c) {
            buffer[at++] = *c;
        }
        if (at < buffer.size()) {
            buffer[at++] = ' ';
        }
    }
}

// Seconds and compressed bytes of `command` reading `path` on its standard input.
std::pair<double, qint64> external(const QString& command, const QString& path) {
    QProcess shell;
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), command + QStringLiteral(" < '%1' | wc -c").arg(path)});
    shell.waitForFinished(-1);
    const double seconds = clock.elapsed() / 1000.0;
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        return {-1, -1};
    }
    return {seconds, shell.readAllStandardOutput().trimmed().toLongLong()};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype mibAt = arguments.indexOf(QLatin1String("--mib"));
    const qint64 size = (mibAt > 0 ? arguments.value(mibAt + 1).toLongLong() : 512) * mib;
    const bool markup = arguments.contains(QLatin1String("--markup"));

    QTemporaryFile input;
    input.open();
    QRandomGenerator64 random(20261217);
    QByteArray piece(8 * mib, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= piece.size()) {
        fill(piece, markup, random);
        input.write(piece.constData(), std::min<qint64>(left, piece.size()));
    }
    input.flush();
    const double megabytes = double(size) / 1e6;

    // Ours: the file read in pieces, as a chunk's parts are, into the writer; the output only counted.
    input.seek(0);
    qint64 ours = 0;
    QElapsedTimer clock;
    clock.start();
    {
        Envelope::GzipWriter writer([&ours](const char*, qsizetype bytes) { ours += bytes; });
        QByteArray buffer(mib, Qt::Uninitialized);
        qint64 read = 0;
        while ((read = input.read(buffer.data(), buffer.size())) > 0) {
            writer.write(buffer.constData(), read);
        }
        writer.finish();
    }
    const double oursSeconds = clock.elapsed() / 1000.0;

    const int cores = QThread::idealThreadCount();
    const auto [pigzSeconds, pigzBytes] =
        external(QStringLiteral("pigz -6 -p %1").arg(cores), input.fileName());
    const auto [gzipSeconds, gzipBytes] = external(QStringLiteral("gzip -6"), input.fileName());

    std::printf("%.0f MiB of %s, %d cores\n", double(size) / mib, markup ? "markup" : "random bytes", cores);
    std::printf("GzipWriter:        %7.1f MB/s, %lld bytes\n", megabytes / oursSeconds,
                static_cast<long long>(ours));
    std::printf("pigz -6 -p %d:      %7.1f MB/s, %lld bytes\n", cores, megabytes / pigzSeconds,
                static_cast<long long>(pigzBytes));
    std::printf("gzip -6:           %7.1f MB/s, %lld bytes\n", megabytes / gzipSeconds,
                static_cast<long long>(gzipBytes));
    std::printf("GzipWriter at %.0f %% of pigz's rate, %.0f %% of gzip's\n", 100 * pigzSeconds / oursSeconds,
                100 * gzipSeconds / oursSeconds);
    return pigzSeconds > 0 && gzipSeconds > 0 ? 0 : 1;
}
