#pragma once

#include "models/project.h"
#include "widgets/forms/form_parts.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class ProjectService;
class QLineEdit;
class QPushButton;

// Adds a launch target to a project: the hosting provider and the domain to publish to. The site is named
// after the domain. Saving writes it into package.json and hands the re-read project on; the hub then
// launches it at once.
class LaunchTargetForm : public FormFrame {
    Q_OBJECT
public:
    using SavedCallback = std::function<QCoro::Task<>(Project)>;

    LaunchTargetForm(Project project, std::shared_ptr<ProjectService> projectService,
                     std::function<void()> onCancel, SavedCallback onSaved, QWidget* parent = nullptr);

    // The form's identity: a form for another path is a new form.
    [[nodiscard]] const QString& projectPath() const { return m_project.path(); }

private:
    bool validate();
    QCoro::Task<> saveLaunchTarget();

    Project m_project;
    std::shared_ptr<ProjectService> m_projectService;
    std::function<void()> m_onCancel;
    SavedCallback m_onSaved;

    QLineEdit* m_provider;
    FieldError* m_providerError;
    QLineEdit* m_domain;
    FieldError* m_domainError;
    QPushButton* m_launch;
    // Never shown: the site's name, always the trimmed domain.
    QString m_siteName;
};
