#include "widgets/forms/settings_form.h"

#include "base/app_config.h"
#include "base/style.h"
#include "platform/url_opener.h"
#include "publish/publish_target.h"
#include "services/key_request_service.h"
#include "services/key_saving.h"
#include "services/preferences_service.h"
#include "services/web_publication_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "widgets/forms/api_key_request_flow.h"
#include "widgets/keep_key_in_file_dialog.h"
#include "widgets/spinner.h"
#include "widgets/ui_utils.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

struct ApiKeyEntry {
    QString id;
    QString service;
    QString apiKey;

    static ApiKeyEntry create(const QString& service, const QString& apiKey) {
        static int counter = 0;
        return {QStringLiteral("apikey_") + QString::number(++counter), service, apiKey};
    }
};

// One service and its key. The key is masked; the two service buttons show once a service is typed.
class ApiKeyCard : public CardRow {
public:
    ApiKeyCard(ApiKeyEntry entry, QWidget* parent)
        : CardRow(entry.id, parent)
        , m_entry(std::move(entry))
        , m_service(new QLineEdit(m_entry.service, this))
        , m_apiKey(new QLineEdit(m_entry.apiKey, this))
        , m_request(iconButton(Icons::Name::key, QStringLiteral("Request API Key"), this))
        , m_requesting(new Spinner(18, 2, this))
        , m_manage(iconButton(Icons::Name::openInBrowser, QStringLiteral("Manage API Keys"), this))
        , m_remove(iconButton(Icons::Name::deleteOutline, QStringLiteral("Remove"), this)) {
        m_service->setObjectName(QStringLiteral("serviceField"));
        m_service->setPlaceholderText(QStringLiteral("e.g., ") + AppConfig::defaultServiceDomain());
        m_apiKey->setObjectName(QStringLiteral("apiKeyField"));
        m_apiKey->setPlaceholderText(QStringLiteral("Enter API key"));
        m_apiKey->setEchoMode(QLineEdit::Password);
        m_request->setObjectName(QStringLiteral("requestKeyButton"));
        m_requesting->setObjectName(QStringLiteral("requestingIndicator"));
        m_manage->setObjectName(QStringLiteral("manageKeysButton"));
        m_remove->setObjectName(QStringLiteral("removeButton"));
        connect(m_service, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_entry.service = text;
            updateServiceButtons();
        });
        connect(m_apiKey, &QLineEdit::textChanged, this,
                [this](const QString& text) { m_entry.apiKey = text; });
        connect(m_service, &QLineEdit::returnPressed, m_apiKey, qOverload<>(&QWidget::setFocus));

        // While a key is requested the spinner stands where the button's icon is, at the button's size.
        m_request->setFixedSize(m_request->sizeHint());
        m_requesting->setAccessibleName(QStringLiteral("Requesting API key"));
        auto* requestLayout = new QHBoxLayout(m_request);
        requestLayout->setContentsMargins(0, 0, 0, 0);
        requestLayout->addWidget(m_requesting, 0, Qt::AlignCenter);
        auto* fields = new FieldGrid(FieldGrid::Wide::rows, this);
        fields->addRow(fieldLabel(QStringLiteral("Service Domain"), m_service, this),
                       widgetRow({m_service, m_request, m_manage}, this));
        fields->addRow(fieldLabel(QStringLiteral("API Key"), m_apiKey, this), m_apiKey);
        body()->addWidget(fields, 1);
        body()->addWidget(m_remove, 0, Qt::AlignVCenter);
        setRequesting(false);
        updateServiceButtons();
    }

    [[nodiscard]] const ApiKeyEntry& entry() const { return m_entry; }
    [[nodiscard]] QLineEdit* serviceField() const { return m_service; }
    [[nodiscard]] QLineEdit* apiKeyField() const { return m_apiKey; }
    [[nodiscard]] QToolButton* requestButton() const { return m_request; }
    [[nodiscard]] QToolButton* manageButton() const { return m_manage; }

    // While a key is requested for the row's service: a spinner instead of the key, the button disabled.
    void setRequesting(bool requesting) {
        m_request->setEnabled(!requesting);
        // The icon stays (and follows the theme); it is only not drawn meanwhile.
        m_request->setIconSize(requesting ? QSize() : QSize(Style::iconSize, Style::iconSize));
        m_requesting->setVisible(requesting);
    }
    [[nodiscard]] QToolButton* removeButton() const { return m_remove; }

private:
    void updateServiceButtons() {
        // A bucket's keys are its own (an access key id and its secret): no service hands them out here.
        const bool bucket =
            PublishTarget::parse(m_entry.service.trimmed()).kind == PublishTarget::Kind::bucket;
        const bool shown = !m_entry.service.isEmpty() && !bucket;
        m_request->setVisible(shown);
        m_manage->setVisible(shown);
        m_apiKey->setPlaceholderText(bucket ? QStringLiteral("ACCESS_KEY_ID:SECRET")
                                            : QStringLiteral("Enter API key"));
    }

    ApiKeyEntry m_entry;
    QLineEdit* m_service;
    QLineEdit* m_apiKey;
    QToolButton* m_request;
    Spinner* m_requesting;
    QToolButton* m_manage;
    QToolButton* m_remove;
};

