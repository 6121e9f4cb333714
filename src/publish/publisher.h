#pragma once

#include "models/launch_step.h"
#include "models/team.h"
#include "protocol/bundle.h"
#include "publish/launch_steps.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// What a publisher may use of the launch that drives it. The launch owns all of it and outlives the
// publisher's coroutines.
struct PublishContext {
    // The launch's steps: a publisher starts, logs, completes and fails its own steps here, reports its
    // upload's progress on the current step, and adds what it sent to `figures`.
    std::shared_ptr<LaunchSteps> steps;
    // Whether the launch was cancelled. A publisher checks it between its requests and stops a request
    // within 100 ms of a cancel.
    std::function<bool()> isCancelled;
    // Ends the launch as a stop would (the user cancelled a question the publisher asked).
    std::function<void()> cancel;
    // Asks the user which team to publish with; for publishers whose targets may belong to a team.
    std::function<QCoro::Task<TeamSelectionResult>(TeamListResponse)> askForTeam;
    // Asks the user whether to trust the host key of `host` that the known hosts do not hold yet, shown by
    // its fingerprint ("SHA256:..."); true to trust it. For publishers that log in to a server.
    std::function<QCoro::Task<bool>(QString host, QString fingerprint)> trustHostKey;
};

// How a launch target is published: the part of a launch that depends on where the site goes. A launch job
// builds the project, then has its publisher prepare(), scans the launch directory into a bundle, and hands
// the bundle to publish(); a roll back runs prepare() and rollback(). Each kind of target (the web
// publication protocol, a server over SFTP, an S3-compatible bucket, a folder) is one implementation, chosen
// by the scheme of the site's service.
//
// The operations report their own steps through the context. They return false when they failed a step or
// stopped for a cancel (the step then shows why), and throw for any other failure: the job shows the error
// on the open step. History, dry runs and change summaries are the job's and its callers', the same for all
// publishers.
class Publisher {
public:
    virtual ~Publisher() = default;

    // Whether publishing needs the API key stored for the site's service (the job's callers read it).
    [[nodiscard]] virtual bool needsApiKey() const = 0;
    // Whether a target may belong to a team, so that a launch may ask the user which one.
    [[nodiscard]] virtual bool hasTeams() const = 0;

    // Finds out where and how the target is published (the web publication protocol's discovery), before the
    // launch directory is scanned.
    virtual QCoro::Task<bool> prepare() = 0;
    // Publishes the scanned launch directory so that visitors see all of it at once; counts the parts and
    // bytes sent in the steps' figures.
    virtual QCoro::Task<bool> publish(BundleBuilder::Bundle bundle) = 0;
    // Publishes again the bundle of an earlier launch, named by its hash as the launch history keeps it,
    // without scanning or sending any content (a publisher that keeps releases names them by that hash).
    // Fails its step when the target no longer holds that bundle.
    virtual QCoro::Task<bool> rollback(QByteArray bundleHash) = 0;

protected:
    Publisher() = default;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
};
