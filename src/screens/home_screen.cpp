#include "screens/home_screen.h"

#include "app/theme.h"
#include "providers/project_provider.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

HomeScreen::HomeScreen(ProjectProvider* provider, QWidget* parent)
    : QWidget(parent)
    , m_provider(provider)
    , m_stack(new QStackedWidget(this))
    , m_loading(new QLabel(QStringLiteral("Loading projects..."), this))
    , m_list(new QListWidget(this)) {
    m_loading->setObjectName(QStringLiteral("loadingLabel"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_list->setObjectName(QStringLiteral("projectList"));
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_list);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    connect(m_provider, &ProjectProvider::changed, this, &HomeScreen::render);
    render();
}

void HomeScreen::render() {
    if (m_provider->isLoading()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    m_list->clear();
    const Theme& theme = Theme::current();
    for (const QString& path : m_provider->importingPaths()) {
        m_list->addItem(QDir(path).dirName() + QStringLiteral(" - Importing..."));
    }
    for (const Project& project : m_provider->projects()) {
        if (m_provider->importingPaths().contains(project.path())) {
            continue;
        }
        auto* item = new QListWidgetItem(project.name() + QStringLiteral("\n") + project.path(), m_list);
        item->setData(Qt::UserRole, project.path());
    }
    for (const auto& [path, error] : m_provider->importErrors()) {
        auto* item = new QListWidgetItem(path + QStringLiteral("\n") + error, m_list);
        item->setForeground(theme.role(QStringLiteral("error")));
    }
    m_stack->setCurrentWidget(m_list);
}
