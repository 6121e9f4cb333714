// The two HTTP clients side by side, posting the same body to the local fake hosting service over HTTPS
// (127.0.0.1) through a relay that reads at a set rate (a slow uplink) and counts connections:
//   hand: HttpPost (and HttpRequest for the GET), the client every request of a launch uses;
//   qt:   QNetworkAccessManager::post with a QFile body, a Content-Length and HTTP/1.1.
// Each client first fetches the discovery document with a GET, as a launch does, so the connection count is
// that of a launch's requests to one host.
// For each it prints the client's peak memory beyond what it held before the first request, how its upload
// progress moved (the longest pause between two advances, and how long before the answer it reached 100%:
// on a slow link that time is bytes counted as sent that were still in buffers), and how many connections
// (TLS handshakes) one big request and a series of small ones to the same host took.
// Each client runs in a process of its own (--client), the service in another (--serve).
//
// Usage: bench_http_stack [--mib N] [--rate BYTES_PER_S] [--small K] [--only hand|qt]
//        (defaults: 10 MiB, 250000 B/s, 4 small requests of 64 KiB; --rate 0 for full speed)

#include "support/fake_hosting_service.h"
#include "support/throttled_relay.h"
#include "net/http_request.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator64>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr qint64 mib = 1024 * 1024;
const QString endpoint = QStringLiteral("/api/0/finalize");

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QString option(const QStringList& arguments, const QString& name, const QString& fallback) {
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
}

void writeRandomFile(const QString& path, qint64 size) {
    QRandomGenerator64 random(20261217);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray buffer(mib, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= mib) {
        random.fillRange(reinterpret_cast<quint64*>(buffer.data()), buffer.size() / 8);
        file.write(buffer.constData(), std::min<qint64>(left, mib));
    }
}

// The service behind a counting relay; prints its port, then the number of connections as it changes.
int serve(std::optional<qint64> rate) {
    FakeHostingService server;
    server.setRecordBodies(false);
    server.setBehaviour(endpoint, {.rawBody = QByteArrayLiteral("ok")});
    ThrottledRelay relay(server.port());
    relay.setRate(rate);
    std::printf("PORT %d\nCERT %s\n", relay.port(), qPrintable(FakeHostingService::certificateFile()));
    std::fflush(stdout);
    int told = -1;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        if (relay.connectionCount() != told) {
            told = relay.connectionCount();
            std::printf("CONNECTIONS %d\n", told);
            std::fflush(stdout);
        }
    });
    ticker.start(50);
    return QCoreApplication::exec();
}

struct Progress {
    QElapsedTimer clock;
    qint64 last = -1;      // bytes
    qint64 lastAt = 0;     // ms
    qint64 longestGap = 0; // ms between two advances
    qint64 fullAt = -1;    // ms when it reached the whole body

    void advance(qint64 sent, qint64 total) {
        const qint64 now = clock.elapsed();
        if (sent > last) {
            if (last >= 0) {
                longestGap = std::max(longestGap, now - lastAt);
            }
            last = sent;
            lastAt = now;
        }
        if (sent >= total && fullAt < 0) {
            fullAt = now;
        }
    }
};

// Keeps the hand-written client's connections between requests, as a launch's service does.
QObject& handConnections() {
    static QObject owner;
    return owner;
}

QCoro::Task<int> getHand(QUrl url) {
    auto fetching = HttpRequest::fetch({.url = url}, {}, &handConnections());
    const HttpPost::Response response = co_await std::move(fetching);
    co_return response.status.value_or(0);
}

QCoro::Task<int> getQt(QNetworkAccessManager& client, QUrl url) {
    QNetworkReply* reply = client.get(QNetworkRequest(url));
    AsyncUtils::Completer<bool> done;
    QObject::connect(reply, &QNetworkReply::finished, reply, [done]() { done.complete(true); });
    co_await done;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    co_return status;
}

QNetworkAccessManager& qtClient() {
    static QNetworkAccessManager client;
    return client;
}

QCoro::Task<int> postHand(QUrl url, QString path, Progress* progress) {
    QObject& owner = handConnections();
    auto file = std::make_shared<QFile>(path);
    file->open(QIODevice::ReadOnly);
    NetworkUtils::ReadOptions options;
    options.idleLimit = std::chrono::seconds(60);
    if (progress != nullptr) {
        options.onUploadProgress = [progress](qint64 sent, qint64 total) { progress->advance(sent, total); };
    }
    auto sending =
        HttpPost::send(url, {{"Content-Type", "application/octet-stream"}}, file, std::move(options), &owner);
    const HttpPost::Response response = co_await std::move(sending);
    if (!response.error.isEmpty()) {
        std::fprintf(stderr, "hand: %s\n", qPrintable(response.error));
    }
    co_return response.status.value_or(0);
}

QCoro::Task<int> postQt(QUrl url, QString path, Progress* progress) {
    QNetworkAccessManager& client = qtClient();
    auto* file = new QFile(path);
    file->open(QIODevice::ReadOnly);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = client.post(request, file);
    file->setParent(reply);
    if (progress != nullptr) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
            if (total > 0) {
                progress->advance(sent, total);
            }
        });
    }
    AsyncUtils::Completer<bool> done;
    QObject::connect(reply, &QNetworkReply::finished, reply, [done]() { done.complete(true); });
    co_await done;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "qt: %s\n", qPrintable(reply->errorString()));
    }
    reply->deleteLater();
    co_return status;
}

