/*
 * Asks whether API keys that the credential store refused should go into the preferences file.
 * Rejecting deletes the dialog at once. Accepting starts store() unawaited, which writes the keys,
 * emits stored() or failed() and then deletes the dialog.
 */
#include "widgets/keep_key_in_file_dialog.h"

#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QPointer>

KeepKeyInFileDialog::KeepKeyInFileDialog(PreferencesService::ApiKeys keys, QWidget* parent)
    : ConfirmationDialog(
          QStringLiteral("Keep in File"),
          QStringLiteral("The credential store refused the API key. Keep it in the preferences file %1 "
                         "instead? Only you can read that file, but the key is not encrypted there.")
              .arg(PreferencesService::instance().storeLocation()),
          QStringLiteral("Keep in file"), QStringLiteral("keepKeyInFileButton"), parent)
    , m_keys(std::move(keys)) {
    setObjectName(QStringLiteral("keepKeyInFileDialog"));
    connect(this, &QDialog::rejected, this, &QObject::deleteLater);
    connect(this, &QDialog::accepted, this, [this]() {
        AsyncUtils::startUnawaited(store(), QStringLiteral("Keeping API keys in the preferences file"));
    });
}

QCoro::Task<> KeepKeyInFileDialog::store() {
    // The guard tells the coroutine whether the dialog was destroyed during the write. If it was,
    // nothing is emitted and no member is touched.
    const QPointer<KeepKeyInFileDialog> self(this);
    std::optional<QString> failure;
    try {
        co_await PreferencesService::instance().setApiKeys(m_keys,
                                                           PreferencesService::KeyPlace::preferencesFile);
    } catch (...) {
        // Only the error's display text is kept, to be passed on with failed().
        failure = currentErrorDisplayText();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        Q_EMIT failed(*failure);
    } else {
        Q_EMIT stored();
    }
    deleteLater();
}
