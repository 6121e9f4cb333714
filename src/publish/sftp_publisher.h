#pragma once

#include "net/ssh_session.h"
#include "publish/publish_target.h"
#include "publish/publisher.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Publishes to a server over SSH, through its SFTP server only (so SFTP-only and chrooted accounts take it):
// the atomic releases of ReleaseSet under the target's path, new and changed contents sent, unchanged ones
// carried over on the server, `current` switched in one step, the releases past the ones kept removed. A
// roll back switches `current` to the newest release of that bundle and sends nothing.
//
// The steps: "Connecting to <host>" (the host key checked, the login), "Uploading files" (with its progress
// in bytes; the files and bytes sent go into the figures) and "Switching to the new release". libssh blocks:
// its calls run on worker threads, every network operation bounded in time; a cancel is taken between two
// files or two pieces of one, and leaves the live site as it was and no partial release behind.
class SftpPublisher final : public Publisher {
public:
    struct Options {
        // The fingerprint ("SHA256:...") of a host key not yet in ~/.ssh/known_hosts that the user accepted
        // (the window's question, the CLI's --accept-host-key). It is recorded there when the server shows
        // exactly that key. A changed key is refused whatever is given here.
        std::optional<QString> acceptedHostKey;
        // The limit on every network operation: the connection, the login, each request.
        std::chrono::seconds timeout{20};
    };

    SftpPublisher(PublishTarget target, PublishContext context, Options options);
    ~SftpPublisher() override;

    [[nodiscard]] bool needsApiKey() const override { return false; }
    [[nodiscard]] bool hasTeams() const override { return false; }

    QCoro::Task<bool> prepare() override;
    QCoro::Task<bool> publish(BundleBuilder::Bundle bundle) override;
    QCoro::Task<bool> rollback(QByteArray bundleHash) override;

    // After prepare() failed on a host key that ~/.ssh/known_hosts does not know (not one that changed): its
    // fingerprint, for the user to accept.
    [[nodiscard]] const std::optional<QString>& unknownHostKey() const { return m_unknownHostKey; }

private:
    // Connects on a worker thread; none when the launch was cancelled meanwhile.
    QCoro::Task<std::shared_ptr<SshSession>> connect(SshSession::Options options);
    [[nodiscard]] bool cancelled() const;
    void closeSession();

    PublishTarget m_target;
    PublishContext m_context;
    Options m_options;
    std::shared_ptr<SshSession> m_session;
    std::optional<QString> m_unknownHostKey;
};
