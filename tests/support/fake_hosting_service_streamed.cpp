// The fake hosting service's intake of bodies of unknown length: requests with the chunked coding are taken
// from the HTTP server at their head and read here as they arrive, so that a body of gigabytes costs the
// service a few buffers and one pass over its bytes (the server would hold it whole, and copy it as it grew).

#include "support/chunked_body_decoder.h"
#include "support/fake_hosting_service.h"
#include "support/streamed_parts_reader.h"

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

namespace {

// What one read from a taken-over connection takes at most.
constexpr qsizetype readPiece = 256 * 1024;

} // namespace

// A request taken from the server at its head, while its chunked body arrives. A child of its connection:
// when the client goes before the body ended, the request goes with it, unrecorded, as a body the server
// never saw whole.
struct FakeHostingService::TakenOver : QObject {
    TakenOver(QTcpSocket* connection, Request head, qsizetype keepLimit)
        : QObject(connection)
        , record(std::move(head))
        , socket(connection)
        , framing([this](const char* data, qsizetype size) { take(data, size); })
        , limit(keepLimit) {}

    // Reads what arrived; true once the body ended or its framing broke.
    bool readAvailable() {
        while (!framing.ended() && framing.problem().isEmpty()) {
            const qint64 got = socket->read(buffer.data(), buffer.size());
            if (got <= 0) {
                return false;
            }
            framing.feed(buffer.constData(), static_cast<qsizetype>(got));
        }
        return true;
    }

    void take(const char* data, qsizetype size) {
        if (parts) {
            parts->feed(data, size);
        }
        if (!keep || dropped) {
            return;
        }
        if (body.size() + size > limit) {
            dropped = true;
            body = QByteArray();
            return;
        }
        body.append(data, size);
    }

    Request record;
    QPointer<QTcpSocket> socket;
    ChunkedBodyDecoder framing;
    // An upload of parts is read as it comes, its parts written to files under `incoming`.
    std::unique_ptr<QTemporaryDir> incoming;
    std::unique_ptr<StreamedPartsReader> parts;
    // The body itself, while it is kept (for the record, or as the whole body of any other request) and no
    // larger than `limit`.
    bool keep = true;
    qsizetype limit;
    bool dropped = false;
    QByteArray body;
    QByteArray buffer = QByteArray(readPiece, Qt::Uninitialized);
};

// Reads the head of a connection's first request before the server does (its handler is the socket's
// first), to answer it there as a service does before any body: "100 Continue" to a request that expects it,
// or 411 to a chunked one when chunked bodies are refused; a chunked body it takes over. Streamed bodies
// always open a new connection, so the first head is the one that matters.
void FakeHostingService::watchFirstHead(QTcpSocket* socket) {
    auto head = std::make_shared<QByteArray>();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(socket, &QTcpSocket::readyRead, this, [this, socket, head, connection]() {
        // What the server has not read yet is all that arrived since the last time.
        const QByteArray arrived = socket->peek(socket->bytesAvailable());
        head->append(arrived);
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0 && head->size() < 64 * 1024) {
            return;
        }
        disconnect(*connection);
        if (end < 0) {
            return; // no head a client sends: the server refuses it
        }
        const QList<QByteArray> lines = head->left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request record;
        record.method = requestLine.value(0);
        record.path = QString::fromLatin1(requestLine.value(1)).section(QLatin1Char('?'), 0, 0);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                record.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
        }
        const bool expectsContinue = record.header("Expect").toLower() == "100-continue";
        const bool chunked = !record.header("Transfer-Encoding").isEmpty();
        if (chunked && expectsContinue && m_lengthOnly) {
            const LengthOnly answer = *m_lengthOnly;
            m_requests.append(std::move(record));
            Q_EMIT requestReceived(m_requests.last().path);
            const auto refuse = [socket, answer]() {
                if (answer.status != 0) {
                    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                                  " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                }
                socket->disconnectFromHost();
            };
            if (!answer.afterBodyStarts) {
                refuse();
                return;
            }
            // The server's own reading stops here: what follows the head is the body this stack misreads.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            if (socket->isTransactionStarted()) {
                socket->commitTransaction();
            }
            socket->readAll();
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            connect(socket, &QTcpSocket::readyRead, socket, [socket, refuse]() {
                if (socket->state() == QAbstractSocket::ConnectedState && !socket->readAll().isEmpty()) {
                    disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
                    refuse();
                }
            });
            return;
        }
        if (chunked && expectsContinue && m_refuseChunked) {
            const QString path = record.path;
            m_requests.append(std::move(record));
            Q_EMIT requestReceived(path);
            socket->write("HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        // Before any answer: a body that came without waiting is answered as soon as it is read.
        if (expectsContinue) {
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (chunked) {
            // The server read (in a transaction it keeps open) what came before this; the rest of the head
            // is still to be read.
            takeOver(socket, std::move(record), end + 4 - (head->size() - arrived.size()));
        }
    });
}

void FakeHostingService::takeOver(QTcpSocket* socket, Request record, qsizetype unreadHead) {
    // The server's handler is connected with the server as its context; its own connections to the socket
    // (deleting it once disconnected) stay.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (socket->isTransactionStarted()) {
        socket->commitTransaction();
    }
    socket->read(unreadHead);

    const bool uploadOfParts =
        record.method == "POST" && record.path == QLatin1String("/api/0/missing") && !m_refuseChunked;
    auto* request = new TakenOver(socket, std::move(record), m_streamedBodySize);
    if (uploadOfParts) {
        request->incoming =
            std::make_unique<QTemporaryDir>(m_storage.filePath(QStringLiteral("incoming-XXXXXX")));
        request->parts = std::make_unique<StreamedPartsReader>(request->incoming->path());
        request->keep = m_recordBodies;
    } else {
        // A body refused for its coding is read through and let go.
        request->keep = !m_refuseChunked;
    }
    const auto read = [this, request]() {
        if (request->readAvailable()) {
            disconnect(request->socket, &QTcpSocket::readyRead, request, nullptr);
            endTakenOver(*request);
        }
    };
    connect(socket, &QTcpSocket::readyRead, request, read);
    read();
}

