#pragma once

#include "models/project.h"
#include "publish/publisher.h"
#include "services/launch_service.h"

#include <memory>
#include <optional>

// Publishes over the web publication protocol: discovery, "/suggest" with the team question when the domain
// belongs to a team, the bundle and the parts the service lacks, and finalization. A roll back suggests an
// earlier bundle again and finalizes it when the service still holds all of it.
class ProtocolPublisher final : public Publisher {
public:
    // `launchKey` files the launch's requests with `service`, which stops them when the launch is cancelled.
    ProtocolPublisher(std::shared_ptr<LaunchService> service, QString launchKey, Site site, QString apiKey,
                      PublishContext context);

    [[nodiscard]] bool needsApiKey() const override { return true; }
    [[nodiscard]] bool hasTeams() const override { return true; }

    // The step "Discovering protocol".
    QCoro::Task<bool> prepare() override;
    QCoro::Task<bool> publish(BundleBuilder::Bundle bundle) override;
    QCoro::Task<bool> rollback(QByteArray bundleHash) override;

private:
    // What "/suggest" answered, and the team the launch goes on with.
    struct Suggestion {
        SuggestResponse response;
        std::optional<QString> teamId;
    };

    [[nodiscard]] QString apiBase() const;
    [[nodiscard]] bool cancelled() const;
    void failCancelled();
    // The step "Suggesting bundle": "/suggest" with the bundle hash, and the team question when the domain
    // belongs to a team. Leaves the step open for the caller to complete. None when the step failed
    // (cancelled, no team chosen, the team refused).
    QCoro::Task<std::optional<Suggestion>> suggestionStep(QByteArray bundleHash);
    // One "/suggest" with its answer logged; whether the service asked for a team.
    QCoro::Task<bool> suggestOnce(QByteArray bundleHash, std::shared_ptr<Suggestion> into);
    // Lists the teams and asks the user until a team is chosen or the choice ends; none when no team was
    // chosen.
    QCoro::Task<std::optional<QString>> chooseTeam();
    // The step "Finalizing launch" for a bundle the service holds; whether it succeeded.
    // After an upload of the bundle the step also logs its request and its answer.
    enum class FinalizeLog { none, requestAndAnswer };
    QCoro::Task<bool> finalizeStep(QByteArray bundleHash, std::optional<QString> teamId,
                                   FinalizeLog log = FinalizeLog::none);
    // The step "Uploading missing parts" for `hashes` of the bundle.
    QCoro::Task<> missingPartsStep(QStringList hashes, BundleBuilder::PartsTable parts,
                                   std::optional<QString> teamId);
    // The bundle upload, the parts it still lacks and the finalization with the hash the service returned.
    QCoro::Task<bool> uploadAndFinalize(BundleBuilder::Bundle bundle, std::optional<QString> teamId);

    std::shared_ptr<LaunchService> m_service;
    QString m_launchKey;
    Site m_site;
    QString m_apiKey;
    PublishContext m_context;
    std::optional<DiscoveryResult> m_discovery;
};