// One client: the big body with progress, then the small ones. Prints RESULT lines.
QCoro::Task<> runClient(QString kind, QUrl url, QString big, QString small, int smallCount) {
    const auto post = [kind](QUrl target, QString path, Progress* progress) {
        return kind == QLatin1String("qt") ? postQt(target, path, progress)
                                           : postHand(target, path, progress);
    };
    const QUrl discovery = url.resolved(QUrl(QStringLiteral("/.well-known/web-publication-protocol")));
    // Named: GCC 12 mishandles a conditional of two tasks inside a co_await expression.
    auto discovering = kind == QLatin1String("qt") ? getQt(qtClient(), discovery) : getHand(discovery);
    const int discovered = co_await std::move(discovering);
    if (discovered != 200) {
        std::fprintf(stderr, "%s: discovery answered %d\n", qPrintable(kind), discovered);
    }
    const long before = peakRssKiB();
    Progress progress;
    progress.clock.start();
    const int status = co_await post(url, big, &progress);
    const qint64 answeredAt = progress.clock.elapsed();
    const long after = peakRssKiB();
    for (int i = 0; i < smallCount; ++i) {
        co_await post(url, small, nullptr);
    }
    std::printf("RESULT status %d seconds %.2f peak-growth-mib %.1f longest-progress-pause-s %.2f "
                "full-before-answer-s %.2f\n",
                status, answeredAt / 1000.0, (after - before) / 1024.0, progress.longestGap / 1000.0,
                progress.fullAt < 0 ? -1.0 : (answeredAt - progress.fullAt) / 1000.0);
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

int orchestrate(const QStringList& arguments) {
    const qint64 bodyMiB = option(arguments, QStringLiteral("--mib"), QStringLiteral("10")).toLongLong();
    const qint64 rate = option(arguments, QStringLiteral("--rate"), QStringLiteral("250000")).toLongLong();
    const int smallCount = option(arguments, QStringLiteral("--small"), QStringLiteral("4")).toInt();
    const QString only = option(arguments, QStringLiteral("--only"), {});
    QTemporaryDir temp;
    const QString big = temp.filePath(QStringLiteral("big.bin"));
    const QString small = temp.filePath(QStringLiteral("small.bin"));
    writeRandomFile(big, bodyMiB * mib);
    writeRandomFile(small, 64 * 1024);
    std::printf("http stack: one %lld MiB body at %s, then %d bodies of 64 KiB, over HTTPS to 127.0.0.1\n",
                static_cast<long long>(bodyMiB),
                rate > 0 ? qPrintable(QStringLiteral("%1 B/s").arg(rate)) : "full speed", smallCount);
    for (const QString kind : {QStringLiteral("hand"), QStringLiteral("qt")}) {
        if (!only.isEmpty() && only != kind) {
            continue;
        }
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList serviceArguments{QStringLiteral("--serve")};
        if (rate > 0) {
            serviceArguments << QStringLiteral("--rate") << QString::number(rate);
        }
        service.start(QCoreApplication::applicationFilePath(), serviceArguments);
        QString port;
        QString cert;
        int connections = 0;
        const auto readService = [&]() {
            while (service.canReadLine()) {
                const QString line = QString::fromUtf8(service.readLine()).trimmed();
                if (line.startsWith(QLatin1String("PORT "))) {
                    port = line.mid(5);
                } else if (line.startsWith(QLatin1String("CERT "))) {
                    cert = line.mid(5);
                } else if (line.startsWith(QLatin1String("CONNECTIONS "))) {
                    connections = line.mid(12).toInt();
                }
            }
        };
        while ((port.isEmpty() || cert.isEmpty()) && service.waitForReadyRead(30000)) {
            readService();
        }
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--client"), kind, QStringLiteral("--port"), port,
                      QStringLiteral("--cert"), cert, QStringLiteral("--big"), big,
                      QStringLiteral("--small-file"), small, QStringLiteral("--small"),
                      QString::number(smallCount)});
        client.waitForFinished(-1);
        const QString result = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        QThread::msleep(300);
        service.waitForReadyRead(200);
        readService();
        service.kill();
        service.waitForFinished();
        std::printf("[%s] %s connections %d\n", qPrintable(kind), qPrintable(result), connections);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--serve"))) {
        const QString rate = option(arguments, QStringLiteral("--rate"), {});
        return serve(rate.isEmpty() ? std::nullopt : std::optional<qint64>(rate.toLongLong()));
    }
    const QString kind = option(arguments, QStringLiteral("--client"), {});
    if (kind.isEmpty()) {
        return orchestrate(arguments);
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(
        QSslCertificate::fromPath(option(arguments, QStringLiteral("--cert"), {})));
    QSslConfiguration::setDefaultConfiguration(configuration);
    const QUrl url(
        QStringLiteral("https://127.0.0.1:%1").arg(option(arguments, QStringLiteral("--port"), {})) +
        endpoint);
    QTimer::singleShot(0, [=]() {
        runClient(kind, url, option(arguments, QStringLiteral("--big"), {}),
                  option(arguments, QStringLiteral("--small-file"), {}),
                  option(arguments, QStringLiteral("--small"), QStringLiteral("4")).toInt());
    });
    return QCoreApplication::exec();
}
