#pragma once

#include "models/team.h"
#include "support/streamed_parts_reader.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QCborMap>
#include <QElapsedTimer>
#include <QHash>
#include <QHttpServerResponder>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class ThrottledRelay;

// A hosting service that speaks the web publication protocol on 127.0.0.1 (port 0), over HTTPS with a
// certificate made at test time. It plays the service's side for real: it decodes what the client sends
// strictly and on its own (zlib and QCborValue, never the client's reader), checks API keys and team-owned
// domains, stores parts by their BLAKE3 hash on disk, answers which parts are missing, and at finalization
// writes out the published tree so a test can compare it with the folder that was launched.
//
// Every request is recorded. Knobs make an operation misbehave (never answer, another status, an odd body,
// extra messages) so tests can reach the client's failure paths.
class FakeHostingService : public QAbstractHttpServer {
    Q_OBJECT

public:
    struct Request {
        QString path;
        QByteArray method;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;        // as received (empty when bodies are not recorded)
        QCborMap envelope;      // the decoded request map of an operation (empty when not recorded)
        QList<qint64> keyOrder; // the envelope's keys in the order they arrived
        QString violation;      // why the request broke the protocol, empty when it did not
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
    };

    // How one operation misbehaves.
    struct Behaviour {
        bool neverAnswer = false;            // keep the connection open and never reply
        std::optional<int> status;           // answer with this status and an empty body
        std::optional<QByteArray> rawBody;   // answer 200 with exactly these body bytes
        int delayMs = 0;                     // answer after this long
        QByteArray location;                 // answer 302 (or `status`) sending the client there
        QStringList errors, warnings, infos; // added to the normal answer (keys 2, 3, 4)
    };

    // trusted: HTTPS with the test certificate (which tests trust); untrusted: HTTPS with a certificate
    // nobody trusts; none: plain HTTP.
    enum class Tls { trusted, untrusted, none };

    explicit FakeHostingService(Tls tls = Tls::trusted, QObject* parent = nullptr);
    ~FakeHostingService() override;

    // The port clients connect to: the relay's once reading is throttled, the server's own otherwise.
    [[nodiscard]] quint16 port() const;
    // "127.0.0.1:<port>": how a package.json names the service (no scheme: discovery adds "https://").
    [[nodiscard]] QString service() const;
    // The scheme, host and port: the base URL the discovery document announces.
    [[nodiscard]] QString origin() const;

    // --- Accounts, teams and domains ---
    void addApiKey(const QString& apiKey, QList<Team> teams = {});
    void setTeams(const QString& apiKey, QList<Team> teams);
    // The domain belongs to the team: requests for it need that team's identifier (key 2).
    void setDomainTeam(const QString& domain, const QString& teamId);
    // Key 6 of the team list answer; nullopt leaves it out.
    void setAdminUrl(std::optional<QString> url) { m_adminUrl = std::move(url); }

    // --- Discovery ---
    void setDiscoveryDocument(QByteArray body, int status = 200,
                              QByteArray contentType = QByteArrayLiteral("application/json"));
    [[nodiscard]] QByteArray defaultDiscoveryDocument() const;

    // --- Storage ---
    // Stores a part as if an earlier launch had sent it.
    void addPart(const QByteArray& content);
    [[nodiscard]] bool hasPart(const QString& hashText) const;
    [[nodiscard]] int partCount() const { return static_cast<int>(m_parts.size()); }
    [[nodiscard]] bool hasBundle(const QString& hashText) const { return m_bundles.contains(hashText); }
    // Lets go of a bundle, as a service does that keeps old launches only for a while.
    void forgetBundle(const QString& hashText) {
        m_bundles.remove(hashText);
        m_bundleParts.remove(hashText);
    }
    // Where a successful finalization wrote the domain's published tree.
    [[nodiscard]] QString publishedFolder(const QString& domain) const;
    [[nodiscard]] int finalizedCount() const { return m_finalized; }

    // --- Knobs and records ---
    // path is the operation's path: "/api/0/suggest", "/api/0/bundle", "/api/0/missing", "/api/0/finalize",
    // "/api/0/teams", or "/.well-known/web-publication-protocol".
    void setBehaviour(const QString& path, Behaviour behaviour);
    void clearBehaviours() { m_behaviours.clear(); }
    // Turn off for large transfers: bodies and envelopes are then not kept.
    void setRecordBodies(bool record) { m_recordBodies = record; }
    // Uploads of parts are decoded as a stream, each part straight to disk, as a service must for parts of
    // gigabytes; one with the chunked coding while it arrives. While bodies are recorded, the record of one
    // with the chunked coding keeps the body (and the envelope decoded from it) only when it is no larger
    // than this: beyond, both are dropped and the record holds the headers, key order and any violation.
    void setStreamedBodySize(qsizetype bytes) { m_streamedBodySize = bytes; }
    // Answers 411 (Length Required) to every operation whose body comes with the chunked coding, as a service
    // does that wants the length first: at the head when the client expects "100 Continue" (which the
    // service otherwise answers at once), after the body when it did not ask.
    void setRefuseChunked(bool refuse) { m_refuseChunked = refuse; }
    // A service whose stack reads Content-Length only, as it meets a chunked body that expects "100
    // Continue": it answers `status` (0: closes without one) and closes, at the head or, with
    // `afterBodyStarts`, once it said "100 Continue" and the first bytes of the body came. Bodies with a
    // length it takes as usual.
    struct LengthOnly {
        int status = 411;
        bool afterBodyStarts = false;
    };
    void setLengthOnly(std::optional<LengthOnly> lengthOnly) { m_lengthOnly = lengthOnly; }

