#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QHttpServerResponder;

// A local stand-in for Bun's release host: serves this platform's download under the release URL path on
// 127.0.0.1 (port 0) and points the application at itself (MASTER_VORN_BUN_RELEASE_HOST and
// MASTER_VORN_BUN_SHA256, restored on destruction).
class ReleaseHost {
public:
    ReleaseHost();
    ~ReleaseHost();
    ReleaseHost(const ReleaseHost&) = delete;
    ReleaseHost& operator=(const ReleaseHost&) = delete;

    [[nodiscard]] QString url() const;
    // Serves `archive` as the download and sets the expected checksum to the archive's own.
    void serveArchive(const QByteArray& archive);
    // Answers every download request with 404.
    void serveNotFound();
    // Overrides the checksum the application expects.
    static void setExpectedSha256(const QString& sha256);
    // While held, requests are kept unanswered until release().
    void hold();
    void release();

    // How the archive's bytes are sent: all at once; the headers (with the full length) and `bytes` of the
    // body, then nothing more (a stall); `bytes` of it and then the connection closed (a body cut short);
    // `bytes` every `intervalMs` until done (a slow link that keeps moving).
    enum class Delivery { whole, stall, cutShort, slow };
    void setDelivery(Delivery delivery, qint64 bytes = 0, int intervalMs = 0);

    [[nodiscard]] int requestCount() const { return m_requests; }
    [[nodiscard]] int heldCount() const { return static_cast<int>(m_held.size()); }
    [[nodiscard]] const QString& lastRequestedFile() const { return m_lastFile; }

    // The real Bun executable of the npm package, packed the way the release packs it
    // ("bun-linux-x64/bun"); built once per test program.
    static const QByteArray& realBunArchive();
    // A zip of the given entries (name, content); those named in `links` are symbolic links to their content.
    static QByteArray makeZip(const QList<QPair<QString, QByteArray>>& entries,
                              const QStringList& links = {});
    [[nodiscard]] static QString sha256(const QByteArray& bytes);

private:
    void answer(QHttpServerResponder& responder) const;
    // Sends the archive in the configured way when that is not all at once; takes over the responder.
    void deliver(std::unique_ptr<QHttpServerResponder> responder);

    QHttpServer m_server;
    quint16 m_port = 0;
    QByteArray m_archive;
    bool m_notFound = false;
    bool m_holding = false;
    int m_requests = 0;
    QString m_lastFile;
    std::vector<std::unique_ptr<QHttpServerResponder>> m_held;
    // Responders of deliveries in progress (or stalled), kept alive until this host ends.
    std::vector<std::shared_ptr<QHttpServerResponder>> m_delivering;
    Delivery m_delivery = Delivery::whole;
    qint64 m_deliveryBytes = 0;
    int m_deliveryInterval = 0;
    QByteArray m_oldHost, m_oldSha;
};
