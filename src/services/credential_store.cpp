#include "services/credential_store.h"

#include "base/app_config.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <qt6keychain/keychain.h>

namespace CredentialStore {

namespace {

// A name that no service domain can have: reading it tells whether the store answers.
const QString probeName = QStringLiteral("availability check");

struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString secret;
};

// Runs one job to its end. Jobs delete themselves once finished; what the caller needs is copied out first.
QCoro::Task<Outcome> run(QKeychain::Job* job) {
    AsyncUtils::Completer<Outcome> done;
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* finished) {
        Outcome outcome{finished->error(), finished->errorString(), {}};
        if (const auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
            outcome.secret = reading->textData();
        }
        done.complete(std::move(outcome));
    });
    job->start();
    co_return co_await done;
}

// The store's own words where they mean something to a user; a Secret Service without a default keyring
// answers with a D-Bus path that means nothing to anyone.
QString reasonOf(const Outcome& outcome) {
    if (outcome.errorText.contains(QLatin1String("Object does not exist at path"))) {
        return QStringLiteral("no keyring is set up on this desktop (create one in its passwords and keys "
                              "settings)");
    }
    return outcome.errorText;
}

template <typename JobType> JobType* makeJob(const QString& name) {
    auto* job = new JobType(AppConfig::credentialStoreService());
    // Never fall back to a plaintext copy behind the caller's back: the caller decides, and says so.
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

} // namespace

QCoro::Task<std::optional<QString>> read(QString name) {
    const Outcome outcome = co_await run(makeJob<QKeychain::ReadPasswordJob>(name));
    if (outcome.error == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (outcome.error != QKeychain::NoError) {
        throw Exception(QStringLiteral("The system credential store could not read the API key for %1: %2")
                            .arg(name, reasonOf(outcome)));
    }
    co_return outcome.secret;
}

QCoro::Task<> write(QString name, QString secret) {
    auto* job = makeJob<QKeychain::WritePasswordJob>(name);
    job->setTextData(secret);
    const Outcome outcome = co_await run(job);
    if (outcome.error != QKeychain::NoError) {
        throw Exception(QStringLiteral("The system credential store could not store the API key for %1: %2")
                            .arg(name, reasonOf(outcome)));
    }
}

QCoro::Task<> remove(QString name) {
    const Outcome outcome = co_await run(makeJob<QKeychain::DeletePasswordJob>(name));
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
        throw Exception(QStringLiteral("The system credential store could not remove the API key for %1: %2")
                            .arg(name, reasonOf(outcome)));
    }
}

QCoro::Task<bool> probe() {
    const Outcome outcome = co_await run(makeJob<QKeychain::ReadPasswordJob>(probeName));
    switch (outcome.error) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        co_return true;
    default:
        co_return false;
    }
}

} // namespace CredentialStore
