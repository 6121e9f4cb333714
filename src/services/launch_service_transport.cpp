// The protocol requests of a launch: the envelope POSTs under cancellation and time limit, and the
// operations built on them.

#include "protocol/envelope.h"
#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QElapsedTimer>
#include <algorithm>
#include <memory>

namespace LaunchServiceDetail {

namespace {

// The least time between two progress reports within one request: each report redraws the launch view.
constexpr qint64 progressIntervalMs = 100;

QStringList messages(const QCborMap& answer, qint64 key) {
    return Envelope::parseCborStringList(answer, key);
}

// Encoding and compressing run off the event loop: a bundle or a chunk of parts can be megabytes.
QCoro::Task<QByteArray> encodeInWorker(CborItem::Map fields, QString apiKey, std::optional<QString> teamId) {
    auto encoding = AsyncUtils::runInWorker([fields = std::move(fields), apiKey, teamId]() mutable {
        return Envelope::encodeRequest(std::move(fields), apiKey, teamId);
    });
    co_return co_await std::move(encoding);
}

// Reads one chunk's parts from disk (each checked against its hash again) and builds the request body.
QCoro::Task<QByteArray> prepareChunk(QList<std::pair<QString, BundleBuilder::PartSource>> chunk,
                                     QString domain, QString apiKey, std::optional<QString> teamId) {
    auto preparing = AsyncUtils::runInWorker([chunk = std::move(chunk), domain, apiKey, teamId]() {
        CborItem::Array contents;
        contents.reserve(static_cast<size_t>(chunk.size()));
        for (const auto& [hash, source] : chunk) {
            contents.emplace_back(BundleBuilder::readPart(hash, source));
        }
        CborItem::Map fields;
        fields.emplace_back(5, domain);
        fields.emplace_back(7, CborItem::array(std::move(contents)));
        return Envelope::encodeRequest(std::move(fields), apiKey, teamId);
    });
    co_return co_await std::move(preparing);
}

} // namespace

QNetworkRequest envelopeRequest(const QString& url) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Content-Type", Envelope::contentType);
    request.setRawHeader("Accept", Envelope::contentType);
    return request;
}

QCoro::Task<NetworkUtils::ReplyPtr> makeRequest(StatePtr state, QString launchKey,
                                                std::function<QNetworkReply*(QNetworkAccessManager&)> send) {
    if (isCancelled(*state, launchKey)) {
        throw Exception(QStringLiteral("Launch cancelled"));
    }
    ensureOpen(*state);
    NetworkUtils::ReplyPtr reply(send(state->httpClient));
    std::function<bool()> cancelled = [state, launchKey]() { return isCancelled(*state, launchKey); };
    auto waiting = NetworkUtils::waitForReply(reply.get(), state->limits.request, std::move(cancelled));
    const NetworkUtils::WaitOutcome outcome = co_await std::move(waiting);
    switch (outcome) {
    case NetworkUtils::WaitOutcome::cancelled:
        throw Exception(QStringLiteral("Launch cancelled"));
    case NetworkUtils::WaitOutcome::timedOut:
        throw TimeoutException(QStringLiteral("Request timed out after ") +
                               NetworkUtils::secondsText(state->limits.request) + QStringLiteral(" seconds"));
    case NetworkUtils::WaitOutcome::finished:
        break;
    }
    if (!NetworkUtils::httpStatus(reply.get())) {
        // Cancelled meanwhile: the watcher aborted the reply, and that is what failed it.
        if (isCancelled(*state, launchKey)) {
            throw Exception(QStringLiteral("Launch cancelled"));
        }
        throw Exception(reply->errorString());
    }
    co_return reply;
}

