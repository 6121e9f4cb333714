#pragma once

#include "models/project.h"
#include "widgets/forms/form_parts.h"

#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

class ProjectProvider;
class QButtonGroup;
class QLineEdit;

// The right pane's form for a new project: its name, the folder to create it in (remembered for next time)
// and its template. Submitting hands the creation to the hub, which shows its output meanwhile.
class ProjectCreationForm : public FormFrame {
    Q_OBJECT
public:
    ProjectCreationForm(ProjectProvider* hub, std::function<void()> onCancel, QWidget* parent = nullptr);

    [[nodiscard]] ProjectType selectedType() const { return m_selectedType; }

private:
    QWidget* buildTypeCard(ProjectType type);
    // Checks the fields; shows each field's message (or none) and returns whether all passed.
    bool validate();
    QCoro::Task<> loadParentDirectory();
    QCoro::Task<> selectLocation();
    QCoro::Task<> createProject();

    QPointer<ProjectProvider> m_hub;
    std::function<void()> m_onCancel;
    QLineEdit* m_name;
    FieldError* m_nameError;
    QLineEdit* m_parentDirectory;
    FieldError* m_parentDirectoryError;
    QButtonGroup* m_types;
    ProjectType m_selectedType = ProjectType::defaultType;
    // Set once the user picked a folder, so that a late answer of the stored one does not replace it.
    bool m_parentDirectoryChosen = false;
};