    // --- A slow uplink ---
    // Reads what clients send at `bytesPerSecond` (0: reads nothing more, a stall; nullopt: full speed).
    // The first call puts a relay in front of the service: port(), service() and origin() (so the discovery
    // document too) name the relay from then on, so call it before a project names the service.
    void setReadRate(std::optional<qint64> bytesPerSecond);

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    [[nodiscard]] QList<Request> requests(const QString& path) const;
    [[nodiscard]] int requestCount(const QString& path) const;
    // Every protocol violation seen; a correct client leaves this empty.
    [[nodiscard]] QStringList violations() const;
    // Requests that arrived and were not answered yet (never-answer knob).
    [[nodiscard]] int heldRequestCount() const { return static_cast<int>(m_held.size()); }
    // Of those, the ones whose connection the client still keeps open.
    [[nodiscard]] int openHeldConnections() const;

    // --- Key requests: "/api/0/request-key" opens one, GET "/api/0/request-key/<id>?secret=..." polls it ---
    // The answer a key request gets (the "/api/0/request-key" Behaviour still applies: status, raw body,
    // delay, never answering; its `errors` refuse the request with key 1 false).
    struct KeyRequestAnswer {
        // Characters a client must percent-encode in the poll URL.
        QString secret = QStringLiteral("s3cr&t=+ %/");
        bool includeRequestId = true;
        // Key 5 when not empty, instead of the service's own approval page.
        QString approvalUrl;
    };
    void setKeyRequestAnswer(KeyRequestAnswer answer) { m_keyRequestAnswer = std::move(answer); }
    // The ids of the key requests opened so far, in order ("req-1", "req-2", ...).
    [[nodiscard]] QStringList keyRequestIds() const;
    [[nodiscard]] QString lastKeyRequestId() const {
        return keyRequestIds().value(keyRequestIds().size() - 1);
    }
    // The request's approval page: key 5 of the answer.
    [[nodiscard]] QString approvalUrl(const QString& requestId) const;
    // Approves a request: polls held open get the key now, later polls at once.
    void approveKeyRequest(const QString& requestId, const QString& apiKey);
    // Forgets a request: held polls and later ones get 404.
    void expireKeyRequest(const QString& requestId);
    // Statuses answered to the next polls, one each, in order (401, 404, 408, 500...); after them polls are
    // held open until approval again.
    void setKeyPollStatuses(QList<int> statuses) { m_keyPollStatuses = std::move(statuses); }
    // Every poll answer (a status, or the key) goes out only after this long.
    void setKeyPollDelay(int delayMs) { m_keyPollDelayMs = delayMs; }
    [[nodiscard]] int keyPollCount() const { return static_cast<int>(m_keyPollTimes.size()); }
    // When each poll arrived, in ms since the first key request traffic.
    [[nodiscard]] const QList<qint64>& keyPollTimes() const { return m_keyPollTimes; }
    // Polls waiting for approval whose connection the client still keeps open.
    [[nodiscard]] int openKeyPolls() const;

    // --- The codec a real service would use (zlib and Qt's CBOR), for building odd answers in tests ---
    // At the envelope's level 6 unless told otherwise (0: stored blocks, the CBOR bytes as they are).
    [[nodiscard]] static QByteArray gzip(const QByteArray& data, int level = 6);
    // Exactly one gzip stream and nothing after it; nullopt otherwise (with the reason in *error).
    [[nodiscard]] static std::optional<QByteArray> gunzip(const QByteArray& data, QString* error);
    [[nodiscard]] static QString blake3Hex(const QByteArray& data);

    // --- The test certificate ---
    // A name the certificate holds besides 127.0.0.1 and localhost. It resolves nowhere: only a proxy that
    // sends it to 127.0.0.1 reaches the service by it (system proxy settings never apply to loopback).
    static constexpr const char* testHostName = "publish.test";
    // A PEM file holding the self-signed certificate of 127.0.0.1/localhost (made once per process with the
    // openssl command); what MASTER_VORN_CA_CERTS points at for other processes.
    [[nodiscard]] static QString certificateFile();
    // Adds the certificate to this process's default TLS configuration (idempotent).
    static void trustInProcess();

Q_SIGNALS:
    void requestReceived(const QString& path);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Account {
        QList<Team> teams;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType;
        QByteArray location; // a redirect's target
    };

    // Where an answer goes: through the server's responder, or straight onto a connection the service took
    // from the server at its head (then closed after the answer).
    struct Reply {
        std::optional<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket; // the server deletes a socket once the client closes it
    };
    struct TakenOver;

