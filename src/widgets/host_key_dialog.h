#pragma once

#include "providers/host_key_question.h"
#include "widgets/confirmation_dialog.h"

// Asks whether to trust a server's host key that the known hosts do not hold yet, showing its fingerprint
// (selectable, to compare with what the server's administrator gives). Cancel is the default: Enter alone
// trusts nothing.
class HostKeyDialog : public ConfirmationDialog {
    Q_OBJECT
public:
    explicit HostKeyDialog(HostKeyQuestion question, QWidget* parent = nullptr);

    [[nodiscard]] const HostKeyQuestion& question() const { return m_question; }

private:
    HostKeyQuestion m_question;
};
