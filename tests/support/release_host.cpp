/*
 * Serves a Bun release archive over local HTTP so the application's download code can be tested,
 * and points that code at it through two environment variables that the destructor restores. One
 * route handler takes every request on the release path. It counts the request and parks it while
 * held, answers 404 for any other file name, and otherwise writes the archive at once (answer) or
 * streams it as configured (deliver). The host owns held responders and deliveries in progress, so
 * they stay valid until release() or destruction. makeZip and realBunArchive build the archives
 * that tests serve.
 */
#include "support/release_host.h"

#include "platform/binary_names.h"
#include "services/binary_manager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <stdexcept>

ReleaseHost::ReleaseHost()
    : m_oldHost(qgetenv("MASTER_VORN_BUN_RELEASE_HOST"))
    , m_oldSha(qgetenv("MASTER_VORN_BUN_SHA256")) {
    // The version is filled in first; "<arg>" is left for QHttpServer, which passes the requested
    // file name to the handler.
    const QString path = QStringLiteral("/oven-sh/bun/releases/download/bun-v%1/<arg>")
                             .arg(QLatin1String(BinaryManager::bunVersion));
    m_server.route(path, [this](const QString& file, QHttpServerResponder&& responder) {
        ++m_requests;
        m_lastFile = file;
        // Parked requests are already counted and recorded above, so requestCount and
        // lastRequestedFile include them.
        if (m_holding) {
            m_held.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
            return;
        }
        if (file != BinaryNames::bunReleaseArchive()) {
            responder.write(QByteArray("Not Found"), "text/plain",
                            QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        // Scripted delivery needs an archive to send; a 404 or an empty archive always goes
        // through answer, whatever the delivery mode.
        if (m_delivery != Delivery::whole && !m_notFound && !m_archive.isEmpty()) {
            deliver(std::make_unique<QHttpServerResponder>(std::move(responder)));
            return;
        }
        answer(responder);
    });
    // Port 0 lets the system choose a free port; listen returns 0 when it fails.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    if (m_port == 0) {
        throw std::runtime_error("the release host could not listen");
    }
    qputenv("MASTER_VORN_BUN_RELEASE_HOST", url().toUtf8());
}

ReleaseHost::~ReleaseHost() {
    // Responders are released in the destructor body, before any member, the server included, is
    // destroyed.
    m_held.clear();
    m_delivering.clear();
    qputenv("MASTER_VORN_BUN_RELEASE_HOST", m_oldHost);
    qputenv("MASTER_VORN_BUN_SHA256", m_oldSha);
}

QString ReleaseHost::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void ReleaseHost::serveArchive(const QByteArray& archive) {
    m_archive = archive;
    m_notFound = false;
    // The expected checksum follows what is served, so a test that wants a mismatch calls
    // setExpectedSha256 after this.
    setExpectedSha256(sha256(archive));
}

void ReleaseHost::serveNotFound() {
    m_notFound = true;
}

void ReleaseHost::setExpectedSha256(const QString& sha256) {
    qputenv("MASTER_VORN_BUN_SHA256", sha256.toUtf8());
}

void ReleaseHost::hold() {
    m_holding = true;
}

void ReleaseHost::release() {
    m_holding = false;
    // Parked requests get the archive or 404 state current at release, always whole and never
    // through deliver.
    for (auto& responder : m_held) {
        answer(*responder);
    }
    m_held.clear();
}

void ReleaseHost::setDelivery(Delivery delivery, qint64 bytes, int intervalMs) {
    m_delivery = delivery;
    m_deliveryBytes = bytes;
    m_deliveryInterval = intervalMs;
}

void ReleaseHost::deliver(std::unique_ptr<QHttpServerResponder> owned) {
    // Shared because the slow timer's lambda holds it too; the list keeps it alive after the timer
    // stops.
    std::shared_ptr<QHttpServerResponder> responder(std::move(owned));
    m_delivering.push_back(responder);
    responder->writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    responder->writeHeader("Content-Type", "application/zip");
    // The header announces the full size even when fewer bytes follow, so stall and cutShort look
    // to the client like a broken transfer.
    responder->writeHeader("Content-Length", QByteArray::number(m_archive.size()));
    // left clamps to the archive size, so a byte count at or above it sends the whole archive in
    // this first write.
    const QByteArray first = m_archive.left(m_deliveryBytes);
    responder->writeBody(first);
    switch (m_delivery) {
    case Delivery::cutShort:
        responder->socket()->flush();
        responder->socket()->disconnectFromHost();
        break;
    case Delivery::slow: {
        // The timer is parented to the socket, so it goes away with the connection. Each tick
        // sends the next piece; a 10,000-byte archive with bytes 4,000 goes out as 4,000 now, then
        // 4,000 and 2,000 on two ticks, and then the timer stops.
        auto* timer = new QTimer(responder->socket());
        auto sent = std::make_shared<qint64>(first.size());
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, responder, sent]() {
            const QByteArray piece = m_archive.mid(*sent, m_deliveryBytes);
            responder->writeBody(piece);
            *sent += piece.size();
            if (*sent >= m_archive.size()) {
                timer->stop();
            }
        });
        timer->start(m_deliveryInterval);
        break;
    }
    // A stall leaves the headers and first bytes sent and the connection open until the host ends;
    // whole never gets here, because the route handler calls answer for it.
    case Delivery::stall:
    case Delivery::whole:
        break;
    }
}

void ReleaseHost::answer(QHttpServerResponder& responder) const {
    if (m_notFound || m_archive.isEmpty()) {
        // With a body: a bare status line leaves the client waiting for the end of the response.
        responder.write(QByteArray("Not Found"), "text/plain", QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    responder.write(m_archive, "application/zip");
}

QByteArray ReleaseHost::makeZip(const QList<QPair<QString, QByteArray>>& entries, const QStringList& links) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate)) {
        throw std::runtime_error("cannot create a zip");
    }
    // Every entry gets owner read, write and execute, so an unpacked executable can run.
    for (const auto& [name, content] : entries) {
        QuaZipFile file(&zip);
        QuaZipNewInfo info(name);
        info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (links.contains(name)) {
            // The Unix mode of a symbolic link (0120777) in the upper half, as zip tools store it.
            info.externalAttr = quint32(0120777) << 16;
        }
        // Level 1: the real executable is large and the tests only need a valid archive.
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1)) {
            throw std::runtime_error("cannot add a zip entry");
        }
        file.write(content);
        file.close();
    }
    zip.close();
    return bytes;
}

const QByteArray& ReleaseHost::realBunArchive() {
    // Built on the first call and kept for the program's life; when building throws, the static
    // stays uninitialised and the next call tries again.
    static const QByteArray archive = [] {
        QFile bun(QStringLiteral(VORN_BUN_PACKAGE_DIR "/bin/bun"));
        if (!bun.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the Bun package is missing; run scripts/setup");
        }
        return makeZip({{QStringLiteral("bun-linux-x64/bun"), bun.readAll()}});
    }();
    return archive;
}

QString ReleaseHost::sha256(const QByteArray& bytes) {
    // The lowercase hexadecimal SHA-256 digest, 64 characters long.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
