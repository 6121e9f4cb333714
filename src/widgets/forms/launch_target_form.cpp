/*
 * Adds one launch target to a project from two fields: a hosting provider, pre-filled with the
 * default service domain, and the domain to publish to. Enter in the provider field moves to the
 * domain; Enter in the domain and the Launch button both start saveLaunchTarget without awaiting
 * it. The save checks the fields and disables Launch, which also keeps a second save from
 * starting. It then asks the project service to add a Site built from the trimmed domain and
 * provider and hands the resulting project to the saved callback. A QPointer to the form is
 * checked after each await, since the form can be deleted while a save is pending.
 */
#include "widgets/forms/launch_target_form.h"

#include "base/app_config.h"
#include "base/style.h"
#include "publish/publish_target.h"
#include "services/project_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "widgets/ui_utils.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

LaunchTargetForm::LaunchTargetForm(Project project, std::shared_ptr<ProjectService> projectService,
                                   std::function<void()> onCancel, SavedCallback onSaved, QWidget* parent)
    : FormFrame(Icons::Name::upload, QStringLiteral("Launch"), true, parent)
    , m_project(std::move(project))
    , m_projectService(std::move(projectService))
    , m_onCancel(std::move(onCancel))
    , m_onSaved(std::move(onSaved))
    , m_provider(new QLineEdit(AppConfig::defaultServiceDomain(), this))
    , m_providerError(new FieldError(this))
    , m_domain(new QLineEdit(this))
    , m_domainError(new FieldError(this))
    , m_launch(primaryButton(QStringLiteral("Launch"), this)) {
    setObjectName(QStringLiteral("launchTargetForm"));

    m_provider->setObjectName(QStringLiteral("providerField"));
    m_provider->setPlaceholderText(AppConfig::defaultServiceDomain());
    m_providerError->setObjectName(QStringLiteral("providerError"));
    QToolButton* browse =
        iconButton(Icons::Name::openInBrowser, QStringLiteral("Browse to hosting provider"), this);
    browse->setObjectName(QStringLiteral("browseButton"));
    // The button's enabled state follows whether the provider field has any text: it is set once
    // here and again on every textChanged.
    browse->setEnabled(!m_provider->text().isEmpty());
    connect(m_provider, &QLineEdit::textChanged, browse,
            [browse](const QString& text) { browse->setEnabled(!text.isEmpty()); });
    connect(browse, &QToolButton::clicked, this,
            [this]() { browseToHostingProvider(m_provider->text(), m_domain->text()); });
    // qOverload<> picks the no-argument setFocus, since QWidget::setFocus also has an overload
    // taking a focus reason.
    connect(m_provider, &QLineEdit::returnPressed, m_domain, qOverload<>(&QWidget::setFocus));

    m_domain->setObjectName(QStringLiteral("domainField"));
    m_domain->setPlaceholderText(QStringLiteral("e.g., example.com"));
    m_domainError->setObjectName(QStringLiteral("domainError"));
    // The site is named after the domain, trimmed, whatever is typed.
    connect(m_domain, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_siteName = text.trimmed(); });
    // Enter here saves just as Launch does; both go through the guard in saveLaunchTarget, so
    // pressing Enter during a save does nothing.
    connect(m_domain, &QLineEdit::returnPressed, this, [this]() {
        AsyncUtils::startUnawaited(saveLaunchTarget(), QStringLiteral("Saving the launch target"));
    });

    // The provider field stretches and the browse button keeps its natural width; labeledField
    // gets this row as the field while its label names m_provider.
    auto* providerRow = new QWidget(this);
    auto* providerLayout = new QHBoxLayout(providerRow);
    providerLayout->setContentsMargins(0, 0, 0, 0);
    providerLayout->setSpacing(4);
    providerLayout->addWidget(m_provider, 1);
    providerLayout->addWidget(browse);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this]() { m_onCancel(); });
    // Closed from its header like every other form.
    connect(header(), &FormHeader::closeClicked, this, [this]() { m_onCancel(); });
    m_launch->setObjectName(QStringLiteral("launchButton"));
    Style::setIcon(m_launch, Icons::Name::upload, ColourRole::onPrimary);
    connect(m_launch, &QPushButton::clicked, this, [this]() {
        AsyncUtils::startUnawaited(saveLaunchTarget(), QStringLiteral("Saving the launch target"));
    });

    QLabel* subtitle = mutedLabel(
        QStringLiteral("Put ") + m_project.name() + QStringLiteral(" on the World Wide Web"), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    QVBoxLayout* content = contentLayout();
    content->addWidget(subtitle);
    content->addSpacing(4);
    content->addWidget(
        labeledField(QStringLiteral("Hosting provider"), m_provider, providerRow, m_providerError, this));
    content->addWidget(labeledField(QStringLiteral("Domain"), m_domain, m_domain, m_domainError, this));
    content->addLayout(buttonRow({cancel, m_launch}));
    content->addStretch();

    // Called once every row is in place, so Tab follows the order in which the rows read.
    updateTabOrder();
    // The provider comes pre-filled; the domain is what is left to type.
    m_domain->setFocus();
}

