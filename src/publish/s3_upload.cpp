/*
 * Runs S3Upload::run as a fixed number of lanes, coroutines that share one State and each take the
 * next file from `files` until the list is done or some lane has failed. Each file is either read
 * whole on a worker and sent with one putObject, or sent as a multipart upload whose parts are
 * read one after another and fed to a shared BLAKE3 hasher before the upload is completed. Lanes
 * put their bytes in flight and the bytes of ended bodies into State, whose report() turns them
 * into progress. The first failure is kept in State and rethrown by run once every lane has
 * returned.
 */
#include "publish/s3_upload.h"

#include "publish/object_headers.h"
#include "publish/s3_client.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <blake3.h>
#include <vector>

namespace S3Upload {

namespace {

// One body ready to send, and its SHA-256 (lower-case hex) for the signature.
struct Body {
    QByteArray bytes;
    QByteArray sha256;
};

// Shared by every lane of one run; `next` is the index of the first file no lane has taken yet.
struct State {
    std::shared_ptr<S3Client> client;
    FileTable files;
    BundleBuilder::PartsTable parts;
    Settings settings;
    Progress progress;
    Uploaded uploaded;
    qsizetype next = 0;
    qint64 total = 0;
    qint64 doneBytes = 0;        // of uploads that ended
    QHash<int, qint64> underWay; // lane -> bytes of its current body sent
    std::exception_ptr failure;

