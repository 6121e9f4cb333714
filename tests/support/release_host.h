#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QPair>
#include <QString>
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

    [[nodiscard]] int requestCount() const { return m_requests; }
    [[nodiscard]] int heldCount() const { return static_cast<int>(m_held.size()); }
    [[nodiscard]] const QString& lastRequestedFile() const { return m_lastFile; }

    // The real Bun executable of the npm package, packed the way the release packs it
    // ("bun-linux-x64/bun"); built once per test program.
    static const QByteArray& realBunArchive();
    // A zip of the given entries (name, content).
    static QByteArray makeZip(const QList<QPair<QString, QByteArray>>& entries);
    [[nodiscard]] static QString sha256(const QByteArray& bytes);

private:
    void answer(QHttpServerResponder& responder) const;

    QHttpServer m_server;
    quint16 m_port = 0;
    QByteArray m_archive;
    bool m_notFound = false;
    bool m_holding = false;
    int m_requests = 0;
    QString m_lastFile;
    std::vector<std::unique_ptr<QHttpServerResponder>> m_held;
    QByteArray m_oldHost, m_oldSha;
};
