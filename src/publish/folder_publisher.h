#pragma once

#include "publish/publish_target.h"
#include "publish/publisher.h"

// Publishes into a folder (a mounted web root, a network share) in atomic releases: the files of each launch
// go into a release of their own beside the live one, and the folder's `current` link switches to it in one
// step. Unchanged files are carried over from the live release without being copied. A roll back points
// `current` at an earlier release again, copying nothing.
class FolderPublisher final : public Publisher {
public:
    FolderPublisher(PublishTarget target, PublishContext context);

    [[nodiscard]] bool needsApiKey() const override { return false; }
    [[nodiscard]] bool hasTeams() const override { return false; }

    // The step "Checking folder": the target can be used and its folder made.
    QCoro::Task<bool> prepare() override;
    // The step "Copying files": the new release written and made live.
    QCoro::Task<bool> publish(BundleBuilder::Bundle bundle) override;
    // The step "Switching release".
    QCoro::Task<bool> rollback(QByteArray bundleHash) override;

private:
    PublishTarget m_target;
    PublishContext m_context;
};
