#pragma once

#include <QDialog>

class QPushButton;

// Asks before something that is not undone at a click: a title, what will happen, then Cancel and a filled
// button that goes ahead (the default, so Enter confirms and Escape cancels).
class ConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    // `confirmLabel` names the filled button; `confirmObjectName` is how tests and styles find it.
    ConfirmationDialog(const QString& title, const QString& text, const QString& confirmLabel,
                       const QString& confirmObjectName, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* confirmButton() const { return m_confirm; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    void applyTheme();

    QPushButton* m_cancel;
    QPushButton* m_confirm;
};