QCoro::Task<ApiAnswer> makeApiRequest(StatePtr state, QString launchKey, QString url, QByteArray body,
                                      ProgressCallback onUploadProgress) {
    std::function<QNetworkReply*(QNetworkAccessManager&)> send =
        [url, body = std::move(body), onUploadProgress](QNetworkAccessManager& client) {
            QNetworkReply* reply = client.post(envelopeRequest(url), body);
            if (onUploadProgress) {
                QObject::connect(reply, &QNetworkReply::uploadProgress, reply, onUploadProgress);
            }
            return reply;
        };
    auto sending = makeRequest(state, launchKey, std::move(send));
    NetworkUtils::ReplyPtr reply = co_await std::move(sending);
    const int status = *NetworkUtils::httpStatus(reply.get());
    if (status != 200) {
        throw Exception(QStringLiteral("Request failed: ") + QString::number(status));
    }
    co_return ApiAnswer{Envelope::decodeAnswer(reply->readAll()), status};
}

QCoro::Task<SuggestResponse> suggestBundle(StatePtr state, QString launchKey, QString url, QString apiKey,
                                           QString domain, QByteArray bundleHash,
                                           std::optional<QString> teamId) {
    CborItem::Map fields;
    fields.emplace_back(5, domain);
    fields.emplace_back(6, bundleHash);
    auto sending =
        makeApiRequest(state, launchKey, url, Envelope::encodeRequest(std::move(fields), apiKey, teamId));
    const ApiAnswer answer = co_await std::move(sending);
    SuggestResponse response;
    response.statusCode = answer.statusCode;
    response.bundlePresent = Envelope::readBool(answer.map, 5);
    response.missingParts = Envelope::parseCborHashList(answer.map);
    response.errors = messages(answer.map, 2);
    response.warnings = messages(answer.map, 3);
    response.infos = messages(answer.map, 4);
    co_return response;
}

QCoro::Task<UploadResponse> uploadBundle(StatePtr state, QString launchKey, QString url, QString apiKey,
                                         QString domain, QByteArray bundleBytes,
                                         std::optional<QString> teamId) {
    CborItem::Map fields;
    fields.emplace_back(5, domain);
    fields.emplace_back(6, std::move(bundleBytes));
    auto encoding = encodeInWorker(std::move(fields), apiKey, teamId);
    QByteArray body = co_await std::move(encoding);
    auto sending = makeApiRequest(state, launchKey, url, std::move(body));
    const ApiAnswer answer = co_await std::move(sending);
    UploadResponse response;
    response.success = Envelope::readBool(answer.map, 1);
    response.bundleHash = Envelope::parseCborBytes(answer.map);
    response.missingParts = Envelope::parseCborHashList(answer.map);
    response.errors = messages(answer.map, 2);
    response.warnings = messages(answer.map, 3);
    response.infos = messages(answer.map, 4);
    co_return response;
}

QCoro::Task<FinalizeResponse> finalizeLaunch(StatePtr state, QString launchKey, QString url, QString apiKey,
                                             QString domain, QByteArray bundleHash,
                                             std::optional<QString> teamId) {
    CborItem::Map fields;
    fields.emplace_back(5, domain);
    fields.emplace_back(6, bundleHash);
    auto sending =
        makeApiRequest(state, launchKey, url, Envelope::encodeRequest(std::move(fields), apiKey, teamId));
    const ApiAnswer answer = co_await std::move(sending);
    FinalizeResponse response;
    response.success = Envelope::readBool(answer.map, 1);
    response.errors = messages(answer.map, 2);
    response.warnings = messages(answer.map, 3);
    response.infos = messages(answer.map, 4);
    co_return response;
}

