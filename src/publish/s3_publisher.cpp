/*
 * Carries a launch to a bucket as a series of steps reported through m_context.steps. prepare must
 * run first: it finds keys, creates m_client, checks the bucket and reads the last manifest into
 * m_last. publish then compares that manifest with the new bundle, uploads new and changed files
 * through S3Upload::run, writes a new manifest when the bundle hash differs, and only after that
 * deletes removed paths. Each step marks itself failed and returns false, and publish stops at the
 * first false. rollback succeeds only when the bucket already holds the requested bundle.
 */
#include "publish/s3_publisher.h"

#include "protocol/bundle_files.h"
#include "utils/data_size.h"
#include "utils/errors.h"

#include <vector>

namespace {

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

// How many deletes run at once.
constexpr int parallelDeletes = 4;

// Lanes share the path list, the cursor, the first failure and the count. The cursor is read and
// advanced with no await in between, so no two lanes take the same path.
QCoro::Task<> deleteLane(std::shared_ptr<S3Client> client, std::shared_ptr<QStringList> paths,
                         std::shared_ptr<qsizetype> next, std::shared_ptr<std::exception_ptr> failure,
                         std::function<void()> onDeleted) {
    while (!*failure && *next < paths->size()) {
        const QString path = paths->at((*next)++);
        try {
            auto deleting = client->deleteObject(path);
            co_await std::move(deleting);
            onDeleted();
        } catch (...) {
            // Only the first failure is kept. Once it is set, every lane stops taking new paths,
            // while deletes already under way in other lanes run to their end.
            if (!*failure) {
                *failure = std::current_exception();
            }
        }
    }
}

} // namespace

S3Publisher::S3Publisher(PublishTarget target, PublishContext context, Settings settings,
                         S3Credentials::StoredKeys storedKeys)
    : m_target(std::move(target))
    , m_context(std::move(context))
    , m_settings(std::move(settings))
    , m_storedKeys(std::move(storedKeys)) {}

QString S3Publisher::rollbackRefusedText() {
    return QStringLiteral(
        "A bucket holds only its latest launch: each launch overwrites the files it changed and "
        "deletes those it removed, so this launch's files are no longer there. Launch that "
        "version again instead");
}

// Must be called inside a catch block, because it rethrows the current exception to sort it. A
// refusal's message goes into the step. Any other exception, a timeout for example, propagates
// unless the launch was cancelled, in which case the step fails as "Cancelled".
void S3Publisher::failStep() {
    try {
        throw;
    } catch (const BucketError& error) {
        m_context.steps->fail(error.message());
    } catch (...) {
        if (!cancelled()) {
            throw;
        }
        m_context.steps->fail(cancelledMessage());
    }
}

QCoro::Task<bool> S3Publisher::prepare() {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Connecting to %1").arg(m_target.bucket));
    steps->log(
        QStringLiteral("Bucket %1 at %2%3")
            .arg(m_target.bucket, m_target.endpoint.toDisplayString(),
                 m_target.prefix.isEmpty() ? QString() : QStringLiteral(", under ") + m_target.prefix));
    // Stored keys are asked for only when the environment and the credentials file give none.
    std::optional<S3Keys> keys = S3Credentials::fromEnvironment(m_settings.environment, m_settings.home);
    if (!keys && m_storedKeys) {
        auto asking = m_storedKeys();
        keys = co_await std::move(asking);
    }
    if (!keys) {
        steps->fail(S3Credentials::missingKeysText());
        co_return false;
    }
    steps->log(QStringLiteral("Keys from ") + keys->source);
    m_client =
        std::make_shared<S3Client>(m_target, std::move(*keys), m_context.isCancelled, m_settings.limits);
    if (m_settings.clock) {
        m_client->setClock(m_settings.clock);
    }
    std::optional<QByteArray> manifest;
    try {
        // The HEAD runs first so that a missing bucket fails before the manifest is read. A bare
        // 403 on the HEAD is let through, and the GET's refusal then names the problem.
        auto checking = m_client->headBucket();
        co_await std::move(checking);
        auto reading = m_client->getObject(S3Manifest::objectName());
        manifest = co_await std::move(reading);
    } catch (...) {
        failStep();
        co_return false;
    }
    // An unreadable manifest leaves m_last empty. The step still succeeds, and every file is then
    // uploaded as new.
    if (manifest) {
        try {
            m_last = S3Manifest::decode(*manifest);
        } catch (const FormatException& error) {
            steps->log(
                QStringLiteral("The record of the last launch cannot be read (%1); every file is uploaded")
                    .arg(error.message()));
        }
    }
    steps->log(m_last ? QStringLiteral("The bucket holds a launch of %1 files").arg(m_last->files.size())
                      : QStringLiteral("No earlier launch in the bucket"));
    if (cancelled()) {
        steps->fail(cancelledMessage());
        co_return false;
    }
    steps->complete();
    co_return true;
}

