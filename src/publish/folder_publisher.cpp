#include "publish/folder_publisher.h"

#include "publish/local_release_files.h"
#include "publish/release_set.h"
#include "publish/worker_progress.h"
#include "utils/data_size.h"
#include "utils/errors.h"

#include <QDir>

namespace {

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString liveLine(const QString& root, const QString& id) {
    return QStringLiteral("✅ Live: %1 → releases/%2")
        .arg(native(QDir(root).filePath(QStringLiteral("current"))), id);
}

} // namespace

FolderPublisher::FolderPublisher(PublishTarget target, PublishContext context)
    : m_target(std::move(target))
    , m_context(std::move(context)) {}

QCoro::Task<bool> FolderPublisher::prepare() {
    LaunchSteps& steps = *m_context.steps;
    steps.start(QStringLiteral("Checking folder"));
    if (!m_target.error.isEmpty()) {
        steps.fail(m_target.error);
        co_return false;
    }
    steps.log(QStringLiteral("Publishing to ") + native(m_target.path));
    auto making = AsyncUtils::runInWorker([root = m_target.path]() { return QDir().mkpath(root); });
    if (!co_await std::move(making)) {
        steps.fail(QStringLiteral("Cannot create folder ") + native(m_target.path));
        co_return false;
    }
    if (m_context.isCancelled()) {
        steps.fail(cancelledMessage());
        co_return false;
    }
    steps.complete();
    co_return true;
}

QCoro::Task<bool> FolderPublisher::publish(BundleBuilder::Bundle bundle) {
    LaunchSteps& steps = *m_context.steps;
    steps.start(QStringLiteral("Copying files"));
    auto writing = runReportingProgress(
        [root = m_target.path, keep = m_target.keep, bundle = std::move(bundle)](WorkerProgress& worker) {
            ReleaseSet releases(std::make_shared<LocalReleaseFiles>(), root, keep);
            ReleaseSet::Progress progress;
            progress.cancelled = [&worker]() { return worker.cancelled.load(); };
            progress.planned = [&worker](qint64 bytes) { worker.total = bytes; };
            progress.written = [&worker](qint64 bytes) { worker.done += bytes; };
            ReleaseSet::Outcome outcome = releases.stage(bundle, progress);
            // A release written whole before the cancel was seen does not go live, nor stay.
            if (worker.cancelled) {
                if (!outcome.reused) {
                    releases.discard(outcome.id);
                }
                throw Exception(QStringLiteral("Launch cancelled"));
            }
            releases.makeLive(outcome.id);
            return outcome;
        },
        m_context, 0);
    ReleaseSet::Outcome outcome;
    try {
        outcome = co_await std::move(writing);
    } catch (...) {
        if (!m_context.isCancelled()) {
            throw;
        }
    }
    if (m_context.isCancelled()) {
        // The release being written was removed; the live one never changed.
        steps.fail(cancelledMessage());
        co_return false;
    }
    m_context.steps->figures.partsUploaded += outcome.filesCopied;
    m_context.steps->figures.bytesSent += outcome.bytesCopied;
    if (outcome.reused) {
        steps.log(QStringLiteral("Release %1 already holds this bundle").arg(outcome.id));
    } else {
        steps.log(QStringLiteral("Release %1: %2 files copied (%3), %4 carried over")
                      .arg(outcome.id)
                      .arg(outcome.filesCopied)
                      .arg(DataSize::byteText(outcome.bytesCopied))
                      .arg(outcome.filesLinked));
    }
    steps.log(liveLine(m_target.path, outcome.id));
    steps.complete();
    co_return true;
}

QCoro::Task<bool> FolderPublisher::rollback(QByteArray bundleHash) {
    LaunchSteps& steps = *m_context.steps;
    steps.start(QStringLiteral("Switching release"));
    const QString hash = BundleBuilder::hashText(bundleHash);
    auto switching = AsyncUtils::runInWorker([root = m_target.path, keep = m_target.keep, hash]() {
        ReleaseSet releases(std::make_shared<LocalReleaseFiles>(), root, keep);
        return releases.rollback(hash) ? releases.currentId() : std::nullopt;
    });
    const std::optional<QString> live = co_await std::move(switching);
    if (!live) {
        steps.fail(
            QStringLiteral("%1 no longer holds the release of that launch").arg(native(m_target.path)));
        co_return false;
    }
    steps.log(liveLine(m_target.path, *live));
    steps.complete();
    co_return true;
}
