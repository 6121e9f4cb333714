/*
 * Asks for confirmation with the project's name in quotes and a note that its files stay, through
 * the base dialog's title, message, confirm label and confirm button name.
 */
#include "widgets/project_list/remove_project_dialog.h"

RemoveProjectDialog::RemoveProjectDialog(const QString& projectName, QWidget* parent)
    : ConfirmationDialog(QStringLiteral("Remove Project"),
                         QStringLiteral("Remove \"") + projectName +
                             QStringLiteral("\" from the list?\n\nThis will not delete the project files."),
                         QStringLiteral("Remove"), QStringLiteral("removeButton"), parent) {
    setObjectName(QStringLiteral("removeProjectDialog"));
}
