#pragma once

#include "publish/s3_publisher.h"
#include "support/local_s3_store.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Drives an S3Publisher as a launch job does (prepare, then publish the scanned folder, or roll back) and
// keeps what it reported: each step's last value, in the order the steps began, and the figures.
struct S3LaunchRun {
    bool succeeded = false;
    QList<LaunchStep> steps;
    LaunchFigures figures;
    QByteArray bundleHash; // of the folder published
    QString error;         // what the publisher threw (the job would show it on the open step)

    // The step of that title, or a pending one with that title when the launch never began it.
    [[nodiscard]] LaunchStep step(const QString& title) const;
    [[nodiscard]] const LaunchStep& last() const { return steps.last(); }
    // Every message and log line of every step, to look for what must never be shown.
    [[nodiscard]] QString allText() const;
};

struct S3LaunchOptions {
    QString secret = LocalS3Store::secretAccessKey();
    QString accessKeyId = LocalS3Store::accessKeyId();
    S3Upload::Settings upload;
    std::function<QDateTime()> clock;
    // Asked at every check; a test sets it to cancel the launch.
    std::function<bool()> isCancelled = []() { return false; };
    // Told of every step value as it is reported.
    std::function<void(const LaunchStep&)> onStep;
    // Called between the scan of the folder and its publication.
    std::function<void()> afterScan;
    // A roll back to this bundle instead of a launch of the folder.
    std::optional<QByteArray> rollbackTo;
};

// Publishes `folder` to `service` with keys given in the environment, as a launch would.
S3LaunchRun launchToBucket(const QString& service, const QString& folder,
                           const S3LaunchOptions& options = {});
