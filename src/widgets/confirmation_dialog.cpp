/*
 * Gives dialogs a shared look and builds a modal confirmation dialog from it. `DialogLook::title`
 * makes the heading label and sets the dialog's window title and accessible name.
 * `DialogLook::apply` installs a style sheet that picks out labels and buttons by object name and
 * property. `ConfirmationDialog` puts a heading, word-wrapped plain text and a row with Cancel and
 * the filled confirm button into one vertical layout, then calls `apply` last. The properties and
 * object names it sets are the ones the style sheet's selectors match.
 */
#include "widgets/confirmation_dialog.h"

#include "base/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace DialogLook {

// The label is returned, not placed: the caller adds it to its layout. Plain text shows any markup
// in the title as it stands; the font is 1.45 times the label's default point size.
QLabel* title(const QString& text, QDialog* dialog) {
    dialog->setWindowTitle(text);
    dialog->setAccessibleName(text);
    auto* heading = new QLabel(text, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont titleFont = heading->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    heading->setFont(titleFont);
    return heading;
}

void apply(QDialog* dialog) {
    // The dialog's surface and its buttons: text buttons and a filled one, all pill-shaped.
    Style::followTheme(dialog, [dialog] {
        dialog->setStyleSheet(
            QStringLiteral("QDialog { background: %1; }"
                           "QLabel { color: %2; }"
                           "QLabel#dialogContent, QLabel[muted=\"true\"] { color: %3; }"
                           "QPushButton { border: none; border-radius: 18px; padding: 0 18px;"
                           " min-height: 36px; font-weight: 600; background: transparent; color: %4; }"
                           "QPushButton:hover { background: %5; }"
                           "QPushButton[confirms=\"true\"] { background: %4; color: %6; }"
                           "QPushButton[confirms=\"true\"]:hover { background: %7; }")
                .arg(Style::css(ColourRole::surfaceContainerHigh), Style::css(ColourRole::onSurface),
                     Style::css(ColourRole::onSurfaceVariant), Style::css(ColourRole::primary),
                     Style::css(ColourRole::primary, 0.1), Style::css(ColourRole::onPrimary),
                     Style::css(Style::colour(ColourRole::primary).lighter(112))));
    });
}

} // namespace DialogLook

// The buttons start without a parent and are reparented to the dialog once the layout holding them
// is installed on it.
ConfirmationDialog::ConfirmationDialog(const QString& title, const QString& text, const QString& confirmLabel,
                                       const QString& confirmObjectName, QWidget* parent)
    : QDialog(parent)
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
    , m_confirm(new QPushButton(confirmLabel)) {
    setModal(true);

    QLabel* heading = DialogLook::title(title, this);
    auto* content = new QLabel(text, this);
    content->setObjectName(QStringLiteral("dialogContent"));
    content->setWordWrap(true);
    // Plain text, so the text shows as given and is never read as markup.
    content->setTextFormat(Qt::PlainText);
    setAccessibleDescription(text);

    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm->setObjectName(confirmObjectName);
    // Matches the style sheet's `confirms="true"` selector, which gives the filled look.
    m_confirm->setProperty("confirms", true);
    m_confirm->setDefault(true);
    // Cancel, then the filled button at the end, on every desktop.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    // Cancel rejects and confirm accepts, so the caller reads the choice from the dialog's result.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(content);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    // The width bounds give the word-wrapped text a set range of line lengths.
    setMinimumWidth(400);
    setMaximumWidth(520);

    DialogLook::apply(this);
}

void ConfirmationDialog::makeCancelTheDefault() {
    m_confirm->setDefault(false);
    // Auto-default is cleared too, or the confirm button would take the default role back as soon
    // as it gained focus.
    m_confirm->setAutoDefault(false);
    m_cancel->setDefault(true);
    m_cancel->setFocus(Qt::OtherFocusReason);
}
