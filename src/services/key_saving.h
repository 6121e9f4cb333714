#pragma once

#include "services/preferences_service.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// Saving API keys where the credential store may refuse them (a locked keyring, access denied): a refused key
// is never thrown away. It is kept for the session, so launches work, and the user is told how to store it:
// unlock the store and save again, or keep it in the preferences file. The window and the command line both
// save this way.
namespace KeySaving {

// Stores `keys` as PreferencesService::setApiKeys does. When that fails, keeps the keys for the session and
// returns why it failed (the error's display text); none when they were stored.
QCoro::Task<std::optional<QString>> saveAll(PreferencesService::ApiKeys keys);
// The same for the key of one service (PreferencesService::setApiKey), listed last when new.
QCoro::Task<std::optional<QString>> saveOne(QString service, QString key);

// How to store a key that the store refused. `retry` and `keepInFile` say what the user does for each way
// ("save again", "choose Keep in File").
[[nodiscard]] QString advice(const QString& retry, const QString& keepInFile);

} // namespace KeySaving
