#include "widgets/right_pane.h"

#include "base/icons.h"
#include "base/style.h"
#include "base/theme.h"
#include "models/build_task.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "utils/task_utils.h"
#include "widgets/forms/launch_target_form.h"
#include "widgets/forms/project_config_form.h"
#include "widgets/forms/project_creation_form.h"
#include "widgets/forms/settings_form.h"
#include "widgets/launch_status/launch_history_binding.h"
#include "widgets/launch_status/launch_history_view.h"
#include "widgets/launch_status/launch_status_widget.h"
#include "widgets/pane_header.h"
#include "widgets/terminal/output_feed.h"
#include "widgets/terminal/terminal_output.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int placeholderIconSize = 64;

// What a saved form hands back goes to the hub, if it is still there.
QCoro::Task<> afterConfiguration(QPointer<ProjectProvider> hub, Project updated) {
    if (hub) {
        co_await hub->updateProjectAfterConfiguration(std::move(updated));
    }
}
QCoro::Task<> afterLaunchCreation(QPointer<ProjectProvider> hub, Project updated) {
    if (hub) {
        co_await hub->updateProjectAfterLaunchCreation(std::move(updated));
    }
}

// The form for a right-pane mode; nullptr for none. Forms that touch a project get a project service of their
// own.
class FormFactory {
public:
    FormFactory(ProjectProvider& hub, QWidget* parent)
        : m_hub(&hub)
        , m_parent(parent) {}

    QWidget* operator()(const PaneMode::None&) const { return nullptr; }
    QWidget* operator()(const PaneMode::CreatingProject&) const {
        return new ProjectCreationForm(m_hub, closer(&ProjectProvider::hideCreationForm), m_parent);
    }
    QWidget* operator()(const PaneMode::ConfiguringProject& mode) const {
        const QPointer<ProjectProvider> hub = m_hub;
        return new ProjectConfigForm(
            mode.project, std::make_shared<ProjectService>(),
            closer(&ProjectProvider::hideProjectConfiguration),
            [hub](Project updated) { return afterConfiguration(hub, std::move(updated)); }, m_parent);
    }
    QWidget* operator()(const PaneMode::AddingLaunchTarget& mode) const {
        const QPointer<ProjectProvider> hub = m_hub;
        return new LaunchTargetForm(
            mode.project, std::make_shared<ProjectService>(), closer(&ProjectProvider::hideLaunchCreation),
            [hub](Project updated) { return afterLaunchCreation(hub, std::move(updated)); }, m_parent);
    }
    QWidget* operator()(const PaneMode::Settings& mode) const {
        return new SettingsForm(PreferencesService::instance(), closer(&ProjectProvider::hideSettings),
                                closer(&ProjectProvider::cancelSettings), mode.bannerMessage,
                                mode.prefilledService, m_parent);
    }

private:
    // A form's cancel reaches the hub only while the hub is there.
    [[nodiscard]] std::function<void()> closer(void (ProjectProvider::*hide)()) const {
        return [hub = m_hub, hide] {
            if (hub) {
                (hub.data()->*hide)();
            }
        };
    }

    QPointer<ProjectProvider> m_hub;
    QWidget* m_parent;
};

QWidget* pageWithHeader(PaneHeader* header, QWidget* body, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(body, 1);
    return page;
}

// The listed project that holds the launch target `site`, if any.
std::optional<Project> ownerOf(const QList<Project>& projects, const Site& site) {
    for (const Project& project : projects) {
        if (std::any_of(project.sites().begin(), project.sites().end(),
                        [&site](const Site& listed) { return listed.isSameObject(site); })) {
            return project;
        }
    }
    return std::nullopt;
}

} // namespace