    // A 400 answer that records why the request broke the protocol.
    static Answer refusal(Request& record, const QString& why);
    // Why the request's headers are not those of an envelope; empty when they are.
    static QString envelopeHeaderProblem(const Request& record);
    // The request's body as one CBOR map in one gzip stream, or nullopt after recording why it is not.
    static std::optional<QCborMap> envelopeOf(Request& record);
    // The answer to a request whose record holds its path, method, headers and whole body.
    Answer answerRequest(Request& record);
    Answer handleOperation(const QString& path, Request& record);
    // The refusal of an operation whose decoded fields break the protocol (their order, their types) or whose
    // API key is unknown; nullopt when they are sound.
    std::optional<Answer> checkFields(const QString& path, Request& record, const QCborMap& envelope) const;
    Answer suggest(const QString& apiKey, const QCborMap& envelope);
    Answer uploadBundle(const QString& apiKey, const QCborMap& envelope);
    // The answer to parts whose hashes are `hashes`: a part no bundle needs is an error of the answer; the
    // others the store lacks are kept by `store` (given the part's index).
    Answer answerParts(const QString& apiKey, const QCborMap& envelope, const QStringList& hashes,
                       const std::function<void(qsizetype)>& store);
    // An upload of parts whose whole body the server received: inflated and read as a stream all the same,
    // each part written to disk in pieces.
    Answer uploadMissingStreamed(const QByteArray& body, Request& record);
    // The checks and the storing shared by every upload of parts read as a stream, however it arrived:
    // `problem` is why reading the body failed, empty when it did not.
    Answer acceptStreamedParts(Request& record, const QString& problem, const StreamedParts& streamed);
    Answer finalize(const QString& apiKey, const QCborMap& envelope);
    Answer listTeams(const QString& apiKey);
    // Non-empty: the error a team-owned domain answers when key 2 is missing or wrong.
    [[nodiscard]] QString teamProblem(const QString& apiKey, const QCborMap& envelope) const;
    [[nodiscard]] Answer cborAnswer(QCborMap map, const QString& path) const;
    // The hashes the bundle needs that the store lacks, in bundle order, without repeats.
    [[nodiscard]] QStringList missingFor(const QString& bundleHash) const;
    void publish(const QString& domain, const QString& bundleHash);
    void send(Reply reply, const Answer& answer);
    // Keeps the record, then answers as the path's Behaviour says (held, delayed, replaced or as is).
    void conclude(Request record, Reply reply, Answer answer);
    void watchFirstHead(QTcpSocket* socket);
    // Takes a request with a chunked body from the server at its head: the body is read here as it
    // arrives, in bounded memory, rather than buffered whole by the server.
    // `unreadHead` bytes of the head are still to be read from the socket.
    void takeOver(QTcpSocket* socket, Request record, qsizetype unreadHead);
    void endTakenOver(TakenOver& request);

    // Key requests and their polls, answered here from start to end.
    bool serveKeyRequestTraffic(const QHttpServerRequest& request, Reply reply, Request record);
    Answer openKeyRequest(Request& record);
    void answerKeyPoll(Reply reply, const QString& id, const QByteArray& rawQuery);
    // Answers the polls of `requestId` that wait for an answer, as a poll arriving now would be answered.
    void answerHeldKeyPolls(const QString& requestId, const Answer& answer);
    void sendAfter(int delayMs, Reply reply, const Answer& answer);

    quint16 m_port = 0;
    bool m_https;
    QTemporaryDir m_storage;
    QHash<QString, Account> m_accounts;
    QHash<QString, QString> m_domainTeams;
    std::optional<QString> m_adminUrl;
    std::optional<Answer> m_discovery;
    QSet<QString> m_parts;                     // hash texts stored under m_storage/parts
    QHash<QString, QCborMap> m_bundles;        // bundle hash text -> decoded root directory node
    QHash<QString, QStringList> m_bundleParts; // bundle hash text -> its part hashes in order
    QHash<QString, Behaviour> m_behaviours;
    QList<Request> m_requests;
    std::list<Reply> m_held;
    std::unique_ptr<ThrottledRelay> m_relay;
    bool m_recordBodies = true;
    qsizetype m_streamedBodySize = 64 * 1024 * 1024;
    bool m_refuseChunked = false;
    std::optional<LengthOnly> m_lengthOnly;
    QTcpServer* m_listener = nullptr;
    int m_finalized = 0;

    struct KeyRequest {
        QString secret;
        std::optional<QString> approvedKey;
        bool expired = false;
    };
    struct HeldKeyPoll {
        QString id;
        Reply reply;
    };
    KeyRequestAnswer m_keyRequestAnswer;
    QList<QPair<QString, KeyRequest>> m_keyRequests;
    std::list<HeldKeyPoll> m_heldKeyPolls;
    QList<int> m_keyPollStatuses;
    int m_keyPollDelayMs = 0;
    QList<qint64> m_keyPollTimes;
    QElapsedTimer m_clock;
};

// Compares two folder trees file by file (names and bytes); the top-level ".git" of `expected` is left out,
// as a launch leaves it out. Returns the differences, empty when the trees are equal.
[[nodiscard]] QStringList treeDifferences(const QString& expected, const QString& actual);
