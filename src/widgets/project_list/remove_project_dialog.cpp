#include "widgets/project_list/remove_project_dialog.h"

#include "base/style.h"
#include "base/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RemoveProjectDialog::RemoveProjectDialog(const QString& projectName, QWidget* parent)
    : QDialog(parent)
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
    , m_remove(new QPushButton(QStringLiteral("Remove"))) {
    setObjectName(QStringLiteral("removeProjectDialog"));
    setWindowTitle(QStringLiteral("Remove Project"));
    setModal(true);

    auto* title = new QLabel(QStringLiteral("Remove Project"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    title->setFont(titleFont);
    auto* content =
        new QLabel(QStringLiteral("Remove \"") + projectName +
                       QStringLiteral("\" from the list?\n\nThis will not delete the project files."),
                   this);
    content->setObjectName(QStringLiteral("dialogContent"));
    content->setWordWrap(true);
    content->setTextFormat(Qt::PlainText);

    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_remove->setObjectName(QStringLiteral("removeButton"));
    m_remove->setDefault(true);
    // Cancel, then the filled Remove at the end, on every desktop.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_remove);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(content);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    setMinimumWidth(400);
    setMaximumWidth(520);

    Style::followTheme(this, [this] { applyTheme(); });
}

void RemoveProjectDialog::applyTheme() {
    // The dialog's surface and its two buttons: a text button and a filled one, both pill-shaped.
    setStyleSheet(QStringLiteral("QDialog { background: %1; }"
                                 "QLabel { color: %2; }"
                                 "QLabel#dialogContent { color: %3; }"
                                 "QPushButton { border: none; border-radius: 18px; padding: 0 18px;"
                                 " min-height: 36px; font-weight: 600; }"
                                 "QPushButton#cancelButton { background: transparent; color: %4; }"
                                 "QPushButton#cancelButton:hover { background: %5; }"
                                 "QPushButton#removeButton { background: %4; color: %6; }"
                                 "QPushButton#removeButton:hover { background: %7; }")
                      .arg(Style::css(ColourRole::surfaceContainerHigh), Style::css(ColourRole::onSurface),
                           Style::css(ColourRole::onSurfaceVariant), Style::css(ColourRole::primary),
                           Style::css(ColourRole::primary, 0.1), Style::css(ColourRole::onPrimary),
                           Style::css(Style::colour(ColourRole::primary).lighter(112))));
}
