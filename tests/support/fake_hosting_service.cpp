#include "support/fake_hosting_service.h"

#include "support/streamed_parts_reader.h"
#include "support/throttled_relay.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <blake3.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace {

// This exact type is required as both Content-Type and Accept of every operation and key request,
// and it labels every envelope answer.
constexpr auto envelopeType = "application/cbor+gzip";
const QString discoveryPath = QStringLiteral("/.well-known/web-publication-protocol");

// The test certificate, made once per process.
// A plain listener that lets the service see each connection before the server takes it.
class PlainListener : public QTcpServer {
public:
    // Used when there is no TLS: each socket goes to the callback before it is queued as pending,
    // so the callback sees it before the HTTP server takes it.
    PlainListener(QObject* parent, std::function<void(QTcpSocket*)> onConnection)
        : QTcpServer(parent)
        , m_onConnection(std::move(onConnection)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        m_onConnection(socket);
        addPendingConnection(socket);
    }

private:
    std::function<void(QTcpSocket*)> m_onConnection;
};

struct TestCertificate {
    QTemporaryDir dir;
    QString certFile;
    QString keyFile;

    TestCertificate() {
        certFile = dir.filePath(QStringLiteral("cert.pem"));
        keyFile = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certFile,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:") +
                           QLatin1String(FakeHostingService::testHostName)});
        // openssl gets 30 s; if it does not finish in time or exits with a non-zero code, the
        // constructor throws with openssl's error output.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            throw std::runtime_error("openssl could not make the test certificate: " +
                                     openssl.readAllStandardError().toStdString());
        }
    }

    // trusted() and untrusted() are two separate statics, each made on first use, so they hold
    // different key pairs. Only the trusted one is handed out by certificateFile and
    // trustInProcess, so a service built with Tls::untrusted presents a certificate the process
    // does not trust.
    static TestCertificate& trusted() {
        static TestCertificate certificate;
        return certificate;
    }
    static TestCertificate& untrusted() {
        static TestCertificate certificate;
        return certificate;
    }
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as an empty array, which looks the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// Each hex text becomes raw bytes, for example 64 hex digits become a 32-byte CBOR byte string.
QCborArray hashArray(const QStringList& hashes) {
    QCborArray array;
    for (const QString& hash : hashes) {
        array.append(QByteArray::fromHex(hash.toLatin1()));
    }
    return array;
}

// Exactly one CBOR item filling the whole of `data`.
std::optional<QCborValue> singleItem(const QByteArray& data, QString* error) {
    QCborStreamReader reader(data);
    QCborValue value = QCborValue::fromCbor(reader);
    // A truncated or malformed encoding stops here with the reader's error text.
    if (reader.lastError() != QCborError::NoError) {
        *error = QStringLiteral("malformed CBOR: ") + reader.lastError().toString();
        return std::nullopt;
    }
    // Any bytes left after the first item are refused, for example two encoded items placed back
    // to back.
    if (reader.currentOffset() != data.size()) {
        *error = QStringLiteral("more than one CBOR item");
        return std::nullopt;
    }
    return value;
}

// Only GET, POST and PUT are named; every other method becomes "OTHER", which matches none of the
// "GET" or "POST" checks below.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    default:
        return "OTHER";
    }
}

} // namespace