QCoro::Task<> uploadMissingParts(StatePtr state, QString launchKey, QString url, QString apiKey,
                                 QString domain, QStringList missingHashes, BundleBuilder::PartsTable parts,
                                 std::optional<QString> teamId, LogCallback log,
                                 ProgressCallback onProgress) {
    const QList<QStringList> chunks = LaunchService::planChunks(missingHashes, parts);
    const auto count = chunks.size();
    log(QStringLiteral("Uploading %1 parts in %2 chunk(s)").arg(missingHashes.size()).arg(count));

    // Progress counts the parts' bytes: a chunk's share moves with the bytes of its request body sent, and
    // is whole once the service answered it. Within a chunk it is told at most every few frames.
    const auto bytesOf = [&parts](const QStringList& hashes) {
        qint64 bytes = 0;
        for (const QString& hash : hashes) {
            bytes += parts.value(hash).size;
        }
        return bytes;
    };
    qint64 total = 0;
    for (const QStringList& chunk : chunks) {
        total += bytesOf(chunk);
    }
    qint64 answered = 0;
    auto lastTold = std::make_shared<QElapsedTimer>();
    const auto tell = [&onProgress, &total, lastTold](qint64 done) {
        if (onProgress) {
            lastTold->start();
            onProgress(done, total);
        }
    };
    tell(0);

    const auto sources = [&parts](const QStringList& hashes) {
        QList<std::pair<QString, BundleBuilder::PartSource>> chunk;
        for (const QString& hash : hashes) {
            chunk.append({hash, parts.value(hash)});
        }
        return chunk;
    };
    // One request at a time, but the next chunk is read and encoded while the current one travels.
    std::optional<QCoro::Task<QByteArray>> next;
    if (count > 0) {
        next.emplace(prepareChunk(sources(chunks[0]), domain, apiKey, teamId));
    }
    for (qsizetype k = 0; k < count; ++k) {
        if (isCancelled(*state, launchKey)) {
            throw Exception(QStringLiteral("Upload cancelled"));
        }
        log(QStringLiteral("Uploading chunk %1/%2 (%3 parts)").arg(k + 1).arg(count).arg(chunks[k].size()));
        QByteArray body = co_await std::move(*next);
        next.reset();
        if (k + 1 < count) {
            next.emplace(prepareChunk(sources(chunks[k + 1]), domain, apiKey, teamId));
        }
        const qint64 chunkBytes = bytesOf(chunks[k]);
        ProgressCallback chunkProgress;
        if (onProgress) {
            chunkProgress = [onProgress, total, answered, chunkBytes, lastTold](qint64 sent,
                                                                                qint64 bodyBytes) {
                if (bodyBytes <= 0 || lastTold->elapsed() < progressIntervalMs) {
                    return;
                }
                const double share =
                    static_cast<double>(std::min(sent, bodyBytes)) / static_cast<double>(bodyBytes);
                lastTold->start();
                onProgress(answered + static_cast<qint64>(share * static_cast<double>(chunkBytes)), total);
            };
        }
        auto sending = makeApiRequest(state, launchKey, url, std::move(body), std::move(chunkProgress));
        const ApiAnswer answer = co_await std::move(sending);
        answered += chunkBytes;
        tell(answered);
        logResponseMessages(log, messages(answer.map, 2), messages(answer.map, 3), messages(answer.map, 4));
    }
    log(QStringLiteral("✅ All missing parts uploaded"));
}

} // namespace LaunchServiceDetail

QList<QStringList> LaunchService::planChunks(const QStringList& missingHashes,
                                             const BundleBuilder::PartsTable& parts) {
    QList<std::pair<QString, qint64>> sized;
    sized.reserve(missingHashes.size());
    for (const QString& hash : missingHashes) {
        const auto it = parts.constFind(hash);
        if (it == parts.constEnd()) {
            throw Exception(QStringLiteral("Missing content for hash: ") + hash +
                            QStringLiteral(". This indicates a bug in bundle creation."));
        }
        sized.append({hash, it->size});
    }
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    QList<QStringList> chunks;
    QStringList current;
    qint64 total = 0;
    for (const auto& [hash, size] : sized) {
        if (total + size > chunkLimit && !current.isEmpty()) {
            chunks.append(current);
            current.clear();
            total = 0;
        }
        current.append(hash);
        total += size;
    }
    if (!current.isEmpty()) {
        chunks.append(current);
    }
    return chunks;
}