// Both fields are checked and both messages are shown at once. The focus goes to the first faulty
// field in reading order, and the result is true only when neither field has an error. A provider
// that is blank after trimming gets the "enter" message; otherwise PublishTarget::parse is asked,
// and its error text, if any, is shown. The domain is only checked for being non-blank.
bool LaunchTargetForm::validate() {
    std::optional<QString> providerError;
    if (m_provider->text().trimmed().isEmpty()) {
        providerError = QStringLiteral("Please enter a hosting provider");
    } else if (const QString wrong = PublishTarget::parse(m_provider->text().trimmed()).error;
               !wrong.isEmpty()) {
        providerError = wrong;
    }
    std::optional<QString> domainError;
    if (m_domain->text().trimmed().isEmpty()) {
        domainError = QStringLiteral("Please enter a domain");
    }
    m_providerError->setError(providerError);
    m_domainError->setError(domainError);
    if (providerError) {
        m_provider->setFocus();
    } else if (domainError) {
        m_domain->setFocus();
    }
    return !providerError && !domainError;
}

QCoro::Task<> LaunchTargetForm::saveLaunchTarget() {
    // One save at a time: a second press would only find the first one's site and report it as a duplicate.
    if (!m_launch->isEnabled() || !validate()) {
        co_return;
    }
    // After each co_await, members are touched only while this pointer is still set.
    QPointer<LaunchTargetForm> self(this);
    // Everything is trimmed, so spaces typed around the domain or provider are not saved.
    const Site site{m_siteName.trimmed(), m_domain->text().trimmed(), m_provider->text().trimmed()};
    // A local copy of the shared_ptr keeps the service alive across the await even if the form and
    // its member are destroyed.
    const std::shared_ptr<ProjectService> service = m_projectService;
    m_launch->setEnabled(false);
    std::optional<Result<Project>> result; // set by the save or by its failure
    // An exception from addSite becomes a failed Result, so one path below handles both kinds of
    // failure.
    try {
        auto adding = service->addSite(m_project, site);
        result = co_await std::move(adding);
    } catch (...) {
        result = Result<Project>::failure(currentErrorDisplayText());
    }
    if (!self) {
        co_return;
    }
    // On failure Launch is enabled again and the form stays open, so the user can correct the
    // fields and try again.
    if (!result->isSuccess()) {
        m_launch->setEnabled(true);
        UiUtils::showErrorSnackbar(this, QStringLiteral("Failed to save: ") + *result->error());
        co_return;
    }
    // The hub closes the form; the callback is kept here since the form may be gone before it returns.
    const SavedCallback onSaved = m_onSaved;
    // A failure in the callback is shown on the form while it still exists; otherwise it can only
    // be logged.
    try {
        auto reporting = onSaved(result->value());
        co_await std::move(reporting);
    } catch (...) {
        const QString message = currentErrorDisplayText();
        if (self) {
            UiUtils::showErrorSnackbar(self, QStringLiteral("Failed to save: ") + message);
        } else {
            qCWarning(lcForms) << "Updating the hub after adding a launch target failed:" << message;
        }
    }
    // Launch is enabled again only if the form outlived the callback.
    if (self) {
        m_launch->setEnabled(true);
    }
}
