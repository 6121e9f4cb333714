/*
 * Shows the confirmation for a server whose host key is unknown. The host and fingerprint are put
 * into the message, and the question is kept so the caller can read it back after the answer.
 */
#include "widgets/host_key_dialog.h"

#include <QLabel>

HostKeyDialog::HostKeyDialog(HostKeyQuestion question, QWidget* parent)
    : ConfirmationDialog(
          QStringLiteral("Unknown Server"),
          QStringLiteral(
              "%1 is not a known server yet. Its host key has the fingerprint\n\n%2\n\nTrust it only if "
              "this is the fingerprint of that server's key. It is then added to your known hosts.")
              .arg(question.host, question.fingerprint),
          QStringLiteral("Trust and launch"), QStringLiteral("trustHostKeyButton"), parent)
    , m_question(std::move(question)) {
    setObjectName(QStringLiteral("hostKeyDialog"));
    makeCancelTheDefault();
    // If no child label carries that object name, the text is left as it is.
    if (auto* content = findChild<QLabel*>(QStringLiteral("dialogContent"))) {
        content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
}
