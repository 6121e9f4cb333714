#pragma once

#include "models/launch_history_entry.h"
#include "models/site_scan.h"
#include "models/team.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class LaunchSteps;

// Set once, when the launch is cancelled. Shared with whatever the launch runs on worker threads, which look
// at it between operations.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// A server's host key that the user has not trusted yet, as the question shows it.
struct HostKeyQuestion {
    QString host;        // as known_hosts names it: "example.org", or "[example.org]:2222" off port 22
    QString keyType;     // "ssh-ed25519"
    QString fingerprint; // "SHA256:" and the unpadded base64 of the key's SHA-256, as ssh-keygen -l prints it
};

// What a publisher asks of the launch that drives it: where to report, whether to stop, and the user's
// answers. The window and the command line each answer in their own way.
class PublishContext {
public:
    virtual ~PublishContext() = default;

    // The launch's steps (start, log, progress, complete, fail) and its figures (what was sent).
    [[nodiscard]] virtual LaunchSteps& steps() = 0;
    [[nodiscard]] virtual bool isCancelled() const = 0;
    [[nodiscard]] virtual CancelFlag cancelFlag() const = 0;
    // The API key of a web publication protocol target; empty for the other kinds.
    [[nodiscard]] virtual QString apiKey() const = 0;

    // Which of the account's teams publishes the domain.
    virtual QCoro::Task<TeamSelectionResult> askTeam(TeamListResponse teams) = 0;
    // Whether the user trusts a host key seen for the first time.
    virtual QCoro::Task<bool> trustHostKey(HostKeyQuestion question) = 0;
    // The passphrase of an encrypted key file; none when the user gives none.
    virtual QCoro::Task<std::optional<QString>> askPassphrase(QString keyFile) = 0;
};

// One kind of launch target: how a scanned launch directory becomes the live site, and how an earlier launch
// becomes live again. A launch builds the project, lets the publisher prepare, scans the launch directory and
// hands the scan over; a roll back lets it prepare and names the entry. Every step a publisher takes is
// reported through the context's steps; a failure fails the open step with the reason and returns false.
//
// The caller keeps the publisher and the context alive until the task it started has finished; cancellation
// goes through the context.
class Publisher {
public:
    virtual ~Publisher() = default;

    // What comes before the scan (discovering the protocol, connecting). False when a step failed.
    virtual QCoro::Task<bool> prepare(std::shared_ptr<PublishContext> context) = 0;
    // Publishes the scan. False when a step failed.
    virtual QCoro::Task<bool> publish(std::shared_ptr<PublishContext> context, SiteScan scan) = 0;
    // Makes the earlier successful launch `entry` of this target live again. False when a step failed.
    virtual QCoro::Task<bool> rollBack(std::shared_ptr<PublishContext> context, LaunchHistoryEntry entry) = 0;
};
