/*
 * Builds the fixed-width approval dialog: a title, an intro line, an optional selectable request
 * ID, the approval address in a wrapping read-only view, a note that it was copied, a waiting line
 * with a spinner, and a default Cancel button. Closing takes one of two paths that share
 * m_closingByFlow. closeByFlow sets the flag and finishes with Accepted. reject emits
 * cancelledByUser only while the flag is unset and the dialog is still visible.
 */
#include "widgets/forms/approval_dialog.h"

#include "base/style.h"
#include "widgets/confirmation_dialog.h"
#include "widgets/spinner.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The approval address: selectable, monospace, wrapped anywhere so that a long address is never cut off, as
// tall as its lines at the given width.
class UrlView : public QTextEdit {
public:
    UrlView(const QString& url, int width, QWidget* parent)
        : QTextEdit(parent) {
        setObjectName(QStringLiteral("approvalUrl"));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Selected with the mouse; the keyboard stays with the dialog's buttons.
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lines wrap at a fixed pixel width rather than the widget's width. WrapAnywhere breaks
        // inside words, since an address often has no space to break at.
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(width);
        setWordWrapMode(QTextOption::WrapAnywhere);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(12);
        setFont(font);
        // With no document margin, the document's height is exactly the height of its text lines,
        // which the fixed size below relies on.
        document()->setDocumentMargin(0);
        QPalette colours = palette();
        // A transparent base lets the dialog's own background show through, so the address reads
        // like a label that can be selected.
        colours.setColor(QPalette::Base, Qt::transparent);
        setPalette(colours);
        setPlainText(url);
        // The document is laid out at the final width before it is measured. ceil rounds a
        // fractional height up, e.g. 47.3 pixels becomes 48, so the last line is not clipped.
        document()->setTextWidth(width);
        setFixedSize(width, static_cast<int>(std::ceil(document()->size().height())));
    }
};

QLabel* textLine(const QString& text, QWidget* parent, const QString& name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

ApprovalDialog::ApprovalDialog(const QString& approvalUrl, const QString& requestId, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("approvalDialog"));
    // Window-modal: only the parent's window is blocked while the dialog is open, not every window
    // of the application.
    setWindowModality(Qt::WindowModal);
    DialogLook::apply(this);

    // A fixed width: the address wraps to it, and the dialog is exactly as tall as its lines.
    constexpr int contentWidth = 480;
    constexpr int margin = 24;
    auto* layout = new QVBoxLayout(this);
    // With SetFixedSize the dialog takes the size its layout asks for and cannot be resized by the
    // user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(margin, 20, margin, 16);
    layout->setSpacing(10);
    layout->addWidget(DialogLook::title(QStringLiteral("Approve Key Request"), this));
    layout->addSpacing(6);
    layout->addWidget(textLine(QStringLiteral("Opening your browser to approve the API key request..."), this,
                               QStringLiteral("approvalIntro")));

    if (!requestId.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new QLabel(QStringLiteral("Request ID: "), this));
        auto* id = new QLabel(requestId, this);
        id->setObjectName(QStringLiteral("requestId"));
        id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setBold(true);
        id->setFont(mono);
        row->addWidget(id);
        row->addStretch();
        layout->addLayout(row);
    }

    layout->addSpacing(4);
    layout->addWidget(textLine(QStringLiteral("If the browser doesn't open automatically, visit:"), this,
                               QStringLiteral("approvalVisit")));
    layout->addWidget(new UrlView(approvalUrl, contentWidth, this));
    QLabel* copied =
        textLine(QStringLiteral("(URL copied to clipboard)"), this, QStringLiteral("approvalCopied"));
    copied->setProperty("muted", true);
    layout->addWidget(copied);

    layout->addSpacing(8);
    QLabel* waiting =
        textLine(QStringLiteral("Waiting for approval..."), this, QStringLiteral("approvalWaiting"));
    waiting->setAlignment(Qt::AlignHCenter);
    layout->addWidget(waiting);
    auto* spinner = new Spinner(32, 3.5, this);
    spinner->setObjectName(QStringLiteral("approvalSpinner"));
    layout->addWidget(spinner, 0, Qt::AlignHCenter);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("approvalCancel"));
    cancel->setDefault(true);
    // Connected to reject, so the button takes the same path as Escape and is reported as the
    // user's cancel.
    connect(cancel, &QPushButton::clicked, this, &ApprovalDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    layout->addSpacing(4);
    layout->addLayout(buttons);
}

void ApprovalDialog::closeByFlow() {
    // The flag stays set, so a reject that arrives after this is not reported as the user's
    // cancel.
    m_closingByFlow = true;
    done(QDialog::Accepted);
}

void ApprovalDialog::reject() {
    // Cancel, Escape and the window's close button all end here; the flow's own close does not.
    const bool byUser = !m_closingByFlow && isVisible();
    QDialog::reject();
    if (byUser) {
        Q_EMIT cancelledByUser();
    }
}
