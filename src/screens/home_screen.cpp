/*
 * Builds the home screen: a stack shows a loading view while the hub loads, then a content row
 * whose left pane, divider and right pane are placed by hand. The hub's left pane width is the one
 * source for the split. The divider changes it, the hub's changed signal calls sync, and sync lays
 * the panes out again only when that width differs from the one last used; a resize of the row
 * always lays them out. sync also opens, or closes, a dialog for the hub's host key question.
 */
#include "screens/home_screen.h"

#include "base/style.h"
#include "base/theme.h"
#include "platform/process_utils.h"
#include "providers/project_provider.h"
#include "services/project_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "widgets/host_key_dialog.h"
#include "widgets/project_list/left_pane.h"
#include "widgets/right_pane.h"
#include "widgets/spinner.h"
#include "widgets/ui_utils.h"

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace {

constexpr int dividerWidth = 8;
constexpr int minimumLeftPaneWidth = 300;
// The left pane may grow only while this much room plus the divider remains on its right.
constexpr int rightPaneReserve = 600;

// The content row lays its three parts out by hand: the left pane's width comes from the hub.
class ContentRow : public QWidget {
public:
    ContentRow(QWidget* parent, std::function<void()> layout)
        : QWidget(parent)
        , m_layout(std::move(layout)) {}

protected:
    // Runs the screen's layout after every resize, so the panes follow the row's size.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_layout();
    }

private:
    std::function<void()> m_layout;
};

} // namespace

// The 8-pixel strip between the panes; dragging it sets the left pane's width through the hub.
class PaneDivider : public QWidget {
public:
    PaneDivider(ProjectProvider* hub, QWidget* screen, QWidget* parent)
        : QWidget(parent)
        , m_hub(hub)
        , m_screen(screen) {
        setObjectName(QStringLiteral("paneDivider"));
        setCursor(Qt::SplitHCursor);
        setFixedWidth(dividerWidth);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.fillRect(rect(), Style::colour(ColourRole::primaryContainer));
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // Global coordinates, because the divider moves under the cursor while it is dragged;
            // local positions would shift with it.
            m_lastX = event->globalPosition().x();
            event->accept();
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) {
            return;
        }
        const double x = event->globalPosition().x();
        const double dx = x - m_lastX;
        m_lastX = x;
        if (dx != 0) {
            // The change is added to the hub's stored width and not to the shown width, and the
            // screen's width is passed along with it.
            m_hub->setLeftPaneWidth(m_hub->leftPaneWidth() + dx, m_screen->width());
        }
    }

private:
    ProjectProvider* m_hub;
    QWidget* m_screen;
    double m_lastX = 0;
};

