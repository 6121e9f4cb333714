#pragma once

#include <QWidget>

class ProjectProvider;
class QLabel;
class QListWidget;
class QStackedWidget;

// The home view: "Loading projects..." while the stored list loads, then the projects and the error rows.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(ProjectProvider* provider, QWidget* parent = nullptr);

private:
    void render();

    ProjectProvider* m_provider;
    QStackedWidget* m_stack;
    QLabel* m_loading;
    QListWidget* m_list;
};
