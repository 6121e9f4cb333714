#include "services/launcher.h"

#include "publish/folder_publisher.h"
#include "publish/publish_target.h"
#include "publish/s3_publisher.h"
#include "publish/sftp_publisher.h"
#include "services/preferences_service.h"
#include "services/protocol_publisher.h"
#include "services/task_service.h"
#include "utils/async_utils.h"

Launcher::Launcher()
    : m_service(std::make_shared<LaunchService>())
    , m_builds(std::make_shared<TaskService>()) {}

Launcher::~Launcher() = default;

void Launcher::setLimits(LaunchService::Limits limits) {
    m_service->setLimits(limits);
}

LaunchService::Limits Launcher::limits() const {
    return m_service->limits();
}

namespace {

// The keys of a bucket kept in the credential store through the settings, filed under the site's service.
QCoro::Task<std::optional<S3Keys>> storedBucketKeys(QString service) {
    auto reading = PreferencesService::instance().getApiKey(service);
    const std::optional<QString> stored = co_await std::move(reading);
    co_return stored ? S3Credentials::fromStoredText(*stored, service) : std::nullopt;
}

} // namespace

LaunchJob::PublisherFactory Launcher::publisherFactory() const {
    // The scheme of the site's service chooses: a bare domain or an http(s) address is the web publication
    // protocol's.
    return [service = m_service](PublishContext context, const QString& launchKey, const Site& site,
                                 const QString& apiKey) -> std::unique_ptr<Publisher> {
        PublishTarget target = PublishTarget::parse(site.service);
        switch (target.kind) {
        case PublishTarget::Kind::folder:
            return std::make_unique<FolderPublisher>(std::move(target), std::move(context));
        case PublishTarget::Kind::bucket:
            return std::make_unique<S3Publisher>(
                std::move(target), std::move(context), S3Publisher::Settings{},
                [service = site.service]() { return storedBucketKeys(service); });
        case PublishTarget::Kind::server:
            // A host key not yet known is refused with its fingerprint: accepting one is the user's to do.
            return std::make_unique<SftpPublisher>(std::move(target), std::move(context),
                                                   SftpPublisher::Options{});
        case PublishTarget::Kind::protocol:
            break;
        }
        return std::make_unique<ProtocolPublisher>(service, launchKey, site, apiKey, std::move(context));
    };
}

LaunchJob* Launcher::launch(Project project, Site site) const {
    return new LaunchJob(m_service, m_builds, publisherFactory(), std::move(project), std::move(site));
}

LaunchJob* Launcher::rollBack(Project project, Site site, QByteArray bundleHash) const {
    return new LaunchJob(m_service, m_builds, publisherFactory(), std::move(project), std::move(site),
                         std::move(bundleHash));
}

void Launcher::dispose() {
    m_service->dispose();
    AsyncUtils::startUnawaited(m_builds->dispose(), QStringLiteral("Stopping the launches' build scripts"));
}