    // Progress is the bytes of ended bodies plus each lane's body under way, capped at total: with
    // 10 MiB ended and lanes at 3 and 2 MiB of a 40 MiB launch, it reports (15 MiB, 40 MiB).
    void report() {
        qint64 done = doneBytes;
        for (const qint64 bytes : std::as_const(underWay)) {
            done += bytes;
        }
        if (progress) {
            progress(std::min(done, total), total);
        }
    }
};

HttpPost::Headers objectHeaders(const QString& path) {
    return {{"Content-Type", ObjectHeaders::contentType(path)},
            {"Cache-Control", ObjectHeaders::cacheControl(path)}};
}

QString changedText(const QString& filePath) {
    return QStringLiteral("File changed since the bundle was made: %1")
        .arg(QDir::toNativeSeparators(filePath));
}

// A whole file, read and checked on a worker thread.
Body readWhole(const QString& hash, const BundleBuilder::PartSource& source) {
    Body body;
    body.bytes.reserve(qsizetype(source.size));
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Each chunk feeds both the body and the SHA-256, so the file is read from disk once for the
    // content and the signature.
    BundleBuilder::streamPart(hash, source, [&](const char* data, qsizetype size) {
        body.bytes.append(data, size);
        sha.addData(QByteArrayView(data, size));
    });
    body.sha256 = sha.result().toHex();
    return body;
}

// Bytes [offset, offset + length) of a file, on a worker thread; `hasher` follows the file's content part
// after part, so that the whole is checked once its last part is read.
Body readPart(const BundleBuilder::PartSource& source, qint64 offset, qint64 length,
              const std::shared_ptr<blake3_hasher>& hasher) {
    QFile file(source.filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("Cannot read %1: %2")
                                      .arg(QDir::toNativeSeparators(source.filePath), file.errorString()));
    }
    // A size other than the scan's, or a failed seek, means the file changed: the part boundaries
    // worked out from source.size would no longer match it.
    if (file.size() != source.size || !file.seek(offset)) {
        throw Exception(changedText(source.filePath));
    }
    Body body;
    body.bytes = file.read(length);
    // A short read means the file shrank after the size check.
    if (body.bytes.size() != length) {
        throw Exception(changedText(source.filePath));
    }
    // The hasher is shared by all parts of one file, and sendParts reads them in order, one at a
    // time, so the BLAKE3 sum ends up over the whole file in sequence.
    blake3_hasher_update(hasher.get(), body.bytes.constData(), std::size_t(body.bytes.size()));
    body.sha256 = QCryptographicHash::hash(body.bytes, QCryptographicHash::Sha256).toHex();
    return body;
}

S3Client::Progress laneProgress(const std::shared_ptr<State>& state, int lane) {
    // The body's own total is ignored: the shared total in State already covers every file.
    return [state, lane](qint64 done, qint64 /*total*/) {
        state->underWay[lane] = done;
        state->report();
    };
}

// Moves a body's bytes from the lane's in-flight count into doneBytes, so report() does not count
// them twice.
void finished(const std::shared_ptr<State>& state, int lane, qint64 bytes) {
    state->underWay.remove(lane);
    state->doneBytes += bytes;
    state->report();
}

QCoro::Task<> uploadWhole(std::shared_ptr<State> state, int lane, BundleFile file,
                          BundleBuilder::PartSource source) {
    auto reading = AsyncUtils::runInWorker([hash = file.hash, source]() { return readWhole(hash, source); });
    Body body = co_await std::move(reading);
    auto putting = state->client->putObject(file.path, std::move(body.bytes), std::move(body.sha256),
                                            objectHeaders(file.path), laneProgress(state, lane));
    co_await std::move(putting);
    // The file's bytes count as ended only once the PUT has returned.
    finished(state, lane, file.size);
}

QCoro::Task<> sendParts(std::shared_ptr<State> state, int lane, BundleFile file,
                        BundleBuilder::PartSource source, QString uploadId) {
    auto hasher = std::make_shared<blake3_hasher>();
    blake3_hasher_init(hasher.get());
    const qint64 partSize = state->settings.partSize;
    QList<QByteArray> etags;
    // A 20 MiB file with 8 MiB parts gives offsets 0, 8 and 16 MiB, lengths 8, 8 and 4 MiB, and
    // part numbers 1, 2 and 3.
    for (qint64 offset = 0; offset < file.size; offset += partSize) {
        const qint64 length = std::min(partSize, file.size - offset);
        auto reading = AsyncUtils::runInWorker(
            [source, offset, length, hasher]() { return readPart(source, offset, length, hasher); });
        Body body = co_await std::move(reading);
        const int partNumber = int(offset / partSize) + 1;
        auto sending = state->client->uploadPart(file.path, uploadId, partNumber, std::move(body.bytes),
                                                 std::move(body.sha256), laneProgress(state, lane));
        QByteArray etag = co_await std::move(sending);
        etags.append(std::move(etag));
        // Each part counts as ended as soon as it is sent, so progress advances part by part.
        finished(state, lane, length);
    }
    QByteArray sum(BLAKE3_OUT_LEN, Qt::Uninitialized);
    blake3_hasher_finalize(hasher.get(), reinterpret_cast<uint8_t*>(sum.data()), BLAKE3_OUT_LEN);
    // Checked after every part is sent but before completion: a file that changed mid-upload
    // throws here, and uploadInParts aborts the upload instead of completing it.
    if (BundleBuilder::hashText(sum) != file.hash) {
        throw Exception(changedText(source.filePath));
    }
    auto completing = state->client->completeMultipartUpload(file.path, uploadId, std::move(etags));
    co_await std::move(completing);
}

QCoro::Task<> uploadInParts(std::shared_ptr<State> state, int lane, BundleFile file,
                            BundleBuilder::PartSource source) {
    auto creating = state->client->createMultipartUpload(file.path, objectHeaders(file.path));
    const QString uploadId = co_await std::move(creating);
    // The exception is held and handled after the try, because a coroutine cannot co_await inside
    // a handler and the abort must be awaited.
    std::exception_ptr failure;
    try {
        auto sending = sendParts(state, lane, file, source, uploadId);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The failed body will never reach finished(), so its bytes in flight are dropped from
    // progress here.
    state->underWay.remove(lane);
    try {
        auto aborting = state->client->abortMultipartUpload(file.path, uploadId);
        co_await std::move(aborting);
    } catch (...) {
        // The upload's own failure is what the launch reports; the store drops stale uploads by its rules.
        qCWarning(lcNetwork).noquote()
            << "Could not abort the upload of" << file.path << ":" << currentErrorDisplayText();
    }
    // The upload's own failure is rethrown whether or not the abort succeeded.
    std::rethrow_exception(failure);
}

QCoro::Task<> runLane(std::shared_ptr<State> state, int lane) {
    // Once any lane has stored a failure, no lane takes another file; bodies already under way
    // still run to their end.
    while (!state->failure && state->next < state->files.size()) {
        const BundleFile file = state->files[state->next++];
        const BundleBuilder::PartSource source = state->parts.value(file.hash);
        try {
            // Multipart only when the file reaches the threshold and is more than one part: with
            // the defaults, a 16 MiB file goes as two 8 MiB parts and a 15 MiB file goes whole.
            if (file.size >= state->settings.multipartThreshold && file.size > state->settings.partSize) {
                auto uploading = uploadInParts(state, lane, file, source);
                co_await std::move(uploading);
            } else {
                auto uploading = uploadWhole(state, lane, file, source);
                co_await std::move(uploading);
            }
            if (state->uploaded) {
                state->uploaded(file.size);
            }
        } catch (...) {
            state->underWay.remove(lane);
            // Only the first failure is kept; later ones from other lanes are dropped.
            if (!state->failure) {
                state->failure = std::current_exception();
            }
        }
    }
}

} // namespace

QCoro::Task<> run(std::shared_ptr<S3Client> client, FileTable files, BundleBuilder::PartsTable parts,
                  Settings settings, Progress progress, Uploaded uploaded) {
    auto state = std::make_shared<State>();
    state->client = std::move(client);
    state->files = std::move(files);
    state->parts = std::move(parts);
    state->settings = settings;
    state->progress = std::move(progress);
    state->uploaded = std::move(uploaded);
    for (const BundleFile& file : state->files) {
        state->total += file.size;
    }
    std::vector<QCoro::Task<>> lanes;
    // Between 1 and `parallel` lanes, never more than there are files: parallel 4 with 2 files
    // gives 2 lanes, and no files gives 1 lane that ends at once.
    const int count = std::max(1, std::min<int>(settings.parallel, int(state->files.size())));
    lanes.reserve(count);
    for (int lane = 0; lane < count; ++lane) {
        lanes.push_back(runLane(state, lane));
    }
    // All lanes are created before any is awaited, so they run side by side; awaiting them in
    // order just waits until the last has ended.
    for (QCoro::Task<>& lane : lanes) {
        co_await std::move(lane);
    }
    // The failure reaches the caller only once no upload is under way.
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
}

} // namespace S3Upload
