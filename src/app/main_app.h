#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QPointer>

class ProjectProvider;

// The one window. Its close button does not close it: it asks the application, which shuts down in order.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

Q_SIGNALS:
    void closeRequested();
    void firstShown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_shown = false;
};

// The application root: builds the window and its home screen, owns the state hub once a view asked for it,
// and on close disposes the hub before destroying the window.
class MainApp : public QObject {
    Q_OBJECT
public:
    explicit MainApp(QObject* parent = nullptr);
    ~MainApp() override;

    // Shows the window; the home screen is built on its first show and creates the hub by reading it.
    void run();
    [[nodiscard]] MainWindow* window() const { return m_window; }

    // The hub, created on first use. The process-wide currentProvider() follows it.
    ProjectProvider* provider();
    static ProjectProvider* currentProvider();

    // Disposes the hub (if one exists), then destroys the window.
    void onWindowClose();

    // The app's own icon (window, task bar).
    [[nodiscard]] static QIcon applicationIcon();

Q_SIGNALS:
    void windowDestroyed();

private:
    void buildHome();

    QPointer<MainWindow> m_window;
    ProjectProvider* m_provider = nullptr;
};
