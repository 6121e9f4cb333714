#pragma once

#include "services/preferences_service.h"
#include "widgets/confirmation_dialog.h"

// Offers to keep API keys that the credential store refused in the preferences file; confirmed, it stores
// them there and says so with stored(), or failed() with the reason. Deletes itself once done.
class KeepKeyInFileDialog : public ConfirmationDialog {
    Q_OBJECT

public:
    KeepKeyInFileDialog(PreferencesService::ApiKeys keys, QWidget* parent);

Q_SIGNALS:
    void stored();
    void failed(const QString& reason);

private:
    QCoro::Task<> store();

    PreferencesService::ApiKeys m_keys;
};
