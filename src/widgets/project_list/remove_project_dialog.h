#pragma once

#include "widgets/confirmation_dialog.h"

// Asks before a project leaves the list: "Remove Project", with Cancel and a filled Remove. The files stay.
class RemoveProjectDialog : public ConfirmationDialog {
    Q_OBJECT
public:
    RemoveProjectDialog(const QString& projectName, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* removeButton() const { return confirmButton(); }
};