// Names are compared without case and the first match wins; an absent header returns an empty
// array, the same as an empty value.
QByteArray FakeHostingService::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// With TLS, the QSslServer hands each socket to watchFirstHead as its handshake starts; without
// TLS, PlainListener does so before queueing the socket. Either way the service sees each
// connection before the HTTP server does.
FakeHostingService::FakeHostingService(Tls tls, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_https(tls != Tls::none) {
    if (m_https) {
        const TestCertificate& certificate =
            tls == Tls::trusted ? TestCertificate::trusted() : TestCertificate::untrusted();
        const QSslCertificate cert(readAll(certificate.certFile), QSsl::Pem);
        const QSslKey key(readAll(certificate.keyFile), QSsl::Ec, QSsl::Pem);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(cert);
        configuration.setPrivateKey(key);
        auto* server = new QSslServer(this);
        server->setSslConfiguration(configuration);
        connect(server, &QSslServer::startedEncryptionHandshake, this,
                [this](QSslSocket* socket) { watchFirstHead(socket); });
        m_listener = server;
    } else {
        m_listener = new PlainListener(this, [this](QTcpSocket* socket) { watchFirstHead(socket); });
    }
    // Port 0 lets the system choose. A failed listen skips both the assignment and bind, so the
    // check below throws instead of leaving a service with no port.
    if (m_listener->listen(QHostAddress::LocalHost, 0)) {
        m_port = m_listener->serverPort();
        bind(m_listener);
    }
    if (m_port == 0) {
        throw std::runtime_error("the fake hosting service could not listen");
    }
    // The "parts" folder holds one file per stored part, named by its BLAKE3 hex; addPart, uploads
    // and publish all use it.
    QDir().mkpath(m_storage.filePath(QStringLiteral("parts")));
    // This runs before any relay exists, so the admin URL always carries the direct port, even
    // after setReadRate moves port() and origin() to the relay.
    m_adminUrl = origin() + QStringLiteral("/account/teams");
}

FakeHostingService::~FakeHostingService() = default;

quint16 FakeHostingService::port() const {
    // Once setReadRate has made a relay, clients are pointed at the relay's port, and service()
    // and origin() follow it.
    return m_relay ? m_relay->port() : m_port;
}

QString FakeHostingService::service() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

// The relay is made on the first call and forwards to the service's own port; later calls only
// change the rate.
void FakeHostingService::setReadRate(std::optional<qint64> bytesPerSecond) {
    if (!m_relay) {
        m_relay = std::make_unique<ThrottledRelay>(m_port);
    }
    m_relay->setRate(bytesPerSecond);
}

QString FakeHostingService::origin() const {
    return (m_https ? QStringLiteral("https://") : QStringLiteral("http://")) + service();
}

QString FakeHostingService::certificateFile() {
    // This is always the trusted certificate, whatever Tls a given service was built with.
    return TestCertificate::trusted().certFile;
}

// Adds the certificate to the process-wide default CA list, skipping it if it is already there so
// that repeated calls do not grow the list. Only configurations taken from the default after this
// call see it.
void FakeHostingService::trustInProcess() {
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(certificateFile(), QSsl::Pem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> present = configuration.caCertificates();
    for (const QSslCertificate& certificate : ours) {
        if (!present.contains(certificate)) {
            configuration.addCaCertificate(certificate);
        }
    }
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void FakeHostingService::addApiKey(const QString& apiKey, QList<Team> teams) {
    // insert replaces the teams of a key that is already registered.
    m_accounts.insert(apiKey, Account{std::move(teams)});
}

void FakeHostingService::setTeams(const QString& apiKey, QList<Team> teams) {
    // operator[] creates the account when the key is unknown, so this also registers a key.
    m_accounts[apiKey].teams = std::move(teams);
}

void FakeHostingService::setDomainTeam(const QString& domain, const QString& teamId) {
    m_domainTeams.insert(domain, teamId);
}

void FakeHostingService::setDiscoveryDocument(QByteArray body, int status, QByteArray contentType) {
    // From now on every discovery request gets this status, body and type instead of the default
    // document.
    m_discovery = Answer{status, std::move(body), std::move(contentType)};
}

QByteArray FakeHostingService::defaultDiscoveryDocument() const {
    return QStringLiteral(
               R"({"protocols": ["tarv/0"], "url": "%1", "apiKeyManagementUrl": "%1/account/keys"})")
        .arg(origin())
        .toUtf8();
}

void FakeHostingService::addPart(const QByteArray& content) {
    // The part is stored under its own BLAKE3 hex and marked present, so suggest, bundle and
    // missing treat it as already uploaded.
    const QString hash = blake3Hex(content);
    QFile file(QDir(m_storage.filePath(QStringLiteral("parts"))).filePath(hash));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    m_parts.insert(hash);
}

bool FakeHostingService::hasPart(const QString& hashText) const {
    // Hashes are lowercase hex, as hex() produces them.
    return m_parts.contains(hashText);
}

QString FakeHostingService::publishedFolder(const QString& domain) const {
    return QDir(m_storage.filePath(QStringLiteral("published"))).filePath(domain);
}

void FakeHostingService::setBehaviour(const QString& path, Behaviour behaviour) {
    // Behaviours are keyed by exact path, one per path; a second call for the same path replaces
    // the first.
    m_behaviours.insert(path, std::move(behaviour));
}

// Paths match exactly and results keep arrival order; key polls are recorded under their own path,
// which includes the request id.
QList<FakeHostingService::Request> FakeHostingService::requests(const QString& path) const {
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

int FakeHostingService::requestCount(const QString& path) const {
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&path](const Request& request) { return request.path == path; }));
}

QStringList FakeHostingService::violations() const {
    QStringList all;
    for (const Request& request : m_requests) {
        if (!request.violation.isEmpty()) {
            all.append(request.path + QStringLiteral(": ") + request.violation);
        }
    }
    return all;
}

// windowBits 15 + 16 selects the gzip wrapper. The output buffer is sized from deflateBound for
// the whole input, so a single deflate with Z_FINISH writes everything, and the array is then cut
// to total_out.
QByteArray FakeHostingService::gzip(const QByteArray& data, int level) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32,
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

std::optional<QByteArray> FakeHostingService::gunzip(const QByteArray& data, QString* error) {
    z_stream stream{};
    // Only a gzip wrapper is accepted: raw deflate or a zlib header fails to inflate.
    inflateInit2(&stream, 15 + 16); // gzip only
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray out;
    char buffer[65536];
    int result = Z_OK;
    // The output is drained in 64 KiB pieces for as long as inflate reports Z_OK; Z_STREAM_END, an
    // error or Z_BUF_ERROR ends the loop.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, static_cast<qsizetype>(sizeof(buffer) - stream.avail_out));
        // Z_BUF_ERROR with no input left means the input stopped in the middle of the stream,
        // which is reported below as incomplete.
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    // inflate stops at the end of the first gzip member, so any input left over is counted here.
    // For example, a second member appended after the first is refused as that many trailing
    // bytes.
    const uInt trailing = stream.avail_in;
    // The error text is read before inflateEnd ends the stream.
    const QString reason = stream.msg != nullptr ? QString::fromLatin1(stream.msg) : QString::number(result);
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        *error = QStringLiteral("not one complete gzip stream (") + reason + QLatin1Char(')');
        return std::nullopt;
    }
    if (trailing != 0) {
        *error = QStringLiteral("%1 bytes after the gzip stream").arg(trailing);
        return std::nullopt;
    }
    return out;
}

// BLAKE3_OUT_LEN bytes, 32, become 64 lowercase hex digits, the form used for every part and
// bundle key here.
QString FakeHostingService::blake3Hex(const QByteArray& data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.constData(), static_cast<size_t>(data.size()));
    QByteArray out(BLAKE3_OUT_LEN, Qt::Uninitialized);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(out.data()), BLAKE3_OUT_LEN);
    return hex(out);
}

