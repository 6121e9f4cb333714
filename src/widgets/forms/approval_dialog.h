#pragma once

#include <QDialog>
#include <QString>

// "Approve Key Request": tells the user where to approve a key request in the browser and waits. Cancel, the
// Escape key and closing the window are the user's cancel (cancelledByUser); closeByFlow() shuts the dialog
// without that, when the request has ended on its own.
class ApprovalDialog : public QDialog {
    Q_OBJECT

public:
    ApprovalDialog(const QString& approvalUrl, const QString& requestId, QWidget* parent);

    // Closes the dialog because the request ended; not a cancellation.
    void closeByFlow();

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void cancelledByUser();

private:
    bool m_closingByFlow = false;
};
