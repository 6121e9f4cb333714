#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// Secrets in the system credential store (Secret Service on Linux, Credential Manager on Windows, Keychain on
// macOS) through QtKeychain. Each secret is filed under a name (for API keys: the service domain) within
// AppConfig::credentialStoreService(). Secrets never appear in an error text.
namespace CredentialStore {

// The secret filed under `name`, or none when there is no such entry. Throws Exception when the store is
// unreachable or refuses (locked and not unlocked, access denied).
QCoro::Task<std::optional<QString>> read(QString name);
// Files `secret` under `name`, replacing what was there. Throws Exception when the store refuses.
QCoro::Task<> write(QString name, QString secret);
// Removes the entry filed under `name`; nothing when there is none. Throws Exception when the store refuses.
QCoro::Task<> remove(QString name);

// Whether a credential store answers at all: false when there is none on this system or it cannot be reached
// (no D-Bus session, no Secret Service). A locked store counts as present: using it may ask the user to
// unlock it.
QCoro::Task<bool> probe();

} // namespace CredentialStore