bool FakeHostingService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    Request record;
    record.path = request.url().path();
    record.method = methodName(request.method());
    record.headers = request.headers();
    record.body = request.body();
    // The socket is held through a QPointer, so a reply sent later can see that the socket has
    // been deleted.
    Reply reply{makeResponder(request, socket), QPointer<QTcpSocket>(socket)};
    // This prefix catches both the key request itself and its polls at "/api/0/request-key/<id>".
    if (record.path.startsWith(QLatin1String("/api/0/request-key"))) {
        if (!m_recordBodies) {
            // Clearing the body here does not affect a key request, because serveKeyRequestTraffic
            // reads request.body() again for the POST.
            record.body.clear();
        }
        return serveKeyRequestTraffic(request, std::move(reply), std::move(record));
    }
    Answer answer = answerRequest(record);
    conclude(std::move(record), std::move(reply), std::move(answer));
    return true;
}

FakeHostingService::Answer FakeHostingService::answerRequest(Request& record) {
    Answer answer;
    // Discovery is answered whatever the method, but anything other than GET is recorded as a
    // violation.
    if (record.path == discoveryPath) {
        if (record.method != "GET") {
            record.violation = QStringLiteral("discovery must be a GET");
        }
        answer = m_discovery.value_or(
            Answer{200, defaultDiscoveryDocument(), QByteArrayLiteral("application/json")});
    } else if (record.path.startsWith(QLatin1String("/api/0/"))) {
        // When refusal of chunked bodies is switched on, any Transfer-Encoding header gets a 411,
        // and no other check runs.
        if (m_refuseChunked && !record.header("Transfer-Encoding").isEmpty()) {
            // Sent without asking first: refused once whole.
            answer = Answer{411, QByteArrayLiteral("length required"), "text/plain"};
        } else if (record.method != "POST") {
            record.violation = QStringLiteral("operations must be POSTs");
            answer = Answer{405, {}, "text/plain"};
        } else {
            // Parts are read as a stream whatever the body's size: one reader, and no whole copies of it.
            answer = record.path == QLatin1String("/api/0/missing")
                         ? uploadMissingStreamed(record.body, record)
                         : handleOperation(record.path, record);
        }
    } else {
        // Unknown paths get a 404 and no violation.
        answer = Answer{404, QByteArrayLiteral("not found"), "text/plain"};
    }
    // The body and envelope are dropped only after the answer has been built from them, so
    // recorded requests stay small unless bodies are to be kept.
    if (!m_recordBodies) {
        record.body.clear();
        record.envelope = {};
    }
    return answer;
}

// The request is recorded and requestReceived is emitted before any reply, so a test waiting for
// the signal sees it even when the reply is held. A path with no Behaviour gets a
// default-constructed one.
void FakeHostingService::conclude(Request record, Reply reply, Answer answer) {
    const QString path = record.path;
    const Behaviour behaviour = m_behaviours.value(path);
    m_requests.append(std::move(record));
    Q_EMIT requestReceived(path);
    // The reply is parked without an answer and its connection stays open; openHeldConnections
    // counts it.
    if (behaviour.neverAnswer) {
        m_held.push_back(std::move(reply));
        return;
    }
    if (behaviour.status) {
        answer = Answer{*behaviour.status, {}, "text/plain"};
    }
    // Overrides apply in order and later ones win: a status of 503 together with rawBody gives 200
    // with the raw body, and a location gives a redirect with the configured status or 302.
    if (behaviour.rawBody) {
        answer = Answer{200, *behaviour.rawBody, envelopeType};
    }
    if (!behaviour.location.isEmpty()) {
        answer = Answer{behaviour.status.value_or(302), {}, "text/plain", behaviour.location};
    }
    // The delay applies to the answer chosen after every override.
    sendAfter(behaviour.delayMs, std::move(reply), answer);
}