QCoro::Task<bool> S3Publisher::publish(BundleBuilder::Bundle bundle) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    const FileTable files = BundleFiles::fileTable(bundle);
    // With no earlier manifest, every file counts as added and nothing is removed.
    const S3Changes changes = S3Changes::between(m_last ? m_last->files : FileTable(), files);
    const QString summary = QStringLiteral("%1 new, %2 changed, %3 unchanged")
                                .arg(changes.added)
                                .arg(changes.changed)
                                .arg(changes.unchanged);
    // This is checked before any upload, because the manifest written later would overwrite a
    // bundle file of that name.
    for (const BundleFile& file : files) {
        if (file.path == S3Manifest::objectName()) {
            steps->start(QStringLiteral("Uploading files"));
            steps->fail(
                QStringLiteral("The site holds a file named %1, the name under which the bucket keeps "
                               "the record of its launch: rename the file")
                    .arg(S3Manifest::objectName()));
            co_return false;
        }
    }
    auto uploading = uploadStep(changes.uploads, bundle.parts, summary);
    if (!co_await std::move(uploading)) {
        co_return false;
    }
    const QString bundleHash = BundleBuilder::hashText(bundle.hash);
    // The same bundle as the last launch needs no new manifest; any other bundle rewrites it
    // before anything is deleted.
    if (!m_last || m_last->bundleHash != bundleHash) {
        auto recording = manifestStep(S3Manifest{bundleHash, files});
        if (!co_await std::move(recording)) {
            co_return false;
        }
    }
    if (!changes.removals.isEmpty()) {
        auto deleting = deleteStep(changes.removals);
        if (!co_await std::move(deleting)) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> S3Publisher::uploadStep(FileTable uploads, BundleBuilder::PartsTable parts,
                                          QString summary) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Uploading files"), summary);
    if (cancelled()) {
        steps->fail(cancelledMessage());
        co_return false;
    }
    // The sum of the upload sizes, used only for the log line; for example, files of 1, 2 and 3 MB
    // give 6 MB.
    qint64 bytes = 0;
    for (const BundleFile& file : uploads) {
        bytes += file.size;
    }
    steps->log(QStringLiteral("Uploading %1 files, %2").arg(uploads.size()).arg(DataSize::byteText(bytes)));
    try {
        // The first callback reports overall progress. The second is called once per uploaded part
        // with its bytes and adds to the step's figures.
        auto sending = S3Upload::run(
            m_client, uploads, std::move(parts), m_settings.upload,
            [steps](qint64 done, qint64 total) { steps->progress(done, total); },
            [steps](qint64 sent) {
                ++steps->figures.partsUploaded;
                steps->figures.bytesSent += sent;
            });
        co_await std::move(sending);
    } catch (...) {
        failStep();
        co_return false;
    }
    if (cancelled()) {
        steps->fail(cancelledMessage());
        co_return false;
    }
    steps->complete(summary);
    co_return true;
}

QCoro::Task<bool> S3Publisher::manifestStep(S3Manifest manifest) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Recording the launch"));
    const QByteArray body = manifest.encode();
    try {
        auto writing =
            m_client->putObject(S3Manifest::objectName(), body, SignatureV4::payloadHash(body),
                                {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}}, {});
        co_await std::move(writing);
    } catch (...) {
        failStep();
        co_return false;
    }
    // m_last now describes the bucket, so a later rollback compares against this launch.
    m_last = std::move(manifest);
    steps->complete();
    co_return true;
}

QCoro::Task<bool> S3Publisher::deleteStep(QStringList paths) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Deleting removed files"), QStringLiteral("%1 files").arg(paths.size()));
    if (cancelled()) {
        steps->fail(cancelledMessage());
        co_return false;
    }
    auto shared = std::make_shared<QStringList>(std::move(paths));
    auto next = std::make_shared<qsizetype>(0);
    auto failure = std::make_shared<std::exception_ptr>();
    auto deleted = std::make_shared<qint64>(0);
    const qint64 total = shared->size();
    const std::function<void()> onDeleted = [deleted]() { ++*deleted; };
    std::vector<QCoro::Task<>> lanes;
    // min(4, number of paths) lanes: 2 paths give 2 lanes, and 10 paths give 4.
    lanes.reserve(std::min<qsizetype>(parallelDeletes, total));
    for (int lane = 0; lane < std::min<qsizetype>(parallelDeletes, total); ++lane) {
        lanes.push_back(deleteLane(m_client, shared, next, failure, onDeleted));
    }
    // The step ends only after every lane has finished, so the count and the first failure are
    // final below.
    for (QCoro::Task<>& lane : lanes) {
        co_await std::move(lane);
    }
    if (*failure) {
        try {
            // Rethrowing inside try gives failStep the active exception it needs in order to sort
            // the failure.
            std::rethrow_exception(*failure);
        } catch (...) {
            failStep();
            co_return false;
        }
    }
    steps->complete(QStringLiteral("%1 files deleted").arg(*deleted));
    co_return true;
}

QCoro::Task<bool> S3Publisher::rollback(QByteArray bundleHash) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Rolling back"));
    // Only the bundle the bucket already holds counts as rolled back; since each launch replaces
    // the files, any other bundle is refused.
    if (m_last && m_last->bundleHash == BundleBuilder::hashText(bundleHash)) {
        steps->complete(QStringLiteral("The bucket holds this launch already"));
        co_return true;
    }
    steps->fail(rollbackRefusedText());
    co_return false;
}