QList<ApiKeyEntry> entriesOf(const CardList* list) {
    QList<ApiKeyEntry> entries;
    for (CardRow* card : list->cards()) {
        entries.append(static_cast<ApiKeyCard*>(card)->entry());
    }
    return entries;
}

// Rows with both a service and a key, in list order, put over `keys`: a service already there gets the row's
// key in its place, others go last. So of two rows for one service the later key wins, at the first's place.
PreferencesService::ApiKeys keysToStore(const QList<ApiKeyEntry>& entries,
                                        PreferencesService::ApiKeys keys = {}) {
    for (const ApiKeyEntry& entry : entries) {
        if (entry.service.isEmpty() || entry.apiKey.isEmpty()) {
            continue;
        }
        const auto same = std::find_if(keys.begin(), keys.end(),
                                       [&](const auto& stored) { return stored.first == entry.service; });
        if (same != keys.end()) {
            same->second = entry.apiKey;
        } else {
            keys.emplace_back(entry.service, entry.apiKey);
        }
    }
    return keys;
}

} // namespace

SettingsForm::SettingsForm(PreferencesService& preferences, std::function<void()> onSaved,
                           std::function<void()> onCancel, const std::optional<QString>& bannerMessage,
                           std::optional<QString> prefilledService, QWidget* parent)
    : FormFrame(Icons::Name::settings, QStringLiteral("Settings"), true, parent)
    , m_preferences(preferences)
    , m_onSaved(std::move(onSaved))
    , m_onCancel(std::move(onCancel))
    , m_prefilledService(std::move(prefilledService))
    , m_keyRequests(std::make_unique<KeyRequestService>())
    , m_requestFlow(new ApiKeyRequestFlow(m_keyRequests.get(), this))
    , m_unprotectedNotice(new NoticeBox(NoticeBox::Kind::warning, this))
    , m_errorBox(new NoticeBox(NoticeBox::Kind::error, this))
    , m_keys(new CardList(QStringLiteral("No API keys yet. Click + to add one."), this))
    , m_save(primaryButton(QStringLiteral("Save"), this)) {
    setObjectName(QStringLiteral("settingsForm"));
    connect(header(), &FormHeader::closeClicked, this, [this]() { m_onCancel(); });

    auto* banner = new NoticeBox(NoticeBox::Kind::information, this);
    banner->setMessage(bannerMessage);
    auto* keysHeader =
        new SectionHeader(Icons::Name::key, QStringLiteral("API Keys"), QStringLiteral("Add API key"), this);
    keysHeader->addButton()->setObjectName(QStringLiteral("addApiKeyButton"));
    connect(keysHeader, &SectionHeader::addClicked, this,
            [this]() { revealAndFocus(static_cast<ApiKeyCard*>(addApiKey({}, {}))->serviceField()); });
    m_keys->setObjectName(QStringLiteral("apiKeyList"));
    m_keys->setAddButton(keysHeader->addButton());
    connect(m_keys, &CardList::cardsChanged, this, &SettingsForm::updateTabOrder);
    connect(m_requestFlow, &ApiKeyRequestFlow::requestingChanged, this, &SettingsForm::updateRequesting);
    // The key goes into the row that asked for it; it is stored only when the user saves. The approval dialog
    // is modal, so the rows cannot move while a request runs.
    connect(m_requestFlow, &ApiKeyRequestFlow::keyReceived, this,
            [this](int rowIndex, const QString& apiKey) {
                if (auto* card = static_cast<ApiKeyCard*>(m_keys->cardAt(rowIndex))) {
                    card->apiKeyField()->setText(apiKey);
                }
            });

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this]() { m_onCancel(); });
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this,
            [this]() { AsyncUtils::startUnawaited(saveSettings(), QStringLiteral("Saving the settings")); });

    QVBoxLayout* content = contentLayout();
    content->addWidget(banner);
    content->addWidget(m_unprotectedNotice);
    content->addWidget(m_errorBox);
    content->addWidget(keysHeader);
    content->addWidget(
        mutedLabel(QStringLiteral("Configure API keys for different hosting services."), this));
    content->addWidget(m_keys);
    content->addLayout(buttonRow({cancel, m_save}));
    content->addStretch();

    updateTabOrder();
    setBusy(true);
    AsyncUtils::startUnawaited(loadSettings(), QStringLiteral("Loading the settings"));
}

SettingsForm::~SettingsForm() {
    // The flow and the dialog it may show go first: nothing may reach the key requests once they are gone.
    delete m_requestFlow;
    m_keyRequests->dispose();
}

