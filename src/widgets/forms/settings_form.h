#pragma once

#include "widgets/forms/form_parts.h"

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ApiKeyRequestFlow;
class KeyRequestService;
class PreferencesService;
class QPushButton;

// The API keys, one per hosting service: listed, added, edited, reordered, removed, and stored only when the
// user saves. Opened by the user, or by a launch that needs a key, with a notice and the service to fill in.
// A row's Request API Key gets a key through the browser (approval dialog) into that row; Manage API Keys
// opens the service's key page. When no system credential store is available the form says, before anything
// is typed, that saved keys are kept unprotected in the preferences file.
//
// onSaved: called after a successful save (the form stays busy until it is taken down). onCancel: called by
// Cancel and the close button. The form holds its own key requests and cancels them when it is destroyed.
class SettingsForm : public FormFrame {
    Q_OBJECT
public:
    SettingsForm(PreferencesService& preferences, std::function<void()> onSaved,
                 std::function<void()> onCancel, const std::optional<QString>& bannerMessage = std::nullopt,
                 std::optional<QString> prefilledService = std::nullopt, QWidget* parent = nullptr);
    ~SettingsForm() override;

    // The form's own key requests (tests shorten their limits).
    [[nodiscard]] KeyRequestService& keyRequestService() const { return *m_keyRequests; }

private:
    CardRow* addApiKey(const QString& service, const QString& apiKey);
    void updateHighlights();
    // The Request API Key buttons of the rows of `service` show whether a request for it runs.
    void updateRequesting();

    QCoro::Task<> loadSettings();
    QCoro::Task<> saveSettings();
    QCoro::Task<> manageApiKeys(QString service);

    PreferencesService& m_preferences;
    std::function<void()> m_onSaved;
    std::function<void()> m_onCancel;
    std::optional<QString> m_prefilledService;

    std::unique_ptr<KeyRequestService> m_keyRequests;
    ApiKeyRequestFlow* m_requestFlow;
    NoticeBox* m_unprotectedNotice;
    NoticeBox* m_errorBox;
    CardList* m_keys;
    QPushButton* m_save;
    // Whether the stored keys were read and shown: only then does a save replace them with the rows.
    bool m_loaded = false;
};
