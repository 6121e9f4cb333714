#include "widgets/confirmation_dialog.h"

#include "base/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ConfirmationDialog::ConfirmationDialog(const QString& title, const QString& text, const QString& confirmLabel,
                                       const QString& confirmObjectName, QWidget* parent)
    : QDialog(parent)
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
    , m_confirm(new QPushButton(confirmLabel)) {
    setWindowTitle(title);
    setModal(true);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = heading->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    heading->setFont(titleFont);
    auto* content = new QLabel(text, this);
    content->setObjectName(QStringLiteral("dialogContent"));
    content->setWordWrap(true);
    content->setTextFormat(Qt::PlainText);
    setAccessibleName(title);
    setAccessibleDescription(text);

    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm->setObjectName(confirmObjectName);
    m_confirm->setProperty("confirms", true);
    m_confirm->setDefault(true);
    // Cancel, then the filled button at the end, on every desktop.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addWidget(content);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(400);
    setMaximumWidth(520);

    Style::followTheme(this, [this] { applyTheme(); });
}

void ConfirmationDialog::applyTheme() {
    // The dialog's surface and its two buttons: a text button and a filled one, both pill-shaped.
    setStyleSheet(QStringLiteral("QDialog { background: %1; }"
                                 "QLabel { color: %2; }"
                                 "QLabel#dialogContent { color: %3; }"
                                 "QPushButton { border: none; border-radius: 18px; padding: 0 18px;"
                                 " min-height: 36px; font-weight: 600; }"
                                 "QPushButton#cancelButton { background: transparent; color: %4; }"
                                 "QPushButton#cancelButton:hover { background: %5; }"
                                 "QPushButton[confirms=\"true\"] { background: %4; color: %6; }"
                                 "QPushButton[confirms=\"true\"]:hover { background: %7; }")
                      .arg(Style::css(ColourRole::surfaceContainerHigh), Style::css(ColourRole::onSurface),
                           Style::css(ColourRole::onSurfaceVariant), Style::css(ColourRole::primary),
                           Style::css(ColourRole::primary, 0.1), Style::css(ColourRole::onPrimary),
                           Style::css(Style::colour(ColourRole::primary).lighter(112))));
}
