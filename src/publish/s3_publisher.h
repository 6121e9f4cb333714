#pragma once

#include "publish/publish_target.h"
#include "publish/publisher.h"
#include "publish/s3_client.h"
#include "publish/s3_credentials.h"
#include "publish/s3_manifest.h"
#include "publish/s3_upload.h"

#include <QDateTime>
#include <QDir>
#include <QProcessEnvironment>
#include <functional>
#include <memory>
#include <optional>

// Publishes to an S3-compatible bucket, incrementally: the manifest the last launch left beside the objects
// says which files the bucket holds, so only new and changed files are uploaded. They go first, the new
// manifest next, and the files that are gone are deleted last, so that no page disappears before its
// replacement is there.
//
// Without object versions a bucket holds only its latest launch: a roll back to any other is refused with a
// step that says so (one to the launch the bucket holds already succeeds without a request).
class S3Publisher final : public Publisher {
public:
    struct Settings {
        S3Upload::Settings upload;
        S3Client::Limits limits;
        // Where the keys are looked for (the AWS variables, then the shared credentials file under `home`).
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString home = QDir::homePath();
        // The time requests are signed at; the system clock when empty.
        std::function<QDateTime()> clock;
    };

    // `storedKeys` is asked when neither the environment nor the credentials file has keys: the keys the
    // settings form keeps in the credential store.
    S3Publisher(PublishTarget target, PublishContext context, Settings settings,
                S3Credentials::StoredKeys storedKeys = {});

    [[nodiscard]] bool needsApiKey() const override { return false; }
    [[nodiscard]] bool hasTeams() const override { return false; }

    // The step "Connecting to <bucket>": the keys, the bucket, and the manifest of the last launch.
    QCoro::Task<bool> prepare() override;
    // The steps "Uploading files", "Recording the launch" and, when files are gone, "Deleting removed files".
    QCoro::Task<bool> publish(BundleBuilder::Bundle bundle) override;
    // The step "Rolling back".
    QCoro::Task<bool> rollback(QByteArray bundleHash) override;

    // What rollback() fails with for any launch but the one the bucket holds.
    [[nodiscard]] static QString rollbackRefusedText();

private:
    [[nodiscard]] bool cancelled() const { return m_context.isCancelled(); }
    // Fails the open step for the exception being handled when the store refused or the launch was
    // cancelled, and returns; rethrows anything else for the job to show.
    void failStep();
    QCoro::Task<bool> uploadStep(FileTable uploads, BundleBuilder::PartsTable parts, QString summary);
    QCoro::Task<bool> manifestStep(S3Manifest manifest);
    QCoro::Task<bool> deleteStep(QStringList paths);

    PublishTarget m_target;
    PublishContext m_context;
    Settings m_settings;
    S3Credentials::StoredKeys m_storedKeys;
    std::shared_ptr<S3Client> m_client;
    // What the bucket holds: the last launch's manifest, none before the first launch.
    std::optional<S3Manifest> m_last;
};
