#pragma once

#include "models/project.h"
#include "widgets/forms/form_parts.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class ProjectService;
class QLineEdit;
class QPushButton;

// Edits what the application keeps in a project's package.json: the scripts (its tasks), the uploaded
// directory and the launch targets. It reads the file when it opens; a save writes those keys into the file's
// content as it is on disk at that moment, so every other member keeps its value and place.
//
// After a failed load the form does not save: its rows would lack whatever the load did not reach, and
// writing them would drop that from the file. The error box offers Reload instead.
class ProjectConfigForm : public FormFrame {
    Q_OBJECT
public:
    using SavedCallback = std::function<QCoro::Task<>(Project)>;

    ProjectConfigForm(Project project, std::shared_ptr<ProjectService> projectService,
                      std::function<void()> onCancel, SavedCallback onSaved, QWidget* parent = nullptr);

    // The form's identity: a form for another path is a new form.
    [[nodiscard]] const QString& projectPath() const { return m_project.path(); }

private:
    CardRow* addTask(const QString& name, const QString& command);
    CardRow* addLaunchTarget(const QString& name, const QString& domain, const QString& service);
    void setLoadFailed(const std::optional<QString>& error);

    QCoro::Task<> loadConfiguration();
    QCoro::Task<> saveConfiguration();

    Project m_project;
    std::shared_ptr<ProjectService> m_projectService;
    std::function<void()> m_onCancel;
    SavedCallback m_onSaved;

    NoticeBox* m_errorBox;
    QPushButton* m_reload;
    CardList* m_tasks;
    QLineEdit* m_directory;
    CardList* m_sites;
    QPushButton* m_save;
    bool m_loadFailed = false;
};