int FakeHostingService::openHeldConnections() const {
    // Entries parked by sendAfter for a delayed answer are counted as well as those from
    // neverAnswer.
    return static_cast<int>(std::count_if(m_held.begin(), m_held.end(), [](const Reply& held) {
        return held.socket && held.socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakeHostingService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

void FakeHostingService::send(Reply reply, const Answer& answer) {
    if (!reply.responder) {
        // A connection taken from the server: the answer is written here, and the connection ends with it.
        if (!reply.socket || reply.socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        // The reason phrase is always "Answer", and Connection: close is sent because the socket
        // is closed right after.
        QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(answer.status) +
                          QByteArrayLiteral(" Answer\r\nContent-Type: ") + answer.contentType +
                          QByteArrayLiteral("\r\nContent-Length: ") + QByteArray::number(answer.body.size()) +
                          QByteArrayLiteral("\r\nConnection: close\r\n");
        if (!answer.location.isEmpty()) {
            head += QByteArrayLiteral("Location: ") + answer.location + QByteArrayLiteral("\r\n");
        }
        reply.socket->write(head + QByteArrayLiteral("\r\n") + answer.body);
        // disconnectFromHost closes the socket only after the bytes queued by the write above have
        // been sent.
        reply.socket->disconnectFromHost();
        return;
    }
    // Any integer status is passed through as a status code.
    const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
    if (answer.location.isEmpty()) {
        reply.responder->write(answer.body, {{"Content-Type", answer.contentType}}, status);
    } else {
        reply.responder->write(answer.body,
                               {{"Content-Type", answer.contentType}, {"Location", answer.location}}, status);
    }
}

// Every refusal is a 400 whose body is the reason, and the same reason is recorded as the
// request's violation.
FakeHostingService::Answer FakeHostingService::refusal(Request& record, const QString& why) {
    record.violation = why;
    return Answer{400, why.toUtf8(), "text/plain"};
}

QString FakeHostingService::envelopeHeaderProblem(const Request& record) {
    // The comparison is exact and case-sensitive: "application/cbor+gzip; charset=utf-8" is
    // refused.
    if (record.header("Content-Type") != envelopeType) {
        return QStringLiteral("Content-Type is \"%1\"")
            .arg(QString::fromLatin1(record.header("Content-Type")));
    }
    if (record.header("Accept") != envelopeType) {
        return QStringLiteral("Accept is \"%1\"").arg(QString::fromLatin1(record.header("Accept")));
    }
    // Chunked framing is how a body of unknown length travels; any other coding would wrap the gzip stream.
    const QByteArray transfer = record.header("Transfer-Encoding").toLower();
    if (!record.header("Content-Encoding").isEmpty() || (!transfer.isEmpty() && transfer != "chunked")) {
        return QStringLiteral("the gzip stream must be the body itself, not an encoding");
    }
    return {};
}

// The gzip stream must hold exactly one CBOR item, and that item must be an untagged map.
// Otherwise the reason, from whichever step failed, is set as the violation and returned as
// nullopt for the caller to pass on.
std::optional<QCborMap> FakeHostingService::envelopeOf(Request& record) {
    QString error;
    const std::optional<QByteArray> cbor = gunzip(record.body, &error);
    std::optional<QCborValue> item;
    if (cbor) {
        item = singleItem(*cbor, &error);
    }
    if (!item) {
        record.violation = QStringLiteral("body: ") + error;
        return std::nullopt;
    }
    if (item->isTag() || !item->isMap()) {
        record.violation = QStringLiteral("the request is not a CBOR map");
        return std::nullopt;
    }
    return item->toMap();
}

FakeHostingService::Answer FakeHostingService::handleOperation(const QString& path, Request& record) {
    const auto refuse = [&record](const QString& why) { return refusal(record, why); };
    if (const QString problem = envelopeHeaderProblem(record); !problem.isEmpty()) {
        return refuse(problem);
    }
    const std::optional<QCborMap> decoded = envelopeOf(record);
    if (!decoded) {
        return refusal(record, record.violation);
    }
    const QCborMap envelope = *decoded;
    // Keys must be non-negative integers. keyOrder keeps them in the order the map was decoded, so
    // the order the client wrote them in can be checked.
    for (const QCborValue& key : envelope.keys()) {
        if (!key.isInteger() || key.toInteger() < 0) {
            return refuse(QStringLiteral("a key is not an unsigned integer"));
        }
        record.keyOrder.append(key.toInteger());
    }
    record.envelope = envelope;

    // After checkFields, only the teams, suggest, bundle and finalize operations remain, because
    // answerRequest sends /missing elsewhere; so from answerRequest only /api/0/teams reaches the
    // last line.
    if (std::optional<Answer> refused = checkFields(path, record, envelope)) {
        return *refused;
    }
    const QString apiKey = envelope.value(1).toString();
    if (path.endsWith(QLatin1String("/suggest"))) {
        return suggest(apiKey, envelope);
    }
    if (path.endsWith(QLatin1String("/bundle"))) {
        const Answer answer = uploadBundle(apiKey, envelope);
        return answer;
    }
    if (path.endsWith(QLatin1String("/finalize"))) {
        return finalize(apiKey, envelope);
    }
    return listTeams(apiKey);
}

std::optional<FakeHostingService::Answer>
FakeHostingService::checkFields(const QString& path, Request& record, const QCborMap& envelope) const {
    const auto refuse = [&record](const QString& why) { return refusal(record, why); };
    // The operation's fields in table order, then 1 (the API key), then 2 (a team) when given.
    QList<qint64> fields;
    if (path == QLatin1String("/api/0/missing")) {
        fields = {5, 7};
    } else if (path == QLatin1String("/api/0/teams")) {
        fields = {};
    } else if (path == QLatin1String("/api/0/suggest") || path == QLatin1String("/api/0/bundle") ||
               path == QLatin1String("/api/0/finalize")) {
        fields = {5, 6};
    } else {
        // An unknown operation path gets a 404 and no violation.
        return Answer{404, QByteArrayLiteral("no such operation"), "text/plain"};
    }
    QList<qint64> expected = fields;
    expected.append(1);
    QList<qint64> withTeam = expected;
    withTeam.append(2);
    // /api/0/teams takes only [1] and never a team.
    const bool teamAllowed = path != QLatin1String("/api/0/teams");
    if (record.keyOrder != expected && !(teamAllowed && record.keyOrder == withTeam)) {
        QStringList order;
        for (qint64 key : record.keyOrder) {
            order.append(QString::number(key));
        }
        return refuse(QStringLiteral("keys arrived as [%1]").arg(order.join(QStringLiteral(", "))));
    }
    if (!envelope.value(1).isString()) {
        return refuse(QStringLiteral("key 1 is not a text string"));
    }
    if (envelope.contains(2) && (!envelope.value(2).isString() || envelope.value(2).toString().isEmpty())) {
        return refuse(QStringLiteral("key 2 is not a non-empty text string"));
    }
    // Every operation except teams carries a domain in key 5.
    if (!fields.isEmpty() && !envelope.value(5).isString()) {
        return refuse(QStringLiteral("key 5 (domain) is not a text string"));
    }
    if (fields.contains(6) && !envelope.value(6).isByteArray()) {
        return refuse(QStringLiteral("key 6 is not a byte string"));
    }
    // For bundle, key 6 holds the encoded bundle, so only suggest and finalize require exactly 32
    // bytes.
    if ((path.endsWith(QLatin1String("/suggest")) || path.endsWith(QLatin1String("/finalize"))) &&
        envelope.value(6).toByteArray().size() != 32) {
        return refuse(QStringLiteral("key 6 is not a 32-byte hash"));
    }
    if (fields.contains(7)) {
        if (!envelope.value(7).isArray()) {
            return refuse(QStringLiteral("key 7 is not an array"));
        }
        const QCborArray items = envelope.value(7).toArray();
        for (const QCborValue& part : items) {
            if (!part.isByteArray()) {
                return refuse(QStringLiteral("key 7 holds an item that is not a byte string"));
            }
        }
    }

    // The API key is looked up only after the envelope's shape passes, so a malformed envelope
    // with an unknown key gets a 400, not a 401.
    if (!m_accounts.contains(envelope.value(1).toString())) {
        return Answer{401, QByteArrayLiteral("invalid API key"), "text/plain"};
    }
    return std::nullopt;
}

// A domain with no owning team needs no team, even if one is given. For an owned domain, the team
// in key 2 must be both one of the API key's teams and the owner. For example, with domain d owned
// by t1 and a key holding t1 and t2, sending t2 is refused and sending no team is refused as
// needing one.
QString FakeHostingService::teamProblem(const QString& apiKey, const QCborMap& envelope) const {
    const QString domain = envelope.value(5).toString();
    const QString owner = m_domainTeams.value(domain);
    if (owner.isEmpty()) {
        return {};
    }
    if (!envelope.contains(2)) {
        return QStringLiteral("Domain %1 requires a team ID").arg(domain);
    }
    const QString teamId = envelope.value(2).toString();
    const QList<Team>& teams = m_accounts.value(apiKey).teams;
    const bool member =
        std::any_of(teams.begin(), teams.end(), [&teamId](const Team& team) { return team.id == teamId; });
    if (!member || teamId != owner) {
        return QStringLiteral("Team %1 cannot publish to %2, which requires a team ID of its owner")
            .arg(teamId, domain);
    }
    return {};
}

// The path's Behaviour appends its errors, warnings and infos to the arrays under keys 2, 3 and 4,
// after whatever the operation put there, for example a team problem. The answer is always a 200
// with a gzip-compressed CBOR body.
FakeHostingService::Answer FakeHostingService::cborAnswer(QCborMap map, const QString& path) const {
    const Behaviour behaviour = m_behaviours.value(path);
    const auto extend = [&map](qint64 key, const QStringList& extra) {
        if (extra.isEmpty()) {
            return;
        }
        QCborArray list = map.value(key).toArray();
        for (const QString& text : extra) {
            list.append(text);
        }
        map.insert(key, list);
    };
    extend(2, behaviour.errors);
    extend(3, behaviour.warnings);
    extend(4, behaviour.infos);
    return Answer{200, gzip(QCborValue(map).toCbor()), envelopeType};
}

// The result lists the bundle's parts that are not yet stored, in bundle order; an unknown bundle
// yields an empty list.
QStringList FakeHostingService::missingFor(const QString& bundleHash) const {
    QStringList missing;
    for (const QString& hash : m_bundleParts.value(bundleHash)) {
        if (!m_parts.contains(hash)) {
            missing.append(hash);
        }
    }
    return missing;
}

FakeHostingService::Answer FakeHostingService::suggest(const QString& apiKey, const QCborMap& envelope) {
    const QString path = QStringLiteral("/api/0/suggest");
    QCborMap answer;
    if (const QString problem = teamProblem(apiKey, envelope); !problem.isEmpty()) {
        answer.insert(5, false);
        answer.insert(2, QCborArray{problem});
        return cborAnswer(answer, path);
    }
    // Key 5 says whether this bundle hash was uploaded before, and key 6 lists the parts it still
    // lacks, which is empty when the bundle is unknown.
    const QString hash = hex(envelope.value(6).toByteArray());
    const bool present = m_bundles.contains(hash);
    answer.insert(5, present);
    answer.insert(6, hashArray(present ? missingFor(hash) : QStringList()));
    return cborAnswer(answer, path);
}

// Key 6 must be exactly one CBOR item of the form {1: root}. The walk checks every directory down
// the tree and collects distinct part hashes in first-seen order, and only a tree that passes the
// whole walk is stored.
FakeHostingService::Answer FakeHostingService::uploadBundle(const QString& apiKey, const QCborMap& envelope) {
    const QString path = QStringLiteral("/api/0/bundle");
    QCborMap answer;
    if (const QString problem = teamProblem(apiKey, envelope); !problem.isEmpty()) {
        answer.insert(1, false);
        answer.insert(2, QCborArray{problem});
        return cborAnswer(answer, path);
    }
    const QByteArray bytes = envelope.value(6).toByteArray();
    QString error;
    QStringList hashes;
    std::function<bool(const QCborValue&, const QString&)> walk = [&](const QCborValue& node,
                                                                      const QString& where) {
        // `where` is empty at the root and grows to something like "/docs/a", which the error
        // texts use to point at the faulty entry.
        if (!node.isMap()) {
            error = QStringLiteral("%1 is not a directory map").arg(where);
            return false;
        }
        const QCborMap children = node.toMap();
        for (auto it = children.begin(); it != children.end(); ++it) {
            const QString name = it.key().toString();
            // Names must be non-empty text and not "." or "..", and must contain no '/', so
            // publish can use them directly as file names.
            if (!it.key().isString() || name.isEmpty() || name == QLatin1String(".") ||
                name == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
                error = QStringLiteral("%1 holds an invalid name").arg(where);
                return false;
            }
            const QCborMap entry = it.value().toMap();
            // Each entry is a one-entry map: {1: folder} recurses into a folder, and {2: 32-byte
            // hash} names a file's part.
            if (!it.value().isMap() || entry.size() != 1) {
                error = QStringLiteral("%1/%2 is not an entry map of one entry").arg(where, name);
                return false;
            }
            if (entry.contains(1)) {
                if (!walk(entry.value(1), where + QLatin1Char('/') + name)) {
                    return false;
                }
            } else if (entry.value(2).isByteArray() && entry.value(2).toByteArray().size() == 32) {
                const QString hash = hex(entry.value(2).toByteArray());
                if (!hashes.contains(hash)) {
                    hashes.append(hash);
                }
            } else {
                error = QStringLiteral("%1/%2 is neither a folder nor a 32-byte hash").arg(where, name);
                return false;
            }
        }
        return true;
    };
    const std::optional<QCborValue> bundle = singleItem(bytes, &error);
    bool valid = bundle && bundle->isMap() && bundle->toMap().size() == 1 && bundle->toMap().contains(1);
    // When decoding failed, singleItem has already filled in `error`; this message covers only a
    // decoded item of the wrong shape.
    if (bundle && !valid) {
        error = QStringLiteral("the bundle is not {1: root}");
    }
    // walk runs only if the checks above passed, so `bundle` is known to hold a value here.
    valid = valid && walk(bundle->toMap().value(1), QString());
    if (!valid) {
        answer.insert(1, false);
        answer.insert(2, QCborArray{QStringLiteral("Invalid bundle: ") + error});
        return cborAnswer(answer, path);
    }
    // The bundle's id is the BLAKE3 hash of the bytes as sent, so the client can compute the same
    // id. Uploading the same bytes again replaces the same entries.
    const QString hash = blake3Hex(bytes);
    m_bundles.insert(hash, bundle->toMap().value(1).toMap());
    m_bundleParts.insert(hash, hashes);
    answer.insert(1, true);
    answer.insert(5, QByteArray::fromHex(hash.toLatin1()));
    answer.insert(6, hashArray(missingFor(hash)));
    return cborAnswer(answer, path);
}

// `wanted` is the union of the parts of every bundle uploaded so far, not only one bundle. Each
// hash is either unexpected, which adds an error, or stored once through store(i), where i indexes
// `hashes`. A part that is already present, including a repeat within the same upload, is skipped.
FakeHostingService::Answer FakeHostingService::answerParts(const QString& apiKey, const QCborMap& envelope,
                                                           const QStringList& hashes,
                                                           const std::function<void(qsizetype)>& store) {
    const QString path = QStringLiteral("/api/0/missing");
    QCborMap answer;
    // A team problem answers before anything is stored.
    if (const QString problem = teamProblem(apiKey, envelope); !problem.isEmpty()) {
        answer.insert(2, QCborArray{problem});
        return cborAnswer(answer, path);
    }
    QSet<QString> wanted;
    for (const QStringList& needed : std::as_const(m_bundleParts)) {
        for (const QString& hash : needed) {
            wanted.insert(hash);
        }
    }
    QCborArray errors;
    for (qsizetype i = 0; i < hashes.size(); ++i) {
        if (!wanted.contains(hashes[i])) {
            // Its hash matches no part of any bundle: the client sent bytes other than what it described.
            errors.append(QStringLiteral("Unexpected part ") + hashes[i]);
        } else if (!m_parts.contains(hashes[i])) {
            // The callback runs before the hash is marked present, so a repeat of the same hash
            // later in `hashes` is skipped.
            store(i);
            m_parts.insert(hashes[i]);
        }
    }
    if (!errors.isEmpty()) {
        answer.insert(2, errors);
    }
    return cborAnswer(answer, path);
}

// A bundle is published only when the team is allowed, the bundle is known and none of its parts
// are missing. Each failure answers 1: false with one error, and success bumps the count of
// finalized bundles.
FakeHostingService::Answer FakeHostingService::finalize(const QString& apiKey, const QCborMap& envelope) {
    const QString path = QStringLiteral("/api/0/finalize");
    QCborMap answer;
    if (const QString problem = teamProblem(apiKey, envelope); !problem.isEmpty()) {
        answer.insert(1, false);
        answer.insert(2, QCborArray{problem});
        return cborAnswer(answer, path);
    }
    const QString hash = hex(envelope.value(6).toByteArray());
    if (!m_bundles.contains(hash)) {
        answer.insert(1, false);
        answer.insert(2, QCborArray{QStringLiteral("Unknown bundle ") + hash});
        return cborAnswer(answer, path);
    }
    const QStringList missing = missingFor(hash);
    if (!missing.isEmpty()) {
        answer.insert(1, false);
        answer.insert(2, QCborArray{QStringLiteral("%1 parts are missing").arg(missing.size())});
        return cborAnswer(answer, path);
    }
    publish(envelope.value(5).toString(), hash);
    ++m_finalized;
    answer.insert(1, true);
    return cborAnswer(answer, path);
}

// Each team is {1: id}, plus {2: name} when it has a name. The admin URL goes under key 6 whenever
// it is set, and the constructor always sets it.
FakeHostingService::Answer FakeHostingService::listTeams(const QString& apiKey) {
    QCborArray teams;
    for (const Team& team : m_accounts.value(apiKey).teams) {
        QCborMap item;
        item.insert(1, team.id);
        if (team.name) {
            item.insert(2, *team.name);
        }
        teams.append(item);
    }
    QCborMap answer;
    answer.insert(5, teams);
    if (m_adminUrl) {
        answer.insert(6, *m_adminUrl);
    }
    return cborAnswer(answer, QStringLiteral("/api/0/teams"));
}

// The domain's earlier tree is removed first, so a publish replaces it completely. Names were
// checked at upload, and finalize publishes only bundles that are known.
void FakeHostingService::publish(const QString& domain, const QString& bundleHash) {
    const QString root = publishedFolder(domain);
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QDir parts(m_storage.filePath(QStringLiteral("parts")));
    std::function<void(const QCborMap&, const QString&)> write = [&](const QCborMap& node,
                                                                     const QString& folder) {
        QDir().mkpath(folder);
        for (auto it = node.begin(); it != node.end(); ++it) {
            const QString target = QDir(folder).filePath(it.key().toString());
            const QCborMap entry = it.value().toMap();
            if (entry.contains(1)) {
                write(entry.value(1).toMap(), target);
            } else {
                // A hard link where the file system allows it: publishing a large site should not cost a
                // copy.
                const QString source = parts.filePath(hex(entry.value(2).toByteArray()));
                // A hard-linked file shares its data with the stored part; when linking fails, for
                // example across file systems, the part is copied instead.
                if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) !=
                    0) {
                    QFile::copy(source, target);
                }
            }
        }
    };
    write(m_bundles.value(bundleHash), root);
}

// Both trees are listed recursively, including hidden and system files and following symlinks, as
// sorted relative paths. Only the expected tree skips a top-level ".git", so ".gitignore" is still
// compared. Missing files and files with different bytes are listed in expected order, followed by
// unexpected files.
QStringList treeDifferences(const QString& expected, const QString& actual) {
    const auto listing = [](const QString& root, bool skipTopGit) {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString relative = QDir(root).relativeFilePath(it.next());
            if (skipTopGit &&
                (relative == QLatin1String(".git") || relative.startsWith(QLatin1String(".git/")))) {
                continue;
            }
            files.append(relative);
        }
        files.sort();
        return files;
    };
    const QStringList want = listing(expected, true);
    const QStringList have = listing(actual, false);
    const QSet<QString> wantSet(want.begin(), want.end());
    const QSet<QString> haveSet(have.begin(), have.end());
    QStringList differences;
    for (const QString& file : want) {
        if (!haveSet.contains(file)) {
            differences.append(QStringLiteral("missing: ") + file);
        } else if (readAll(QDir(expected).filePath(file)) != readAll(QDir(actual).filePath(file))) {
            differences.append(QStringLiteral("different bytes: ") + file);
        }
    }
    for (const QString& file : have) {
        if (!wantSet.contains(file)) {
            differences.append(QStringLiteral("unexpected: ") + file);
        }
    }
    return differences;
}

// --- Key requests ---

namespace {
const QString keyRequestPath = QStringLiteral("/api/0/request-key");
} // namespace

// The ids come out in creation order: "req-1", "req-2", and so on.
QStringList FakeHostingService::keyRequestIds() const {
    QStringList ids;
    for (const auto& [id, keyRequest] : m_keyRequests) {
        ids.append(id);
    }
    return ids;
}

QString FakeHostingService::approvalUrl(const QString& requestId) const {
    return origin() + QStringLiteral("/approve/") + requestId;
}

// Every matching request gets the key, so later polls receive it at once. Polls already held for
// that id are answered now with a 200 carrying the key; an unknown id changes nothing.
void FakeHostingService::approveKeyRequest(const QString& requestId, const QString& apiKey) {
    for (auto& [id, keyRequest] : m_keyRequests) {
        if (id == requestId) {
            keyRequest.approvedKey = apiKey;
        }
    }
    answerHeldKeyPolls(requestId, Answer{200, apiKey.toUtf8(), "text/plain; charset=utf-8"});
}

// Polls held for the id get 404 "expired" now, and later polls get 404 "unknown" because
// answerKeyPoll checks the expired flag.
void FakeHostingService::expireKeyRequest(const QString& requestId) {
    for (auto& [id, keyRequest] : m_keyRequests) {
        if (id == requestId) {
            keyRequest.expired = true;
        }
    }
    answerHeldKeyPolls(requestId, Answer{404, QByteArrayLiteral("expired"), "text/plain"});
}

// Every held poll for the id is removed. A poll whose connection has closed is dropped without an
// answer, and the others are answered after m_keyPollDelayMs.
void FakeHostingService::answerHeldKeyPolls(const QString& requestId, const Answer& answer) {
    for (auto it = m_heldKeyPolls.begin(); it != m_heldKeyPolls.end();) {
        if (it->id != requestId) {
            ++it;
            continue;
        }
        if (it->reply.socket && it->reply.socket->state() == QAbstractSocket::ConnectedState) {
            sendAfter(m_keyPollDelayMs, std::move(it->reply), answer);
        }
        it = m_heldKeyPolls.erase(it);
    }
}

int FakeHostingService::openKeyPolls() const {
    return static_cast<int>(std::count_if(m_heldKeyPolls.begin(), m_heldKeyPolls.end(), [](const auto& held) {
        return held.reply.socket && held.reply.socket->state() == QAbstractSocket::ConnectedState;
    }));
}

bool FakeHostingService::serveKeyRequestTraffic(const QHttpServerRequest& request, Reply reply,
                                                Request record) {
    // The clock starts at the first key-request traffic, so every poll time is measured from then.
    if (!m_clock.isValid()) {
        m_clock.start();
    }
    const QString path = record.path;
    if (path != keyRequestPath) {
        // A poll: GET <path of the request>?secret=<the secret, percent-encoded>.
        if (request.method() != QHttpServerRequest::Method::Get) {
            record.violation = QStringLiteral("a key poll must be a GET");
        }
        // The id is whatever follows "/api/0/request-key/": "/api/0/request-key/req-2" gives
        // "req-2".
        const QString id = path.mid(keyRequestPath.size() + 1);
        const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
        // A URI component: only unreserved characters (and those encodeURIComponent leaves) travel as they
        // are.
        static const QRegularExpression component(QStringLiteral(R"(^secret=[A-Za-z0-9\-_.~!*'()%]*$)"));
        // The whole query must be one secret parameter made of allowed characters, with '%'
        // allowed for escapes: "secret=a%2Bb" passes, while "secret=a+b" is recorded as a
        // violation. A poll that breaks this is still answered.
        if (!component.match(QString::fromLatin1(query)).hasMatch()) {
            record.violation = QStringLiteral("the poll's query is not one percent-encoded secret: ") +
                               QString::fromLatin1(query);
        }
        // Polls skip conclude, so no Behaviour applies to them, and a poll is recorded only after
        // it has been answered or held.
        answerKeyPoll(std::move(reply), id, query);
        m_requests.append(std::move(record));
        Q_EMIT requestReceived(path);
        return true;
    }

    Answer answer;
    if (request.method() != QHttpServerRequest::Method::Post) {
        record.violation = QStringLiteral("a key request must be a POST");
        answer = Answer{405, {}, "text/plain"};
    } else {
        // The body is read again because handleRequest may already have cleared it from the
        // record.
        record.body = request.body();
        answer = openKeyRequest(record);
    }
    conclude(std::move(record), std::move(reply), std::move(answer));
    return true;
}

FakeHostingService::Answer FakeHostingService::openKeyRequest(Request& record) {
    const auto refuse = [&record](const QString& why) { return refusal(record, why); };
    // Both headers must match exactly; Transfer-Encoding and Content-Encoding are not checked
    // here.
    if (record.header("Content-Type") != envelopeType || record.header("Accept") != envelopeType) {
        return refuse(QStringLiteral("a key request needs the envelope's Content-Type and Accept"));
    }
    const std::optional<QCborMap> decoded = envelopeOf(record);
    if (!decoded) {
        return refusal(record, record.violation);
    }
    record.envelope = *decoded;
    for (const QCborValue& key : record.envelope.keys()) {
        // A key that is not an integer reads as 0 and so fails the check below.
        record.keyOrder.append(key.toInteger());
    }
    // Exactly {1: client name}: no API key, no team.
    if (record.keyOrder != QList<qint64>{1} || !record.envelope.value(1).isString()) {
        return refuse(QStringLiteral("a key request is {1: client name} and nothing else"));
    }

    // Errors configured for the key-request path refuse the request with 1: false, and no request
    // is created. They are put here directly rather than through cborAnswer, so they are not added
    // twice.
    const QStringList errors = m_behaviours.value(keyRequestPath).errors;
    QCborMap answer;
    if (!errors.isEmpty()) {
        answer.insert(1, false);
        answer.insert(2, QCborArray::fromStringList(errors));
        return Answer{200, gzip(QCborValue(answer).toCbor()), envelopeType};
    }
    // Ids count up from 1: the third request is "req-3". Every request gets the same configured
    // secret.
    const QString id = QStringLiteral("req-%1").arg(m_keyRequests.size() + 1);
    m_keyRequests.append({id, KeyRequest{m_keyRequestAnswer.secret, std::nullopt, false}});
    answer.insert(1, true);
    // The approval URL is the configured one if it is set, otherwise this service's own
    // /approve/<id>; key 6 is the poll path, relative to the origin.
    answer.insert(5, m_keyRequestAnswer.approvalUrl.isEmpty() ? approvalUrl(id)
                                                              : m_keyRequestAnswer.approvalUrl);
    answer.insert(6, keyRequestPath + QLatin1Char('/') + id);
    answer.insert(7, m_keyRequestAnswer.secret);
    if (m_keyRequestAnswer.includeRequestId) {
        answer.insert(8, id);
    }
    return Answer{200, gzip(QCborValue(answer).toCbor()), envelopeType};
}

void FakeHostingService::answerKeyPoll(Reply reply, const QString& id, const QByteArray& rawQuery) {
    // The time of every poll is logged, including polls for an unknown id or with a wrong secret.
    m_keyPollTimes.append(m_clock.elapsed());
    const auto found = std::find_if(m_keyRequests.begin(), m_keyRequests.end(),
                                    [&id](const auto& entry) { return entry.first == id; });
    // An unknown id and an expired request both get 404 "unknown".
    if (found == m_keyRequests.end() || found->second.expired) {
        sendAfter(m_keyPollDelayMs, std::move(reply), Answer{404, "unknown", "text/plain"});
        return;
    }
    // The secret as the client encoded it: one "secret" parameter whose decoded value is the issued secret.
    QByteArray secret;
    int secrets = 0;
    // Every "secret=" parameter counts, so two of them get a 401 even when both are correct; the
    // percent-decoded value is compared as UTF-8 text.
    for (const QByteArray& parameter : rawQuery.split('&')) {
        if (parameter.startsWith("secret=")) {
            secret = QByteArray::fromPercentEncoding(parameter.mid(7));
            ++secrets;
        }
    }
    if (secrets != 1 || QString::fromUtf8(secret) != found->second.secret) {
        sendAfter(m_keyPollDelayMs, std::move(reply), Answer{401, "invalid secret", "text/plain"});
        return;
    }
    // Queued statuses are used one per valid poll, first in first out: with [503, 500] queued, the
    // next two valid polls get those statuses before normal answers resume.
    if (!m_keyPollStatuses.isEmpty()) {
        const int status = m_keyPollStatuses.takeFirst();
        sendAfter(m_keyPollDelayMs, std::move(reply), Answer{status, {}, "text/plain"});
        return;
    }
    if (found->second.approvedKey) {
        sendAfter(m_keyPollDelayMs, std::move(reply),
                  Answer{200, found->second.approvedKey->toUtf8(), "text/plain; charset=utf-8"});
        return;
    }
    // A request that is neither approved nor expired holds the poll open until approveKeyRequest
    // or expireKeyRequest answers it.
    m_heldKeyPolls.push_back(HeldKeyPoll{id, std::move(reply)});
}

void FakeHostingService::sendAfter(int delayMs, Reply reply, const Answer& answer) {
    // A delay of zero or less sends the answer at once.
    if (delayMs <= 0) {
        send(std::move(reply), answer);
        return;
    }
    // The reply is parked in m_held, and the timer keeps an iterator to it, so that entry must
    // stay valid while other entries are added and removed. The timer belongs to the service, so
    // it cannot fire after the service is gone.
    m_held.push_back(std::move(reply));
    auto held = std::prev(m_held.end());
    QTimer::singleShot(delayMs, this, [this, held, answer]() {
        Reply delayed = std::move(*held);
        // Connection state is read before the entry is erased, and a connection that has already
        // closed gets no answer.
        const bool connected = delayed.socket && delayed.socket->state() == QAbstractSocket::ConnectedState;
        m_held.erase(held);
        if (connected) {
            send(std::move(delayed), answer);
        }
    });
}