CardRow* SettingsForm::addApiKey(const QString& service, const QString& apiKey) {
    auto* card = new ApiKeyCard(ApiKeyEntry::create(service, apiKey), m_keys);
    connect(card->removeButton(), &QToolButton::clicked, this, [this, card]() { m_keys->removeCard(card); });
    connect(card->serviceField(), &QLineEdit::textChanged, this, [this]() {
        updateHighlights();
        updateRequesting();
    });
    connect(card->requestButton(), &QToolButton::clicked, this,
            [this, card]() { m_requestFlow->requestApiKey(card->entry().service, m_keys->indexOf(card)); });
    connect(card->apiKeyField(), &QLineEdit::returnPressed, this,
            [this]() { AsyncUtils::startUnawaited(saveSettings(), QStringLiteral("Saving the settings")); });
    connect(card->manageButton(), &QToolButton::clicked, this, [this, card]() {
        AsyncUtils::startUnawaited(manageApiKeys(card->entry().service),
                                   QStringLiteral("Opening the API key management page"));
    });
    m_keys->appendCard(card);
    updateHighlights();
    updateRequesting();
    return card;
}

void SettingsForm::updateRequesting() {
    for (CardRow* card : m_keys->cards()) {
        auto* row = static_cast<ApiKeyCard*>(card);
        row->setRequesting(m_requestFlow->isRequesting(row->entry().service));
    }
}

void SettingsForm::updateHighlights() {
    for (CardRow* card : m_keys->cards()) {
        card->setHighlighted(m_prefilledService.has_value() &&
                             static_cast<ApiKeyCard*>(card)->entry().service == *m_prefilledService);
    }
}

QCoro::Task<> SettingsForm::loadSettings() {
    QPointer<SettingsForm> self(this);
    // Outlives the form, which may be closed while this waits.
    PreferencesService& preferences = m_preferences;
    std::optional<QString> failure;
    PreferencesService::ApiKeys keys;
    bool protectedStore = true;
    try {
        auto probing = preferences.credentialStoreAvailable();
        protectedStore = co_await std::move(probing);
        auto reading = preferences.getApiKeys();
        keys = co_await std::move(reading);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    if (!self) {
        co_return;
    }
    // Said before anything is typed: without a credential store, saved keys are readable in a plain file.
    m_unprotectedNotice->setMessage(protectedStore ? std::nullopt
                                                   : std::optional(m_preferences.unprotectedKeysNotice()));
    if (!failure) {
        const bool listed = std::any_of(keys.begin(), keys.end(), [this](const auto& stored) {
            return m_prefilledService && stored.first == *m_prefilledService;
        });
        if (m_prefilledService && !listed) {
            keys.emplace_back(*m_prefilledService, QString());
        }
        for (const auto& [service, apiKey] : keys) {
            addApiKey(service, apiKey);
        }
        m_loaded = true;
    }
    m_errorBox->setMessage(failure);
    setBusy(false);
    // A launch that asked for a key: straight to the key of its service.
    for (CardRow* card : m_keys->cards()) {
        if (card->isHighlighted()) {
            revealAndFocus(static_cast<ApiKeyCard*>(card)->apiKeyField());
            co_return;
        }
    }
    focusFirstField();
}

QCoro::Task<> SettingsForm::saveSettings() {
    if (isBusy()) {
        co_return;
    }
    QPointer<SettingsForm> self(this);
    setBusy(true);
    m_errorBox->setMessage(std::nullopt);
    const QList<ApiKeyEntry> entries = entriesOf(m_keys);
    const bool loaded = m_loaded;
    PreferencesService& preferences = m_preferences;
    std::optional<QString> failure;
    std::optional<QString> refused;
    PreferencesService::ApiKeys keys;
    try {
        // Rows that replace the stored keys presuppose that the stored keys were shown. After a failed load
        // they were not: the rows are added to what is stored instead of wiping every other key.
        PreferencesService::ApiKeys stored;
        if (!loaded) {
            auto reading = preferences.getApiKeys();
            stored = co_await std::move(reading);
        }
        keys = keysToStore(entries, std::move(stored));
        auto saving = KeySaving::saveAll(keys);
        refused = co_await std::move(saving);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    if (!self) {
        co_return;
    }
    if (refused) {
        // Kept for the session: launches work. The user is told how to store it.
        m_errorBox->setMessage(
            *refused + QLatin1Char('\n') +
            KeySaving::advice(QStringLiteral("save again"), QStringLiteral("choose \"Keep in file\"")));
        setBusy(false);
        auto* dialog = new KeepKeyInFileDialog(keys, this);
        connect(dialog, &KeepKeyInFileDialog::stored, this, [this]() { m_onSaved(); });
        connect(dialog, &KeepKeyInFileDialog::failed, this,
                [this](const QString& reason) { m_errorBox->setMessage(reason); });
        dialog->open();
        co_return;
    }
    if (!failure) {
        // Stays busy until the form is taken down.
        m_onSaved();
        co_return;
    }
    m_errorBox->setMessage(failure);
    setBusy(false);
}

QCoro::Task<> SettingsForm::manageApiKeys(QString service) {
    QPointer<SettingsForm> self(this);
    try {
        auto looking = WebPublicationService::getApiKeyManagementUrl(service);
        const QString address = co_await std::move(looking);
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && !UrlOpener::openWebUrl(url)) {
            qCDebug(lcForms) << "Not opened:" << url.toDisplayString();
        }
    } catch (...) {
        const QString message = withoutExceptionLabel(currentErrorDisplayText());
        if (self) {
            UiUtils::showErrorSnackbar(self, message);
        }
    }
}
