/*
 * Both save functions await the PreferencesService write and turn any exception into its display
 * text. Only on that failure do they pass the keys to keepForSession, then return the text.
 * advice() words the user's two choices around the location of the preferences file.
 */
#include "services/key_saving.h"

#include "utils/errors.h"

namespace KeySaving {

QCoro::Task<std::optional<QString>> saveAll(PreferencesService::ApiKeys keys) {
    PreferencesService& preferences = PreferencesService::instance();
    std::optional<QString> failure;
    try {
        co_await preferences.setApiKeys(keys);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    if (failure) {
        preferences.keepForSession(keys);
    }
    co_return failure;
}

QCoro::Task<std::optional<QString>> saveOne(QString service, QString key) {
    PreferencesService& preferences = PreferencesService::instance();
    std::optional<QString> failure;
    try {
        co_await preferences.setApiKey(service, key);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    if (failure) {
        // A one-entry ApiKeys built from the single service and its key.
        preferences.keepForSession({{service, key}});
    }
    co_return failure;
}

QString advice(const QString& retry, const QString& keepInFile) {
    return QStringLiteral("The key is kept for this session. Unlock your keyring (or allow access to it) and "
                          "%1, or %2 to keep the key in the preferences file %3 (readable only by you, not "
                          "encrypted).")
        .arg(retry, keepInFile, PreferencesService::instance().storeLocation());
}

} // namespace KeySaving
