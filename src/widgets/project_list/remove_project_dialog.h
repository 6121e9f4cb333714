#pragma once

#include <QDialog>

class QPushButton;

// Asks before a project leaves the list: "Remove Project", with Cancel and a filled Remove. The files stay.
class RemoveProjectDialog : public QDialog {
    Q_OBJECT
public:
    RemoveProjectDialog(const QString& projectName, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* removeButton() const { return m_remove; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    void applyTheme();

    QPushButton* m_cancel;
    QPushButton* m_remove;
};