void FakeHostingService::endTakenOver(TakenOver& request) {
    Request record = std::move(request.record);
    Answer answer;
    if (const QString broken = request.framing.problem(); !broken.isEmpty()) {
        answer = refusal(record, QStringLiteral("body: broken chunked framing: ") + broken);
    } else if (request.parts) {
        if (!request.dropped) {
            record.body = std::move(request.body);
        }
        answer = acceptStreamedParts(record, request.parts->finish(), request.parts->parts());
    } else if (request.dropped) {
        answer = refusal(record, QStringLiteral("a chunked body of more than %1 bytes").arg(request.limit));
    } else {
        record.body = std::move(request.body);
        answer = answerRequest(record);
    }
    if (!m_recordBodies) {
        record.body.clear();
        record.envelope = {};
    }
    request.parts.reset();
    request.incoming.reset();
    conclude(std::move(record), Reply{std::nullopt, request.socket}, std::move(answer));
}

FakeHostingService::Answer FakeHostingService::uploadMissingStreamed(const QByteArray& body,
                                                                     Request& record) {
    StreamedParts streamed;
    QTemporaryDir incoming(m_storage.filePath(QStringLiteral("incoming-XXXXXX")));
    const QString problem = readStreamedParts(body, incoming.path(), &streamed);
    return acceptStreamedParts(record, problem, streamed);
}

FakeHostingService::Answer FakeHostingService::acceptStreamedParts(Request& record, const QString& problem,
                                                                   const StreamedParts& streamed) {
    if (const QString headers = envelopeHeaderProblem(record); !headers.isEmpty()) {
        return refusal(record, headers);
    }
    if (!problem.isEmpty()) {
        return refusal(record, QStringLiteral("body: ") + problem);
    }
    // The envelope for the record, decoded whole by the other reader: where the two disagree, that is a
    // violation too.
    if (m_recordBodies && !record.body.isEmpty()) {
        if (const std::optional<QCborMap> decoded = envelopeOf(record)) {
            record.envelope = *decoded;
        } else {
            return refusal(record, record.violation);
        }
    }
    // The fields as the whole reader would see them, the parts standing in as empty byte strings: the same
    // checks then hold for both.
    record.keyOrder = streamed.keyOrder;
    QCborMap envelope;
    for (const qint64 key : streamed.keyOrder) {
        if (key == 7) {
            QCborArray placeholders;
            for (qsizetype i = 0; i < streamed.received.size(); ++i) {
                placeholders.append(QByteArray());
            }
            envelope.insert(key, placeholders);
        } else {
            envelope.insert(key, streamed.texts.value(key));
        }
    }
    const QString path = QStringLiteral("/api/0/missing");
    if (std::optional<Answer> refused = checkFields(path, record, envelope)) {
        return *refused;
    }
    QStringList hashes;
    for (const auto& [hash, file] : streamed.received) {
        hashes.append(hash);
    }
    const QDir store(m_storage.filePath(QStringLiteral("parts")));
    return answerParts(envelope.value(1).toString(), envelope, hashes, [&](qsizetype index) {
        const auto& [hash, file] = streamed.received.at(index);
        QFile::rename(file, store.filePath(hash));
    });
}
