// The protocol requests of a launch: the envelope POSTs under cancellation and time limit, and the
// operations built on them.

#include "net/http_post.h"
#include "net/streamed_body.h"
#include "protocol/envelope.h"
#include "protocol/parts_request.h"
#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QBuffer>
#include <QDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <deque>
#include <qcoro/qcorofuture.h>

namespace LaunchServiceDetail {

namespace {

QStringList messages(const QCborMap& answer, qint64 key) {
    return Envelope::parseCborStringList(answer, key);
}

// The errors, warnings and informations that every answer may carry.
template <typename R> void readMessages(const QCborMap& answer, R& response) {
    response.errors = messages(answer, 2);
    response.warnings = messages(answer, 3);
    response.infos = messages(answer, 4);
}

SuggestResponse readSuggestion(const QCborMap& answer) {
    SuggestResponse response;
    response.bundlePresent = Envelope::readBool(answer, 5);
    response.missingParts = Envelope::parseCborHashList(answer);
    readMessages(answer, response);
    return response;
}

UploadResponse readUpload(const QCborMap& answer) {
    UploadResponse response;
    response.success = Envelope::readBool(answer, 1);
    response.bundleHash = Envelope::parseCborBytes(answer);
    response.missingParts = Envelope::parseCborHashList(answer);
    readMessages(answer, response);
    return response;
}

FinalizeResponse readFinalization(const QCborMap& answer) {
    FinalizeResponse response;
    response.success = Envelope::readBool(answer, 1);
    readMessages(answer, response);
    return response;
}

// Decompressing, decoding and reading the fields of an answer run off the event loop: an answer may be
// tens of MiB (a long list of missing parts) and must not freeze the window.
template <typename R>
QCoro::Task<R> readAnswer(StatePtr state, QString launchKey, QString url, RequestBody body,
                          std::function<R(const QCborMap&)> read,
                          NetworkUtils::ReadOptions::ProgressFunction onUpload = {}) {
    auto sending = makeApiRequest(state, launchKey, url, std::move(body), std::move(onUpload));
    const ApiAnswer answer = co_await std::move(sending);
    auto reading =
        AsyncUtils::runInWorker([map = answer.map, read = std::move(read)]() { return read(map); });
    co_return co_await std::move(reading);
}

// Chunks read and compressed ahead of the one being sent.
constexpr int chunksPreparedAhead = 2;

// Bodies up to this size stay in memory; larger ones go to an anonymous file as they are compressed. A whole
// chunk fits (10 MiB of content, its envelope, and what deflate adds to bytes it cannot shrink), so that only
// a single part larger than a chunk goes through the disk: writing every chunk to a file and reading it back
// cost the launch a tenth of its CPU beside the compression. At most the chunks prepared ahead and the one
// being sent are held at once.
constexpr qsizetype inMemoryBodyBytes = 12 * 1024 * 1024;
static_assert(inMemoryBodyBytes > LaunchService::chunkLimit + LaunchService::chunkLimit / 100);

// The writers of bodies (a chunk prepared ahead, a streamed one) spend most of their time blocked, on the
// compression pool, on the chunk prepared before them or on the network, so they get threads of their own
// rather than holding the few shared workers, which decode the answers: an answer waiting behind a writer
// would hold up the next request.
QThreadPool& writersPool() {
    static QThreadPool* pool = []() {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(64);
        return created;
    }();
    return *pool;
}

// A chunk's body as its writer left it: the body, or what stopped it.
struct PreparedBody {
    RequestBody body;
    std::exception_ptr error;
};

// Starts compressing one chunk's envelope, once `after` (the chunk before it, if any) is done, so that the
// chunk due next always has the cores. Each part is read from disk in pieces and checked against its hash
// again; the body goes into memory or, past inMemoryBodyBytes, into a file that nothing outlives: it is gone
// with the last holder (sent or not, a launch that fails leaves none behind) and with the process however
// it ends.
QFuture<PreparedBody> startPreparing(QList<PartsRequest::Part> chunk, QString domain, QString apiKey,
                                     std::optional<QString> teamId, std::optional<QFuture<void>> after) {
    return QtConcurrent::run(
        &writersPool(), [chunk = std::move(chunk), domain, apiKey, teamId, after]() mutable {
            if (after) {
                after->waitForFinished();
            }
            PreparedBody prepared;
            RequestBody& body = prepared.body;
            try {
                // A body too large for memory goes to its file from the first byte, rather than after it grew
                // there.
                const qint64 encoded = PartsRequest::encodedSize(domain, chunk, apiKey, teamId);
                if (encoded > inMemoryBodyBytes) {
                    body.file = std::make_shared<AnonymousFile>(QDir::tempPath());
                } else {
                    // Room for what deflate adds at worst (5 bytes per 16 KiB stored block, the blocks' seams
                    // and the gzip frame), so the body is never copied as it grows.
                    body.bytes.reserve(qsizetype(std::min<qint64>(encoded + encoded / 1024 + 4096,
                                                                  inMemoryBodyBytes)));
                }
                PartsRequest::write(domain, chunk, apiKey, teamId, [&body](const char* data, qsizetype size) {
                    if (!body.file && body.bytes.size() + size > inMemoryBodyBytes) {
                        body.file = std::make_shared<AnonymousFile>(QDir::tempPath());
                        body.file->write(body.bytes.constData(), body.bytes.size());
                        body.bytes = QByteArray();
                    }
                    if (body.file) {
                        body.file->write(data, size);
                    } else {
                        body.bytes.append(data, size);
                    }
                });
            } catch (...) {
                prepared.error = std::current_exception();
            }
            return prepared;
        });
}

// The body once it is ready; rethrows what stopped its writer.
QCoro::Task<RequestBody> preparedBody(QFuture<PreparedBody> preparing) {
    PreparedBody prepared = co_await preparing;
    if (prepared.error) {
        std::rethrow_exception(prepared.error);
    }
    co_return std::move(prepared.body);
}

// The part of `bytes` that `sent` of `bodyTotal` body bytes stand for.
qint64 share(qint64 bytes, qint64 sent, qint64 bodyTotal) {
    if (bodyTotal <= 0 || sent >= bodyTotal) {
        return bytes;
    }
    return static_cast<qint64>(static_cast<long double>(bytes) * static_cast<long double>(sent) /
                               static_cast<long double>(bodyTotal));
}

// The body as a device to send from: the bytes in memory, or the body file read as it is sent.
std::shared_ptr<QIODevice> openBody(const RequestBody& body) {
    if (body.file) {
        return body.file->readDevice();
    }
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(body.bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

} // namespace

QCoro::Task<HttpPost::Response> fetchDocument(StatePtr state, HttpRequest::Request request,
                                              std::chrono::milliseconds idleLimit, QString what,
                                              QString statusFailure) {
    NetworkUtils::ReadOptions options;
    options.idleLimit = idleLimit;
    options.answerLimit = idleLimit;
    options.minAnswerRate = state->limits.minAnswerRate;
    options.maxBodyBytes = state->limits.documentBytes;
    auto fetching = HttpRequest::fetch(std::move(request), std::move(options), &state->requests);
    HttpPost::Response response = co_await std::move(fetching);
    switch (response.outcome) {
    case NetworkUtils::WaitOutcome::timedOut:
        throw TimeoutException(what + QStringLiteral(" request timed out after ") +
                               NetworkUtils::secondsText(response.limit) + QStringLiteral(" seconds"));
    case NetworkUtils::WaitOutcome::tooLarge:
        throw Exception(NetworkUtils::answerTooLargeMessage(state->limits.documentBytes));
    case NetworkUtils::WaitOutcome::cancelled:
    case NetworkUtils::WaitOutcome::finished:
        break;
    }
    if (response.status && *response.status != 200) {
        throw Exception(statusFailure + QString::number(*response.status));
    }
    if (!response.error.isEmpty()) {
        // No whole answer: the network failed, or the service was disposed of meanwhile (which aborted it).
        throw Exception(state->closed ? QStringLiteral("The launch service was disposed") : response.error);
    }
    co_return response;
}

const HttpPost::Headers& envelopeHeaders() {
    static const HttpPost::Headers headers = {{"Content-Type", Envelope::contentType},
                                              {"Accept", Envelope::contentType}};
    return headers;
}

namespace {

// The limits and the cancellation of one envelope POST of the launch.
NetworkUtils::ReadOptions envelopeOptions(const StatePtr& state, const QString& launchKey,
                                          NetworkUtils::ReadOptions::ProgressFunction onUpload) {
    NetworkUtils::ReadOptions options;
    options.idleLimit = state->limits.request;
    options.answerLimit = state->limits.answer;
    options.minAnswerRate = state->limits.minAnswerRate;
    options.maxBodyBytes = state->limits.answerBytes;
    options.isCancelled = [state, launchKey]() { return isCancelled(*state, launchKey); };
    options.onUploadProgress = std::move(onUpload);
    return options;
}

// Turns what an envelope POST ended with into its answer map (decoded off the event loop), or the error.
QCoro::Task<ApiAnswer> readApiResponse(StatePtr state, QString launchKey, HttpPost::Response response) {
    switch (response.outcome) {
    case NetworkUtils::WaitOutcome::cancelled:
        throw Exception(QStringLiteral("Launch cancelled"));
    case NetworkUtils::WaitOutcome::timedOut:
        throw TimeoutException(QStringLiteral("Request timed out after ") +
                               NetworkUtils::secondsText(response.limit) + QStringLiteral(" seconds"));
    case NetworkUtils::WaitOutcome::tooLarge:
        throw Exception(NetworkUtils::answerTooLargeMessage(state->limits.answerBytes));
    case NetworkUtils::WaitOutcome::finished:
        break;
    }
    if (response.status && *response.status != 200) {
        throw Exception(QStringLiteral("Request failed: ") + QString::number(*response.status));
    }
    if (!response.error.isEmpty()) {
        // No complete answer: the network failed, or the launch was disposed of meanwhile (which aborted it).
        if (isCancelled(*state, launchKey)) {
            throw Exception(QStringLiteral("Launch cancelled"));
        }
        throw Exception(response.error);
    }
    auto decoding =
        AsyncUtils::runInWorker([answer = std::move(response.body), limit = state->limits.answerBytes]() {
            return Envelope::decodeAnswer(answer, limit);
        });
    QCborMap map = co_await std::move(decoding);
    co_return ApiAnswer{std::move(map), 200};
}

} // namespace

QCoro::Task<ApiAnswer> makeApiRequest(StatePtr state, QString launchKey, QString url, RequestBody body,
                                      NetworkUtils::ReadOptions::ProgressFunction onUpload) {
    if (isCancelled(*state, launchKey)) {
        throw Exception(QStringLiteral("Launch cancelled"));
    }
    ensureOpen(*state);
    // Keeps the body file, if any, until the request ends.
    const RequestBody sending = std::move(body);
    auto posting = HttpPost::send(QUrl(url), envelopeHeaders(), openBody(sending),
                                  envelopeOptions(state, launchKey, std::move(onUpload)), &state->requests);
    HttpPost::Response response = co_await std::move(posting);
    auto reading = readApiResponse(state, launchKey, std::move(response));
    co_return co_await std::move(reading);
}

namespace {

// Whether a streamed body gets one more try with a length: the service refused it with any status from 400
// (a length required, the expectation failed, or a stack that reads Content-Length only and took the chunked
// body for none: 400, 413, 422, 500), or closed the connection without a status before the body was whole.
// A refusal of the request itself comes back the same way with a length, and is reported then.
bool streamingRefused(const HttpPost::Response& response) {
    if (response.outcome != NetworkUtils::WaitOutcome::finished) {
        return false;
    }
    if (response.status) {
        return *response.status >= 400;
    }
    return !response.error.isEmpty() && response.bodyIncomplete;
}

// Where a choice of framing is remembered: the service's origin.
QString originOf(const QString& url) {
    return QUrl(url)
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

// Sends one chunk's envelope while it is compressed, so its first bytes leave at once. A service that
// refuses a body of unknown length gets the chunk the usual way: compressed first, then sent with its length.
QCoro::Task<ApiAnswer> streamChunk(StatePtr state, QString launchKey, QString url,
                                   QList<PartsRequest::Part> chunk, QString domain, QString apiKey,
                                   std::optional<QString> teamId,
                                   NetworkUtils::ReadOptions::ProgressFunction onUpload, LogCallback log) {
    if (isCancelled(*state, launchKey)) {
        throw Exception(QStringLiteral("Launch cancelled"));
    }
    ensureOpen(*state);
    auto body = std::make_shared<StreamedBody>();
    const qint64 inputTotal = PartsRequest::encodedSize(domain, chunk, apiKey, teamId);
    // The writer ends when the body is complete, when it fails (the error reaches the request, and the
    // exception this task), or when the request gives the body up.
    QFuture<std::exception_ptr> writing =
        QtConcurrent::run(&writersPool(), [body, chunk, domain, apiKey, teamId]() -> std::exception_ptr {
            try {
                PartsRequest::write(
                    domain, chunk, apiKey, teamId,
                    [&body](const char* data, qsizetype size) { body->write(data, size); },
                    [&body](qint64 input) { body->markInput(input); });
                body->finish();
            } catch (const StreamedBody::Abandoned&) {
                return nullptr;
            } catch (const VornError& error) {
                body->fail(error.displayText());
                return std::current_exception();
            } catch (const std::exception& error) {
                body->fail(QString::fromUtf8(error.what()));
                return std::current_exception();
            }
            return nullptr;
        });
    auto posting = HttpPost::sendStreamed(QUrl(url), envelopeHeaders(), body, inputTotal,
                                          envelopeOptions(state, launchKey, onUpload), &state->requests,
                                          state->limits.continueWait);
    HttpPost::Response response = co_await std::move(posting);
    // Rethrows what stopped the writer (a part that changed, a file that went), which the error of the
    // request only names.
    if (const std::exception_ptr failed = co_await writing) {
        std::rethrow_exception(failed);
    }
    if (streamingRefused(response) && !isCancelled(*state, launchKey) && !state->closed) {
        log(response.status
                ? QStringLiteral("The service takes no streamed body (HTTP %1); compressing the chunk first")
                      .arg(*response.status)
                : QStringLiteral("The service closed the connection during a streamed body; compressing the "
                                 "chunk first"));
        state->lengthOnlyOrigins.insert(originOf(url));
        auto preparing = preparedBody(startPreparing(std::move(chunk), domain, apiKey, teamId, std::nullopt));
        RequestBody prepared = co_await std::move(preparing);
        auto sending = makeApiRequest(state, launchKey, url, std::move(prepared), std::move(onUpload));
        co_return co_await std::move(sending);
    }
    auto reading = readApiResponse(state, launchKey, std::move(response));
    co_return co_await std::move(reading);
}

} // namespace

namespace {

// The body of the requests that name a bundle by its hash: {5: domain, 6: hash, 1: API key, 2: team}.
RequestBody bundleHashBody(const QString& domain, const QByteArray& bundleHash, const QString& apiKey,
                           const std::optional<QString>& teamId) {
    CborItem::Map fields;
    fields.emplace_back(5, domain);
    fields.emplace_back(6, bundleHash);
    return RequestBody{Envelope::encodeRequest(std::move(fields), apiKey, teamId), {}};
}

} // namespace

QCoro::Task<SuggestResponse> suggestBundle(StatePtr state, QString launchKey, QString url, QString apiKey,
                                           QString domain, QByteArray bundleHash,
                                           std::optional<QString> teamId) {
    RequestBody body = bundleHashBody(domain, bundleHash, apiKey, teamId);
    auto asking = readAnswer<SuggestResponse>(state, launchKey, url, std::move(body), &readSuggestion);
    co_return co_await std::move(asking);
}

QCoro::Task<UploadResponse> uploadBundle(StatePtr state, QString launchKey, QString url, QString apiKey,
                                         QString domain, QByteArray bundleBytes,
                                         std::optional<QString> teamId, ProgressCallback onProgress) {
    const qint64 total = bundleBytes.size();
    CborItem::Map fields;
    fields.emplace_back(5, domain);
    fields.emplace_back(6, std::move(bundleBytes));
    // Encoding and compressing run off the event loop: a bundle of a large site is megabytes.
    auto encoding = AsyncUtils::runInWorker([fields = std::move(fields), apiKey, teamId]() mutable {
        return Envelope::encodeRequest(std::move(fields), apiKey, teamId);
    });
    // Awaited on its own line: GCC 12 destroys temporaries of a co_await inside an initializer list twice.
    QByteArray encoded = co_await std::move(encoding);
    RequestBody body{std::move(encoded), {}};
    // Progress in bytes of the bundle: the share of the compressed body sent so far.
    NetworkUtils::ReadOptions::ProgressFunction onUpload;
    if (onProgress) {
        onUpload = [onProgress, total](qint64 sent, qint64 bodyTotal) {
            onProgress(share(total, sent, bodyTotal), total);
        };
    }
    auto uploading =
        readAnswer<UploadResponse>(state, launchKey, url, std::move(body), &readUpload, std::move(onUpload));
    co_return co_await std::move(uploading);
}

QCoro::Task<FinalizeResponse> finalizeLaunch(StatePtr state, QString launchKey, QString url, QString apiKey,
                                             QString domain, QByteArray bundleHash,
                                             std::optional<QString> teamId) {
    RequestBody body = bundleHashBody(domain, bundleHash, apiKey, teamId);
    auto finalizing = readAnswer<FinalizeResponse>(state, launchKey, url, std::move(body), &readFinalization);
    co_return co_await std::move(finalizing);
}

QCoro::Task<> uploadMissingParts(StatePtr state, QString launchKey, QString url, QString apiKey,
                                 QString domain, QStringList missingHashes, BundleBuilder::PartsTable parts,
                                 std::optional<QString> teamId, LogCallback log,
                                 ProgressCallback onProgress) {
    const QList<QStringList> chunks = LaunchService::planChunks(missingHashes, parts);
    const auto count = chunks.size();
    log(QStringLiteral("Uploading %1 parts in %2 chunk(s)").arg(missingHashes.size()).arg(count));

    QList<QList<PartsRequest::Part>> sources;
    QList<qint64> chunkBytes;
    qint64 total = 0;
    for (const QStringList& hashes : chunks) {
        QList<PartsRequest::Part> chunk;
        qint64 bytes = 0;
        for (const QString& hash : hashes) {
            const BundleBuilder::PartSource source = parts.value(hash);
            chunk.append({hash, source});
            bytes += source.size;
        }
        sources.append(chunk);
        chunkBytes.append(bytes);
        total += bytes;
    }
    // One request at a time, but the chunks after it are read and compressed while it travels, one after the
    // other and up to two ahead: the cores go on from one chunk to the next without waiting for an answer,
    // and the chunk due next is ready as soon as it would be alone. A chunk past the streaming threshold is
    // compressed while it is sent instead, so it is never prepared ahead, nor are the chunks behind it until
    // it goes.
    const qint64 streamedChunkBytes = state->limits.streamedChunkBytes;
    const QString origin = originOf(url);
    // Asked again for each chunk: a service that refused a streamed body gets the rest with a length.
    const auto streamed = [&](qsizetype k) {
        return chunkBytes[k] > streamedChunkBytes && !state->lengthOnlyOrigins.contains(origin);
    };
    std::deque<QFuture<PreparedBody>> prepared; // chunks [k, nextToPrepare) while chunk k is due
    std::optional<QFuture<void>> lastPrepared;
    qsizetype nextToPrepare = 0;
    const auto prepareAhead = [&]() {
        while (nextToPrepare < count && !streamed(nextToPrepare) &&
               prepared.size() < std::size_t(chunksPreparedAhead)) {
            prepared.push_back(startPreparing(sources[nextToPrepare], domain, apiKey, teamId, lastPrepared));
            lastPrepared = QFuture<void>(prepared.back());
            ++nextToPrepare;
        }
    };
    prepareAhead();
    qint64 sentBefore = 0; // content bytes of the chunks already accepted
    if (onProgress) {
        onProgress(0, total); // the bar shows from the start of the step
    }
    for (qsizetype k = 0; k < count; ++k) {
        if (isCancelled(*state, launchKey)) {
            throw Exception(QStringLiteral("Upload cancelled"));
        }
        log(QStringLiteral("Uploading chunk %1/%2 (%3 parts)").arg(k + 1).arg(count).arg(chunks[k].size()));
        // Progress in content bytes: this chunk's share of its body sent so far (of the compressed body, or
        // for a streamed one of the envelope whose compressed form has left).
        NetworkUtils::ReadOptions::ProgressFunction onUpload;
        if (onProgress) {
            onUpload = [onProgress, sentBefore, bytes = chunkBytes[k], total](qint64 sent, qint64 bodyTotal) {
                onProgress(sentBefore + share(bytes, sent, bodyTotal), total);
            };
        }
        std::optional<QCoro::Task<ApiAnswer>> sending;
        if (streamed(k)) {
            nextToPrepare = k + 1;
            prepareAhead();
            sending.emplace(streamChunk(state, launchKey, url, sources[k], domain, apiKey, teamId,
                                        std::move(onUpload), log));
        } else {
            prepareAhead(); // due now: it was left for streaming before the service refused that
            auto preparing = preparedBody(std::move(prepared.front()));
            prepared.pop_front();
            RequestBody body = co_await std::move(preparing);
            prepareAhead();
            sending.emplace(makeApiRequest(state, launchKey, url, std::move(body), std::move(onUpload)));
        }
        const ApiAnswer answer = co_await std::move(*sending);
        sentBefore += chunkBytes[k];
        if (onProgress) {
            onProgress(sentBefore, total);
        }
        const LinesCallback logLines = [&log](const QStringList& lines) {
            for (const QString& line : lines) {
                log(line);
            }
        };
        logResponseMessages(logLines, messages(answer.map, 2), messages(answer.map, 3),
                            messages(answer.map, 4));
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
