/*
 * Drives one API key request per press, from the form's button to a key in the form's row or an
 * error message. `requestApiKey` checks the domain and starts the `run` coroutine unawaited. `run`
 * marks the service as requesting and asks the key service for a key, passing a callback that
 * copies the approval address, shows an `ApprovalDialog` while the form is visible and hands the
 * address to the browser. The callback and the coroutine share one `Run`, through which the
 * dialog's cancel reaches the end of the request. When the request ends, any dialog still open is
 * closed and either `keyReceived` or an error snackbar follows, unless the user cancelled.
 */
#include "widgets/forms/api_key_request_flow.h"

#include "platform/url_opener.h"
#include "services/key_request_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "widgets/ui_utils.h"
#include "widgets/forms/approval_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>
#include <memory>

// One request from the button press to its end.
struct ApiKeyRequestFlow::Run {
    // Becomes null once the dialog is deleted, which its `finished` connection schedules.
    QPointer<ApprovalDialog> dialog;
    // Set by the dialog's cancel; it suppresses both the key and the error message at the end.
    bool userCancelled = false;
};

// Parented to the form's widget, so the flow is deleted with it.
ApiKeyRequestFlow::ApiKeyRequestFlow(KeyRequestService* service, QWidget* dialogParent)
    : QObject(dialogParent)
    , m_service(service)
    , m_dialogParent(dialogParent) {}

void ApiKeyRequestFlow::requestApiKey(const QString& service, int rowIndex) {
    if (service.isEmpty()) {
        UiUtils::showErrorSnackbar(m_dialogParent, QStringLiteral("Please enter a service domain first"));
        return;
    }
    // The label names the request in the log if the coroutine fails without being awaited.
    AsyncUtils::startUnawaited(run(service, rowIndex), QStringLiteral("Requesting a key from ") + service);
}

bool ApiKeyRequestFlow::isRequesting(const QString& service) const {
    return m_requesting.contains(service);
}

void ApiKeyRequestFlow::setRequesting(const QString& service, bool requesting) {
    // `remove` reports whether the service was there, so the signal fires only when the state
    // really changes; a second `true` for the same service emits nothing.
    const bool changed = requesting ? !m_requesting.contains(service) : m_requesting.remove(service);
    if (requesting) {
        m_requesting.insert(service);
    }
    if (changed) {
        Q_EMIT requestingChanged(service, requesting);
    }
}

bool ApiKeyRequestFlow::formShown() const {
    return m_dialogParent && m_dialogParent->isVisible();
}

QCoro::Task<> ApiKeyRequestFlow::run(QString service, int rowIndex) {
    // The flow can be deleted while the request is awaited; `self` is checked before each use of
    // members afterwards.
    QPointer<ApiKeyRequestFlow> self(this);
    setRequesting(service, true);
    // Shared by the callback, the dialog's cancel handler and this coroutine, so it lasts as long
    // as the last of them.
    const auto current = std::make_shared<Run>();

    KeyRequestService::ApprovalCallback onApprovalUrl = [self, current](const QString& approvalUrl,
                                                                        const QString& requestId) {
        // The address goes to the clipboard even when no dialog can be shown.
        QGuiApplication::clipboard()->setText(approvalUrl);
        if (self && self->formShown()) {
            auto* dialog = new ApprovalDialog(approvalUrl, requestId, self->m_dialogParent);
            connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
            KeyRequestService* keyRequests = self->m_service;
            // `self` is the context, so the handler goes away with the flow. It marks the run as
            // cancelled before asking the service to stop.
            connect(dialog, &ApprovalDialog::cancelledByUser, self, [current, keyRequests]() {
                current->userCancelled = true;
                keyRequests->cancelRequest();
            });
            current->dialog = dialog;
            dialog->open();
        }
        // Only web addresses are handed to the browser; any other address stays in the dialog for the user.
        if (!UrlOpener::openWebUrl(QUrl(approvalUrl))) {
            qCInfo(lcKeys).noquote() << "The approval address was not opened in a browser:" << approvalUrl;
        }
    };

    std::optional<QString> key;
    QString failure;
    try {
        // Any exception from the request becomes the failure text and leaves `key` empty.
        auto requesting = m_service->requestAndAwaitKey(std::move(onApprovalUrl), service);
        key = co_await std::move(requesting);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    // After the flow's deletion nothing of it is touched, not even the requesting state.
    if (!self) {
        co_return;
    }
    // A key that arrives after the user cancelled is dropped without a message.
    if (key && current->userCancelled) {
        setRequesting(service, false);
        co_return;
    }
    if (current->dialog) {
        current->dialog->closeByFlow();
    }
    if (key) {
        // The key goes into the row only; it is stored when the user saves the form.
        Q_EMIT keyReceived(rowIndex, *key);
        // A handler of `keyReceived` may have deleted the flow, so `self` is checked again.
        if (!self) {
            co_return;
        }
        setRequesting(service, false);
        UiUtils::showPrimarySnackbar(m_dialogParent, QStringLiteral("API key received successfully!"));
        co_return;
    }
    setRequesting(service, false);
    // No error is shown when the user cancelled or the form has been hidden.
    if (formShown() && !current->userCancelled) {
        UiUtils::showErrorSnackbar(m_dialogParent, withoutExceptionLabel(failure));
    }
}
