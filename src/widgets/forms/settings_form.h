#pragma once

#include "widgets/forms/form_parts.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class PreferencesService;
class QPushButton;

// The API keys, one per hosting service: listed, added, edited, reordered, removed, and stored only when the
// user saves. Opened by the user, or by a launch that needs a key, with a notice and the service to fill in.
class SettingsForm : public FormFrame {
    Q_OBJECT
public:
    SettingsForm(PreferencesService& preferences, std::function<void()> onClose,
                 const std::optional<QString>& bannerMessage = std::nullopt,
                 std::optional<QString> prefilledService = std::nullopt, QWidget* parent = nullptr);

private:
    CardRow* addApiKey(const QString& service, const QString& apiKey);
    void updateHighlights();

    QCoro::Task<> loadSettings();
    QCoro::Task<> saveSettings();
    QCoro::Task<> manageApiKeys(QString service);

    PreferencesService& m_preferences;
    std::function<void()> m_onClose;
    std::optional<QString> m_prefilledService;

    NoticeBox* m_errorBox;
    CardList* m_keys;
    QPushButton* m_save;
    // Whether the stored keys were read and shown: only then does a save replace them with the rows.
    bool m_loaded = false;
};