HomeScreen::HomeScreen(ProjectProvider* hub, QWidget* parent)
    : QWidget(parent)
    , m_hub(hub)
    , m_stack(new QStackedWidget(this))
    , m_loading(new QWidget(this)) {
    setObjectName(QStringLiteral("homeScreen"));

    m_loading->setObjectName(QStringLiteral("loadingView"));
    auto* spinner = new Spinner(40, 4, m_loading);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    auto* loadingLabel = new QLabel(QStringLiteral("Loading projects..."), m_loading);
    loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addSpacing(24);
    loadingLayout->addWidget(loadingLabel, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    const auto colourLoadingLabel = [loadingLabel] {
        QPalette muted = loadingLabel->palette();
        muted.setColor(QPalette::WindowText, Style::colour(ColourRole::onSurfaceVariant));
        loadingLabel->setPalette(muted);
    };
    Style::followTheme(loadingLabel, colourLoadingLabel);

    m_content = new ContentRow(this, [this] { layoutPanes(); });
    m_content->setObjectName(QStringLiteral("homeContent"));
    m_leftPane = new LeftPane(hub, m_content);
    m_divider = new PaneDivider(hub, this, m_content);
    m_rightPane = new RightPane(hub, m_content);

    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    // The pane's entry points from the keyboard too.
    const auto addShortcut = [this](const QKeySequence& keys, const std::function<void()>& run) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        // The keys work anywhere in the window, not only while this screen has focus.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, run);
        addAction(action);
    };
    // A form opened (or already open) from the keyboard takes the typing that follows.
    addShortcut(QKeySequence::New, [this, hub] {
        hub->showCreationForm();
        m_rightPane->focusForm();
    });
    addShortcut(QKeySequence::Open, [this] { handleImportProject(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this, hub] {
        hub->showSettings();
        m_rightPane->focusForm();
    });

    // When the right pane lets go of focus, the left pane takes it back.
    connect(m_rightPane, &RightPane::focusDropped, m_leftPane, &LeftPane::takeBackFocus);
    connect(m_leftPane, &LeftPane::importRequested, this, &HomeScreen::handleImportProject);
    connect(m_leftPane, &LeftPane::openFolderRequested, this, &HomeScreen::openInExplorer);
    connect(hub, &ProjectProvider::changed, this, &HomeScreen::sync);
    connect(hub, &ProjectProvider::notice, this,
            [this](const QString& message) { UiUtils::showErrorSnackbar(this, message); });
    // The first sync picks the loading or content view and lays out the panes.
    sync();
}

QWidget* HomeScreen::divider() const {
    return m_divider;
}

// With a 1200 px row, upper is max(300, 1200 - 600 - 8) = 592, so a hub width of 700 shows as 592
// and 250 as 300. At 800 px, upper is 300 and the pane is always 300 wide.
int HomeScreen::shownLeftPaneWidth() const {
    const int available = m_content->width();
    const int upper = std::max(minimumLeftPaneWidth, available - rightPaneReserve - dividerWidth);
    return static_cast<int>(std::clamp(m_hub->leftPaneWidth(), static_cast<double>(minimumLeftPaneWidth),
                                       static_cast<double>(upper)));
}

void HomeScreen::sync() {
    m_stack->setCurrentWidget(m_hub->isLoading() ? m_loading : m_content);
    // m_laidOutWidth starts at -1, so the first sync always lays out.
    if (m_hub->leftPaneWidth() != m_laidOutWidth) {
        layoutPanes();
    }
    syncHostKeyQuestion();
}

void HomeScreen::syncHostKeyQuestion() {
    const std::optional<HostKeyQuestion> question = m_hub->hostKeyQuestion();
    if (m_hostKeyDialog && (!question || m_hostKeyDialog->question() != *question)) {
        // Answered or ended elsewhere (a stop of the launch): the dialog has nothing left to ask.
        HostKeyDialog* stale = m_hostKeyDialog;
        m_hostKeyDialog = nullptr;
        // Disconnected first: closing emits finished, and the handler below would otherwise answer
        // a question that is no longer asked.
        stale->disconnect(this);
        stale->close();
        stale->deleteLater();
    }
    // Only one dialog at a time, and none without a question.
    if (!question || m_hostKeyDialog) {
        return;
    }
    auto* dialog = new HostKeyDialog(*question, this);
    m_hostKeyDialog = dialog;
    // The pointer is cleared only if it still names this dialog. deleteLater keeps the dialog
    // alive for question() in the call that follows.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (m_hostKeyDialog == dialog) {
            m_hostKeyDialog = nullptr;
        }
        dialog->deleteLater();
        m_hub->answerHostKey(dialog->question(), result == QDialog::Accepted);
    });
    // open() shows the dialog modally and returns at once; the answer arrives through finished.
    dialog->open();
}

void HomeScreen::layoutPanes() {
    // Recorded even when nothing is placed, so sync does not retry for the same width; the next
    // resize lays out.
    m_laidOutWidth = m_hub->leftPaneWidth();
    const int width = m_content->width();
    const int height = m_content->height();
    if (width <= 0) {
        return;
    }
    const int left = shownLeftPaneWidth();
    m_leftPane->setGeometry(0, 0, left, height);
    m_divider->setGeometry(left, 0, dividerWidth, height);
    // The right pane takes the rest of the row, never a negative width.
    m_rightPane->setGeometry(left + dividerWidth, 0, std::max(0, width - left - dividerWidth), height);
}

void HomeScreen::handleImportProject() {
    AsyncUtils::startUnawaited(importProject(), QStringLiteral("Importing a project"));
}

QCoro::Task<> HomeScreen::importProject() {
    // The screen may be destroyed during the co_await, so it is watched through QPointer, and the
    // hub pointer is copied for use afterwards.
    QPointer<HomeScreen> self(this);
    ProjectProvider* hub = m_hub;
    // A service of its own (with its own binary manager), as the screen does not share the hub's.
    ProjectService service;
    const Result<Project> result = co_await service.importProject();
    // A result that arrives after the screen is gone or hidden is dropped.
    if (!self || !self->isVisible()) {
        co_return;
    }
    if (!result.isSuccess()) {
        const QString error = result.error().value_or(QString());
        // A cancelled picker comes back as this error text and is not shown.
        if (error != QLatin1String("No directory selected")) {
            UiUtils::showErrorSnackbar(self, error);
        }
        co_return;
    }
    co_await hub->addProject(result.value());
}

void HomeScreen::openInExplorer(const Project& project) {
    try {
        ProcessUtils::openInFileExplorer(project.path());
    } catch (const std::exception& error) {
        // In plain words: a missing file manager is named, without the "Exception: " label.
        UiUtils::showErrorSnackbar(this,
                                   QStringLiteral("Failed to open file explorer: ") +
                                       withoutExceptionLabel(errorDisplayText(error)),
                                   std::chrono::seconds(3));
    }
}
