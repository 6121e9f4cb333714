#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

class KeyRequestService;
class QWidget;

// The settings form's "Request API Key": asks the service for a key through the browser, shows the approval
// dialog while the user approves it, and hands the key to the form's row. Holds no widgets of the form: the
// form wires keyReceived and requestingChanged to its rows.
class ApiKeyRequestFlow : public QObject {
    Q_OBJECT
public:
    // `dialogParent`: the form; the approval dialog is its child and nothing is shown once it is gone.
    ApiKeyRequestFlow(KeyRequestService* service, QWidget* dialogParent);
    // `_requestApiKey(service, rowIndex)`: empty service -> the message bar "Please enter a service domain
    // first"; else marks the service requesting, copies the approval URL to the clipboard, opens the approval
    // dialog and the browser (UrlOpener::openWebUrl: only http/https; anything else is shown, not opened),
    // and ends with keyReceived or a failure message bar (not after a user cancel).
    void requestApiKey(const QString& service, int rowIndex);
    [[nodiscard]] bool isRequesting(const QString& service) const;

Q_SIGNALS:
    void requestingChanged(const QString& service, bool requesting);
    void keyReceived(int rowIndex, const QString& apiKey);

private:
    struct Run;

    QCoro::Task<> run(QString service, int rowIndex);
    void setRequesting(const QString& service, bool requesting);
    [[nodiscard]] bool formShown() const;

    KeyRequestService* m_service;
    QPointer<QWidget> m_dialogParent;
    QSet<QString> m_requesting;
};
