#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The look the window's dialogs share: the dialog's own surface, a title inside the dialog, muted text
// (objectName "dialogContent", or property muted=true), text buttons and a filled one (property
// confirms=true).
namespace DialogLook {
// The in-dialog title (objectName "dialogTitle"); also the dialog's window title and accessible name.
[[nodiscard]] QLabel* title(const QString& text, QDialog* dialog);
// Gives the dialog the surface and button styles, following the theme.
void apply(QDialog* dialog);
} // namespace DialogLook

// Asks before something that is not undone at a click: a title, what will happen, then Cancel and a filled
// button that goes ahead (the default, so Enter confirms and Escape cancels).
class ConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    // `confirmLabel` names the filled button; `confirmObjectName` is how tests and styles find it.
    ConfirmationDialog(const QString& title, const QString& text, const QString& confirmLabel,
                       const QString& confirmObjectName, QWidget* parent = nullptr);

    // For what is hard to take back: Cancel becomes the default and takes focus, so Enter does nothing rash.
    void makeCancelTheDefault();

    [[nodiscard]] QPushButton* confirmButton() const { return m_confirm; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};