RightPane::RightPane(ProjectProvider* hub, QWidget* parent)
    : QWidget(parent)
    , m_hub(hub)
    , m_stack(new QStackedWidget(this))
    , m_formPage(new QWidget(this))
    , m_siteHeader(new PaneHeader(Icons::Name::upload, this))
    , m_taskHeader(new PaneHeader(Icons::Name::terminal, this))
    , m_launchStatus(new LaunchStatusWidget(this))
    , m_history(new LaunchHistoryView(this))
    , m_historyBinding(new LaunchHistoryBinding(hub, m_history, this))
    , m_terminal(new TerminalOutput(this))
    , m_output(new OutputFeed(this))
    , m_placeholderIcon(new QLabel(this))
    , m_placeholderText(new QLabel(QStringLiteral("Select a task or launch to view output"), this)) {
    setObjectName(QStringLiteral("rightPane"));
    setAutoFillBackground(true);
    m_formPage->setObjectName(QStringLiteral("formPage"));
    auto* formLayout = new QVBoxLayout(m_formPage);
    formLayout->setContentsMargins(0, 0, 0, 0);
    m_siteHeader->setObjectName(QStringLiteral("siteHeader"));
    m_taskHeader->setObjectName(QStringLiteral("taskHeader"));
    m_terminal->setObjectName(QStringLiteral("terminal"));
    m_terminal->setFeed(m_output);
    // The steps above, the change summary and the history below them, in the status view's one scroll area.
    m_launchStatus->setFooter(m_history);
    m_sitePage = pageWithHeader(m_siteHeader, m_launchStatus, this);
    m_sitePage->setObjectName(QStringLiteral("sitePage"));
    m_taskPage = pageWithHeader(m_taskHeader, m_terminal, this);
    m_taskPage->setObjectName(QStringLiteral("taskPage"));

    m_placeholderPage = new QWidget(this);
    m_placeholderPage->setObjectName(QStringLiteral("placeholderPage"));
    m_placeholderText->setObjectName(QStringLiteral("placeholderText"));
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderIcon->setFixedSize(placeholderIconSize, placeholderIconSize);
    auto* placeholderLayout = new QVBoxLayout(m_placeholderPage);
    placeholderLayout->addStretch();
    placeholderLayout->addWidget(m_placeholderIcon, 0, Qt::AlignHCenter);
    placeholderLayout->addSpacing(16);
    placeholderLayout->addWidget(m_placeholderText, 0, Qt::AlignHCenter);
    placeholderLayout->addStretch();

    m_stack->addWidget(m_formPage);
    m_stack->addWidget(m_sitePage);
    m_stack->addWidget(m_taskPage);
    m_stack->addWidget(m_placeholderPage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    // The team tile answers the hub; each answer does nothing once the question is gone.
    connect(m_launchStatus, &LaunchStatusWidget::teamSelected, hub, &ProjectProvider::completeTeamSelection);
    connect(m_launchStatus, &LaunchStatusWidget::teamSelectionCancelled, hub,
            &ProjectProvider::cancelTeamSelection);
    connect(m_launchStatus, &LaunchStatusWidget::refreshTeamsRequested, hub,
            &ProjectProvider::refreshTeamList);
    connect(m_launchStatus, &LaunchStatusWidget::createTeamRequested, hub,
            &ProjectProvider::requestTeamCreation);
    // A failed build step's control: the project's build task is selected, so this pane shows its terminal,
    // where the launch's build wrote.
    connect(m_launchStatus, &LaunchStatusWidget::buildOutputRequested, this, [this] {
        const std::optional<Site> site = m_hub->selectedSite();
        const std::optional<Project> owner = site ? ownerOf(m_hub->projects(), *site) : std::nullopt;
        if (const std::optional<Task> build = owner ? BuildTask::of(*owner) : std::nullopt) {
            m_hub->selectTask(*build);
        }
    });
    // Every change of the selected site's steps ends with changed(), also for a project reloaded while it
    // launches (which gets no siteChanged): the pane reads the selected site then, and the launch view
    // touches only the tiles whose step changed. Output goes to the terminal through its feed and rebuilds
    // nothing here.
    connect(hub, &ProjectProvider::changed, this, [this] {
        // Hiding the focused widget hands focus to the next one in the chain (the Create button, as like as
        // not); the list takes it instead.
        // The window's focus widget, also while another window (a menu, a dialog) is the active one.
        const QPointer<QWidget> focused = window()->focusWidget();
        const bool held = focused && isAncestorOf(focused);
        sync();
        if (held && (!focused || !focused->isVisible() || !focused->isEnabled())) {
            Q_EMIT focusDropped();
        }
    });
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &RightPane::cancelForm);
    m_escape->setContext(Qt::WindowShortcut);
    connect(hub, &ProjectProvider::taskOutputAppended, this, [this](const QString& key) {
        if (!m_taskKey.isEmpty() && key == m_taskKey) {
            m_output->setBuffer(m_hub->taskBuffers().value(key));
        }
    });
    Style::followTheme(this, [this] { applyTheme(); });
    sync();
}

void RightPane::cancelForm() {
    if (!m_form) {
        return;
    }
    // The Cancel button itself, also while the form is still loading and shows it not yet.
    auto* cancel = m_form->findChild<QAbstractButton*>(QStringLiteral("cancelButton"));
    if (cancel != nullptr && cancel->isEnabled()) {
        cancel->click();
    }
}

RightPane::Page RightPane::page() const {
    QWidget* current = m_stack->currentWidget();
    if (current == m_formPage) {
        return Page::form;
    }
    if (current == m_sitePage) {
        return Page::site;
    }
    return current == m_taskPage ? Page::task : Page::placeholder;
}

