/*
 * Builds the single main window, wires its close and first-show signals to the application object,
 * and holds the project hub that views share. Construction sizes the window and adds a Ctrl+Q
 * action that takes the same close path as the title-bar button. run() shows the window, and the
 * first show builds the home screen, which creates the hub through provider(). Closing disposes
 * the hub, deletes the window and emits windowDestroyed; the hub object itself is deleted only in
 * the destructor.
 */
#include "app/main_app.h"

#include "app/window_size.h"
#include "base/app_config.h"
#include "providers/project_provider.h"
#include "screens/home_screen.h"
#include "widgets/return_presses_buttons.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>

// The resources live in the static core library, so they are registered by hand before first use.
static void registerAppResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {
// A guarded pointer that becomes null on its own once the hub is deleted, so currentProvider()
// never returns a dangling pointer.
QPointer<ProjectProvider> currentProviderInstance;
} // namespace

QIcon MainApp::applicationIcon() {
    // A function-local static, so the resources are registered on the first call only, before the
    // icon file is looked up.
    static const bool registered = (registerAppResources(), true);
    Q_UNUSED(registered);
    return QIcon(QStringLiteral(":/app/master-vorn.svg"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event stops Qt from closing the window by itself; onWindowClose then decides
    // what goes down and in which order.
    event->ignore();
    Q_EMIT closeRequested();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // showEvent can arrive again after the window is hidden and shown; the flag makes firstShown
    // fire only once.
    if (!m_shown) {
        m_shown = true;
        Q_EMIT firstShown();
    }
}

MainApp::MainApp(QObject* parent)
    : QObject(parent)
    , m_window(new MainWindow) {
    m_window->setWindowTitle(QString::fromUtf8(AppConfig::appTitle));
    m_window->setWindowIcon(applicationIcon());
    // The default is 1200x800 and the minimum 640x480, each shrunk to the screen's free area; on a
    // 1024x700 area the window opens at 1024x700, centred.
    WindowSize::fitToScreen(m_window, QSize(1200, 800), QSize(640, 480));
    connect(m_window, &MainWindow::closeRequested, this, &MainApp::onWindowClose);
    // Ctrl+Q quits as the close button does: the hub stops every task first.
    auto* quit = new QAction(m_window);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    // QWidget::close delivers a close event to closeEvent, so Ctrl+Q goes through the same ordered
    // shutdown as the close button.
    connect(quit, &QAction::triggered, m_window, &QWidget::close);
    m_window->addAction(quit);
    ReturnPressesButtons::install(this);
    connect(m_window, &MainWindow::firstShown, this, &MainApp::buildHome);
}

MainApp::~MainApp() {
    // m_window is a QPointer, so it is null if onWindowClose already deleted the window, and
    // deleting null does nothing.
    delete m_window;
    if (m_provider != nullptr) {
        m_provider->dispose();
        delete m_provider;
    }
}

void MainApp::run() {
    m_window->show();
}

void MainApp::buildHome() {
    // Guards against a window that is already gone and against a second call installing a second
    // home screen.
    if (m_window && m_window->centralWidget() == nullptr) {
        m_window->setCentralWidget(new HomeScreen(provider()));
    }
}

ProjectProvider* MainApp::provider() {
    if (m_provider == nullptr) {
        m_provider = new ProjectProvider;
        currentProviderInstance = m_provider;
    }
    return m_provider;
}

ProjectProvider* MainApp::currentProvider() {
    return currentProviderInstance.data();
}

void MainApp::onWindowClose() {
    if (m_provider != nullptr) {
        m_provider->dispose();
    }
    if (m_window) {
        // The views go with the window; the hub stays until the app object itself goes.
        delete m_window;
    }
    // Emitted even when there was no window left to delete.
    Q_EMIT windowDestroyed();
}
