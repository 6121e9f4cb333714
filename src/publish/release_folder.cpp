/*
 * Runs a ReleaseSet over this machine's file system through its own LocalReleaseFiles; every
 * method hands on to that set, which keeps the layout, the ids and the pruning.
 */
#include "publish/release_folder.h"

#include "publish/local_release_files.h"

#include <memory>

// The set raises a keep below 1 to 1 and cleans the root path.
ReleaseFolder::ReleaseFolder(QString root, int keep)
    : m_releases(std::make_shared<LocalReleaseFiles>(), std::move(root), keep) {}

QList<ReleaseFolder::Release> ReleaseFolder::releases() const {
    return m_releases.releases();
}

std::optional<QString> ReleaseFolder::currentId() const {
    return m_releases.currentId();
}

ReleaseFolder::Outcome ReleaseFolder::publish(const BundleBuilder::Bundle& bundle,
                                              const std::function<bool()>& cancelled) {
    return m_releases.publish(bundle, cancelled);
}

bool ReleaseFolder::rollback(const QString& bundleHash) {
    return m_releases.rollback(bundleHash);
}