void RightPane::sync() {
    syncForm();
    if (m_form || !std::holds_alternative<PaneMode::None>(m_formMode)) {
        m_stack->setCurrentWidget(m_formPage);
        return;
    }
    if (m_hub->selectedSite()) {
        syncSite();
        m_stack->setCurrentWidget(m_sitePage);
        return;
    }
    if (m_hub->selectedTask()) {
        syncTask();
        m_stack->setCurrentWidget(m_taskPage);
        return;
    }
    m_taskKey.clear();
    m_taskProject.reset();
    m_stack->setCurrentWidget(m_placeholderPage);
}

void RightPane::syncForm() {
    const RightPaneMode& mode = m_hub->rightPaneMode();
    if (mode == m_formMode) {
        return;
    }
    m_formMode = mode;
    if (m_form) {
        // The old form may be the sender of the signal whose answer closed it: it goes once control is back
        // in the event loop.
        m_form->hide();
        m_formPage->layout()->removeWidget(m_form);
        m_form->deleteLater();
        m_form.clear();
    }
    m_form = std::visit(FormFactory(*m_hub, m_formPage), mode);
    // Escape is the form's while one is open, and nobody's otherwise.
    m_escape->setEnabled(m_form != nullptr);
    if (m_form) {
        m_formPage->layout()->addWidget(m_form);
        m_form->show();
        focusForm();
    }
}

void RightPane::focusForm() {
    QTimer::singleShot(0, this, [this] {
        if (!m_form || !m_form->isVisible()) {
            return;
        }
        // The first field the form takes typing in, else whatever comes first by Tab.
        QWidget* first = nullptr;
        for (QWidget* child : m_form->findChildren<QWidget*>()) {
            const bool takes =
                child->isVisible() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus);
            if (!takes) {
                continue;
            }
            if (qobject_cast<QLineEdit*>(child) != nullptr) {
                first = child;
                break;
            }
            if (first == nullptr) {
                first = child;
            }
        }
        if (first != nullptr) {
            first->setFocus(Qt::TabFocusReason);
        }
    });
}

void RightPane::syncSite() {
    const Site& site = *m_hub->selectedSite();
    m_siteHeader->setTexts(site.name, site.domain);
    m_launchStatus->setSteps(site.steps);
    if (m_hub->isTeamSelectionPendingFor(site)) {
        const TeamListResponse& asked = m_hub->teamQuestion()->response;
        m_launchStatus->setTeamQuestion(true, asked.teams, asked.adminUrl);
    } else {
        m_launchStatus->setTeamQuestion(false, {}, QString());
    }
    m_historyBinding->showSite(ownerOf(m_hub->projects(), site), site);
}

std::optional<Project> RightPane::projectOfSelectedTask() {
    const Task& task = *m_hub->selectedTask();
    const auto holds = [&task](const Project& project) {
        return std::any_of(project.tasks().begin(), project.tasks().end(),
                           [&task](const Task& t) { return t.isSameObject(task); });
    };
    if (m_taskProject && holds(*m_taskProject)) {
        return m_taskProject;
    }
    for (const Project& project : m_hub->projects()) {
        if (holds(project)) {
            m_taskProject = project;
            return project;
        }
    }
    return std::nullopt;
}

void RightPane::syncTask() {
    const Task& task = *m_hub->selectedTask();
    m_taskHeader->setTexts(task.name, task.command);
    if (const std::optional<Project> project = projectOfSelectedTask()) {
        m_taskKey = TaskUtils::getTaskKey(*project, task);
    } else {
        m_taskKey.clear();
    }
    m_terminal->setPlaceholder(task.status == TaskStatus::idle
                                   ? std::optional<QString>(QStringLiteral("Task not started yet"))
                                   : std::nullopt);
    m_output->setTaskName(task.name);
    // The same buffer keeps the view; another task, or a restart that cleared the buffer, renders it afresh.
    m_output->setBuffer(m_taskKey.isEmpty() ? nullptr : m_hub->taskBuffers().value(m_taskKey));
}

void RightPane::applyTheme() {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Style::colour(ColourRole::surface));
    setPalette(colours);
    QPalette muted = m_placeholderText->palette();
    muted.setColor(QPalette::WindowText, Style::colour(ColourRole::onSurfaceVariant));
    m_placeholderText->setPalette(muted);
    m_placeholderIcon->setPixmap(Icons::get(Icons::Name::terminal, Style::colour(ColourRole::onSurface, 0.22))
                                     .pixmap(QSize(placeholderIconSize, placeholderIconSize)));
}
