// Bundle benchmark: hashing and encoding a large tree, against b3sum over the same files.
//
//   bench_bundle generate <root>        makes <root>/tree (20,000 files, about 1 GiB) unless already there
//   bench_bundle compare <tree> [runs]  times createBundleBlocking and one b3sum run over the same files,
//                                       alternating, and prints the median ratio and our peak memory
//   bench_bundle bundle <tree>          one bundle, then its time and this process's peak memory
#include "protocol/bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int smallFolders = 100;
constexpr int smallPerFolder = 194; // plus 300 in one wide folder: 19,700 small files
constexpr int wideFolderFiles = 300;
constexpr int mediumFiles = 290;
constexpr int largeFiles = 10;
constexpr qint64 targetBytes = qint64(1) << 30;
constexpr qint64 mib = 1024 * 1024;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

double peakRssMib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Writes `size` pseudo-random bytes derived from `seed`, a buffer at a time.
void writeFile(const QString& path, qint64 size, quint32 seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    QRandomGenerator generator(seed);
    std::vector<quint32> buffer(std::size_t(mib / 4));
    qint64 left = size;
    while (left > 0) {
        const qint64 piece = std::min(left, mib);
        generator.fillRange(buffer.data(), qsizetype((piece + 3) / 4));
        file.write(reinterpret_cast<const char*>(buffer.data()), piece);
        left -= piece;
    }
}

int generate(const QString& root) {
    const QString tree = QDir(root).filePath(QStringLiteral("tree"));
    const QString ready = QDir(root).filePath(QStringLiteral("ready"));
    if (QFile::exists(ready)) {
        out() << "tree present: " << tree << Qt::endl;
        return 0;
    }
    QDir(tree).removeRecursively();
    QRandomGenerator sizes(2026);
    struct Planned {
        QString relative;
        qint64 size;
        quint32 seed;
    };
    std::vector<Planned> plan;
    quint32 seed = 1;
    // Many small files, log-uniform between 100 bytes and 64 KiB, in nested folders; every 50th repeats an
    // earlier file's content (sites carry copies), and one folder is wider than 256 entries.
    auto smallSize = [&sizes]() { return qint64(100.0 * std::pow(655.36, sizes.generateDouble())); };
    for (int folder = 0; folder < smallFolders; ++folder) {
        for (int i = 0; i < smallPerFolder; ++i) {
            const QString relative = QStringLiteral("small/d%1/e%2/f%3.html")
                                         .arg(folder % 10)
                                         .arg(folder)
                                         .arg(i, 3, 10, QLatin1Char('0'));
            if (i % 50 == 49) {
                plan.push_back({relative, plan[plan.size() - 40].size, plan[plan.size() - 40].seed});
            } else {
                plan.push_back({relative, smallSize(), seed++});
            }
        }
    }
    for (int i = 0; i < wideFolderFiles; ++i) {
        plan.push_back(
            {QStringLiteral("small/wide/w%1.txt").arg(i, 3, 10, QLatin1Char('0')), smallSize(), seed++});
    }
    for (int i = 0; i < mediumFiles; ++i) {
        plan.push_back({QStringLiteral("medium/m%1/img%2.jpg").arg(i % 7).arg(i),
                        mib / 2 + qint64(sizes.bounded(int(5 * mib / 2))), seed++});
    }
    qint64 planned = 0;
    for (const Planned& file : plan) {
        planned += file.size;
    }
    // A few files of tens of MB make up the rest of the GiB.
    const qint64 largeEach = std::max<qint64>(10 * mib, (targetBytes - planned) / largeFiles);
    for (int i = 0; i < largeFiles; ++i) {
        const qint64 size = largeEach + (i - largeFiles / 2) * mib + i * 4093;
        plan.push_back({QStringLiteral("large/video%1.mp4").arg(i), size, seed++});
    }
    qint64 total = 0;
    for (const Planned& file : plan) {
        writeFile(QDir(tree).filePath(file.relative), file.size, file.seed);
        total += file.size;
    }
    QFile marker(ready);
    marker.open(QIODevice::WriteOnly);
    out() << "generated " << plan.size() << " files, " << total << " bytes (" << double(total) / double(mib)
          << " MiB) in " << tree << Qt::endl;
    return 0;
}

qint64 timeBundle(const QString& tree, BundleBuilder::Bundle* result) {
    QElapsedTimer timer;
    timer.start();
    // No hash cache: this measures reading and hashing every file (bench/hash_cache measures the cache).
    *result = BundleBuilder::createBundleBlocking(tree, QString());
    return timer.elapsed();
}

// One b3sum process over every file of the tree, all files as arguments.
qint64 timeB3sum(const QString& tree, const QStringList& files) {
    QProcess process;
    process.setWorkingDirectory(tree);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("b3sum"), files);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        qFatal("b3sum failed: %s", process.readAllStandardError().constData());
    }
    return timer.elapsed();
}

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int compare(const QString& tree, int runs) {
    QStringList files;
    QDirIterator it(tree, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(tree);
    while (it.hasNext()) {
        files.append(base.relativeFilePath(it.next()));
    }
    out() << "files: " << files.size() << Qt::endl;
    BundleBuilder::Bundle bundle;
    timeBundle(tree, &bundle); // warm the page cache, so both sides read from memory
    std::vector<qint64> ours;
    std::vector<qint64> theirs;
    for (int run = 0; run < runs; ++run) {
        theirs.push_back(timeB3sum(tree, files));
        ours.push_back(timeBundle(tree, &bundle));
        out() << "run " << run + 1 << ": bundle " << ours.back() << " ms, b3sum " << theirs.back() << " ms"
              << Qt::endl;
    }
    const qint64 oursMedian = median(ours);
    const qint64 theirsMedian = median(theirs);
    out() << "bundle: " << bundle.fileCount << " files, " << bundle.parts.size() << " distinct parts, "
          << bundle.totalBytes << " bytes, " << bundle.bytes.size() << " bundle bytes, hash "
          << BundleBuilder::hashText(bundle.hash) << Qt::endl;
    out() << "median bundle " << oursMedian << " ms ("
          << double(bundle.totalBytes) / double(mib) / (double(oursMedian) / 1000.0)
          << " MiB/s), median b3sum " << theirsMedian << " ms" << Qt::endl;
    out() << "ratio bundle/b3sum: " << QString::number(double(oursMedian) / double(theirsMedian), 'f', 2)
          << " (target <= 1.5)" << Qt::endl;
    out() << "peak resident memory: " << QString::number(peakRssMib(), 'f', 1) << " MiB (target < 256)"
          << Qt::endl;
    return 0;
}

int bundleOnce(const QString& tree) {
    const double before = peakRssMib();
    BundleBuilder::Bundle bundle;
    const qint64 elapsed = timeBundle(tree, &bundle);
    out() << tree << ": " << bundle.fileCount << " files, "
          << QString::number(double(bundle.totalBytes) / double(mib), 'f', 1) << " MiB in " << elapsed
          << " ms; peak resident memory " << QString::number(peakRssMib(), 'f', 1) << " MiB ("
          << QString::number(before, 'f', 1) << " MiB before bundling)" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("generate")) {
        return generate(args[2]);
    }
    if (args.size() >= 3 && args[1] == QLatin1String("compare")) {
        return compare(args[2], args.size() >= 4 ? args[3].toInt() : 3);
    }
    if (args.size() >= 3 && args[1] == QLatin1String("bundle")) {
        return bundleOnce(args[2]);
    }
    std::fprintf(stderr, "usage: bench_bundle generate <root> | compare <tree> [runs] | bundle <tree>\n");
    return 2;
}
