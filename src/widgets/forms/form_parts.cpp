/*
 * Builds the shared pieces of the settings forms: a themed header, a frame that flips between a
 * busy spinner page and a scrolling content column, notice boxes, field errors and label helpers,
 * a grid that rearranges its fields by width, and a list of cards reordered by drag or keyboard.
 * Colours that depend on the theme are set inside Style::followTheme callbacks, so they are
 * applied again when the theme changes. FormFrame derives tab order and first focus by walking its
 * header and content layouts in order. CardList keeps its cards first in its layout, in display
 * order, with the empty-state frame after them; CardRow starts drags and key moves that CardList
 * carries out through reorder.
 */
#include "widgets/forms/form_parts.h"

#include "base/style.h"
#include "platform/url_opener.h"
#include "publish/publish_target.h"
#include "widgets/spinner.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Wide enough for two text fields side by side; wider lines are hard to read.
constexpr int contentMaximumWidth = 880;

// An icon in a theme role, following the theme.
QLabel* iconLabel(Icons::Name icon, ColourRole role, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is rendered at the label's device pixel ratio, so the icon stays sharp on
    // high-density screens. It is rendered again on each theme change.
    Style::followTheme(label, [label, icon, role, size] {
        label->setPixmap(
            Icons::get(icon, Style::colour(role)).pixmap(QSize(size, size), label->devicePixelRatioF()));
    });
    label->setFixedSize(size, size);
    return label;
}

// Text fields, buttons and icon buttons of every form, in the theme's colours.
QString formStyleSheet() {
    // The second .arg fills %10 to %12, which are the lowest markers left once the first call has
    // filled %1 to %9. Focused borders are a pixel wider and their padding a pixel narrower (1px +
    // 5px against 2px + 4px), so a field or button keeps its size when it gains focus.
    return QStringLiteral(
               "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 5px 8px; selection-background-color: %4; selection-color: %5;"
               " lineedit-password-character: 8226; }"
               "QLineEdit:focus { border: 2px solid %4; padding: 4px 7px; }"
               "QLineEdit:read-only { background: %6; }"
               "QPushButton { background: transparent; color: %4; border: 1px solid %3; border-radius: 6px;"
               " padding: 6px 16px; min-width: 64px; }"
               "QPushButton:hover { background: %7; }"
               "QPushButton:pressed { background: %8; }"
               "QPushButton:focus { border: 2px solid %4; padding: 5px 15px; }"
               "QPushButton:disabled { color: %9; border-color: %10; }"
               "QPushButton[primary=\"true\"] { background: %4; color: %5; border: 1px solid %4; }"
               "QPushButton[primary=\"true\"]:hover { background: %11; border-color: %11; }"
               "QPushButton[primary=\"true\"]:focus { border: 2px solid %2; padding: 5px 15px; }"
               "QPushButton[primary=\"true\"]:disabled { background: %10; color: %9; border-color: %10; }"
               "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 6px;"
               " padding: 3px; }"
               "QToolButton:hover { background: %7; }"
               "QToolButton:pressed { background: %8; }"
               "QToolButton:focus { border: 1px solid %4; }"
               "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px; border: 2px solid "
               "%12; }"
               "QRadioButton::indicator:checked { border-color: %4; background: qradialgradient(cx: 0.5, cy: "
               "0.5,"
               " radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %4, stop: 0.55 %4, stop: 0.6 transparent); }"
               "QRadioButton::indicator:focus { border-color: %4; }")
        .arg(Style::css(ColourRole::surfaceContainerLowest), Style::css(ColourRole::onSurface),
             Style::css(ColourRole::outline), Style::css(ColourRole::primary),
             Style::css(ColourRole::onPrimary), Style::css(ColourRole::surfaceContainer),
             Style::css(ColourRole::primary, 0.08), Style::css(ColourRole::primary, 0.14),
             Style::css(ColourRole::onSurface, 0.38))
        .arg(Style::css(ColourRole::onSurface, 0.12), Style::css(ColourRole::primary, 0.88),
             Style::css(ColourRole::onSurfaceVariant));
}

} // namespace

// --- FormHeader ---

FormHeader::FormHeader(Icons::Name icon, const QString& title, bool closable, QWidget* parent)
    : QFrame(parent)
    , m_title(new QLabel(title, this)) {
    setObjectName(QStringLiteral("formHeader"));
    Style::followTheme(this, [this] {
        setStyleSheet(
            QStringLiteral("QFrame#formHeader { background: %1; border: none; border-bottom: 1px solid %2; }")
                .arg(Style::css(ColourRole::primaryContainer), Style::css(ColourRole::outlineVariant)));
    });
    m_title->setObjectName(QStringLiteral("formTitle"));
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    m_title->setFont(font);
    Style::setTextRole(m_title, ColourRole::onPrimaryContainer);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(icon, ColourRole::onPrimaryContainer, 22, this));
    layout->addWidget(m_title, 1);
    if (closable) {
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("closeButton"));
        close->setAutoRaise(true);
        Style::setIcon(close, Icons::Name::close, ColourRole::onPrimaryContainer);
        close->setIconSize(QSize(Style::iconSize, Style::iconSize));
        close->setToolTip(QStringLiteral("Close"));
        close->setAccessibleName(QStringLiteral("Close"));
        connect(close, &QToolButton::clicked, this, &FormHeader::closeClicked);
        layout->addWidget(close);
    }
    // The same height with or without a close button.
    setMinimumHeight(52);
}

void FormHeader::setTitle(const QString& title) {
    m_title->setText(title);
}

QString FormHeader::title() const {
    return m_title->text();
}

// --- FormFrame ---

FormFrame::FormFrame(Icons::Name icon, const QString& title, bool closable, QWidget* parent)
    : QWidget(parent)
    , m_header(new FormHeader(icon, title, closable, this))
    , m_pages(new QStackedWidget(this))
    , m_busyPage(new QWidget(m_pages)) {
    // Without auto-fill, the Window colour set in the callback below would not be painted behind
    // the form.
    setAutoFillBackground(true);
    Style::followTheme(this, [this] {
        // The style sheet first: changing it puts back the palette the widget had when it was first styled.
        setStyleSheet(formStyleSheet());
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Style::colour(ColourRole::surface));
        setPalette(colours);
    });

    // The busy page centres its spinner vertically between two stretches.
    auto* busyLayout = new QVBoxLayout(m_busyPage);
    busyLayout->addStretch();
    auto* spinner = new Spinner(36, 3.5, m_busyPage);
    spinner->setObjectName(QStringLiteral("busyIndicator"));
    busyLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    busyLayout->addStretch();

    auto* scroll = new QScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("formScrollArea"));
    // The inner widget follows the viewport's width, and with the horizontal bar off the content
    // never scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    inner->setAutoFillBackground(false);
    // Neither the viewport nor the inner widget paints, so the frame's surface colour shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(24, 20, 24, 24);
    auto* column = new QWidget(inner);
    // Once the column reaches its maximum width, the spacer after it takes the rest of the row,
    // keeping the column at the left margin.
    column->setMaximumWidth(contentMaximumWidth);
    m_content = new QVBoxLayout(column);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(12);
    row->addWidget(column, 1);
    row->addStretch(0);
    scroll->setWidget(inner);
    m_contentPage = scroll;

    m_pages->addWidget(m_busyPage);
    m_pages->addWidget(m_contentPage);
    // The content page is shown first; only setBusy(true) switches to the spinner.
    m_pages->setCurrentWidget(m_contentPage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_pages, 1);
}

namespace {

void collectFocusable(const QLayout* layout, QList<QWidget*>& widgets);

// The two overloads recurse into each other. A widget is taken when its focus policy includes Tab,
// and then the items of its own layout are taken in order. The list therefore follows layout
// order, and widgets outside any layout are not reached.
void collectFocusable(QWidget* widget, QList<QWidget*>& widgets) {
    if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
        widgets.append(widget);
    }
    if (widget->layout() != nullptr) {
        collectFocusable(widget->layout(), widgets);
    }
}

void collectFocusable(const QLayout* layout, QList<QWidget*>& widgets) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            collectFocusable(widget, widgets);
        } else if (const QLayout* inner = item->layout()) {
            collectFocusable(inner, widgets);
        }
    }
}

} // namespace

QList<QWidget*> FormFrame::focusableInReadingOrder() const {
    QList<QWidget*> widgets;
    // The header comes first, so its close button precedes the content's fields.
    collectFocusable(m_header, widgets);
    collectFocusable(m_content, widgets);
    return widgets;
}

void FormFrame::updateTabOrder() {
    const QList<QWidget*> widgets = focusableInReadingOrder();
    // Each widget is chained to the one before it; with fewer than two widgets nothing is set.
    for (qsizetype i = 1; i < widgets.size(); ++i) {
        setTabOrder(widgets.at(i - 1), widgets.at(i));
    }
}

void FormFrame::focusFirstField() {
    QList<QWidget*> content;
    collectFocusable(m_content, content);
    // Only the content is searched, never the header. An enabled line edit wins over any button
    // earlier in reading order.
    const auto field = std::find_if(content.begin(), content.end(), [](QWidget* widget) {
        return qobject_cast<QLineEdit*>(widget) != nullptr && widget->isEnabled();
    });
    // Without a field, the first thing to act on (the add button of an empty list).
    const auto first = std::find_if(content.begin(), content.end(), [](QWidget* widget) {
        return widget->isEnabled() && !widget->isHidden();
    });
    if (field != content.end()) {
        (*field)->setFocus(Qt::OtherFocusReason);
    } else if (first != content.end()) {
        (*first)->setFocus(Qt::OtherFocusReason);
    }
}

void FormFrame::revealAndFocus(QWidget* widget) {
    widget->setFocus(Qt::OtherFocusReason);
    // A card added a moment ago has no place yet: the layouts settle first, or the scroll goes to where the
    // card is not.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The enclosing card is scrolled into view first, with no margins. The widget itself then gets
    // the default margins, so the field ends visible even when the card is taller than the view.
    for (QWidget* card = widget; card != nullptr && card != this; card = card->parentWidget()) {
        if (qobject_cast<CardRow*>(card) != nullptr) {
            m_contentPage->ensureWidgetVisible(card, 0, 0);
            break;
        }
    }
    m_contentPage->ensureWidgetVisible(widget);
}

void FormFrame::setBusy(bool busy) {
    // Only the visible page changes; the content widgets keep their values and state while the
    // spinner shows.
    m_pages->setCurrentWidget(busy ? m_busyPage : m_contentPage);
}

bool FormFrame::isBusy() const {
    return m_pages->currentWidget() == m_busyPage;
}

// --- NoticeBox ---

NoticeBox::NoticeBox(Kind kind, QWidget* parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_actions(new QHBoxLayout) {
    // A warning is neither news nor a failure: the tertiary roles set it apart from both.
    struct Look {
        const char* name;
        ColourRole background;
        ColourRole foreground;
        Icons::Name icon;
    };
    static const Look looks[] = {
        {"informationBox", ColourRole::secondaryContainer, ColourRole::onSecondaryContainer,
         Icons::Name::info},
        {"warningBox", ColourRole::tertiaryContainer, ColourRole::onTertiaryContainer, Icons::Name::error},
        {"errorBox", ColourRole::errorContainer, ColourRole::onErrorContainer, Icons::Name::error},
    };
    // The table is indexed by the Kind's integer value, so its rows must stay in the enum's order.
    const Look& look = looks[static_cast<int>(kind)];
    const QString name = QString::fromLatin1(look.name);
    setObjectName(name);
    m_text->setObjectName(name + QStringLiteral("Text"));
    // name and background are captured by value because the callback runs again on every theme
    // change, long after the constructor has returned.
    Style::followTheme(this, [this, name, background = look.background] {
        setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                          .arg(name, Style::css(background)));
    });
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text format means a message is never read as markup.
    m_text->setTextFormat(Qt::PlainText);
    Style::setTextRole(m_text, look.foreground);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(look.icon, look.foreground, Style::iconSize, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(m_text);
    m_actions->addStretch();
    column->addLayout(m_actions);
    layout->addLayout(column, 1);
    // The box stays hidden until setMessage gives it a message.
    setVisible(false);
}

void NoticeBox::setMessage(const std::optional<QString>& message) {
    // nullopt clears the text and hides the box; an empty string still shows it.
    m_text->setText(message.value_or(QString()));
    setVisible(message.has_value());
}

QString NoticeBox::message() const {
    // A hidden box reports no message, whatever its label still holds.
    return isHidden() ? QString() : m_text->text();
}

void NoticeBox::addAction(QWidget* action) {
    // The actions row starts with only a stretch. Each action goes in just before it, so actions
    // line up at the left in the order added and the stretch stays last.
    m_actions->insertWidget(m_actions->count() - 1, action);
}

// --- SectionHeader ---

SectionHeader::SectionHeader(std::optional<Icons::Name> icon, const QString& title, const QString& addName,
                             QWidget* parent)
    : QWidget(parent)
    , m_add(iconButton(Icons::Name::add, QStringLiteral("Add"), this)) {
    // The tool tip stays "Add" while the accessible name says what is added.
    m_add->setAccessibleName(addName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    if (icon) {
        layout->addWidget(iconLabel(*icon, ColourRole::primary, Style::iconSize, this));
    }
    layout->addWidget(headingLabel(title, this));
    layout->addStretch();
    Style::setIcon(m_add, Icons::Name::add, ColourRole::primary);
    layout->addWidget(m_add);
    connect(m_add, &QToolButton::clicked, this, &SectionHeader::addClicked);
}

// --- Small pieces ---

FieldError::FieldError(QWidget* parent)
    : QLabel(parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    Style::setTextRole(this, ColourRole::error);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    setFont(small);
    // The error stays hidden until setError gives it a message.
    setVisible(false);
}

void FieldError::setField(QWidget* field) {
    m_field = field;
}

void FieldError::setError(const std::optional<QString>& message) {
    setText(message.value_or(QString()));
    setVisible(message.has_value());
    if (m_field) {
        // The message is mirrored into the field's accessible description, and nullopt clears it
        // again.
        m_field->setAccessibleDescription(message.value_or(QString()));
    }
}

QLabel* mutedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    Style::setTextRole(label, ColourRole::onSurfaceVariant);
    return label;
}

QLabel* headingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.05);
    label->setFont(font);
    return label;
}

QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    // The buddy takes focus when the label's mnemonic is used, and the label text also becomes the
    // field's accessible name.
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    Style::setTextRole(label, ColourRole::onSurfaceVariant);
    return label;
}

// --- FieldGrid ---

FieldGrid::FieldGrid(Wide wide, QWidget* parent)
    : QWidget(parent)
    , m_wide(wide)
    , m_grid(new QGridLayout(this)) {
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(wide == Wide::rows ? 12 : 8);
    // The vertical gaps are 6 pixels between rows, 4 in stacked mode, and 2 between a label and
    // its field in columns mode.
    m_grid->setVerticalSpacing(wide == Wide::rows ? 6 : wide == Wide::stacked ? 4 : 2);
    // Only Wide::stacked starts stacked; the other modes start side by side until resizeEvent
    // measures the width.
    m_stacked = wide == Wide::stacked;
}

void FieldGrid::addRow(QLabel* label, QWidget* field, int stretch) {
    m_rows.append({label, field, stretch});
    // Every added row rebuilds the whole grid in the current arrangement.
    arrange(m_stacked);
}

void FieldGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The grid is rebuilt only when stacking changes. For example, a rows-mode grid narrower than
    // stackBelowWidth stacks, and it goes back once it is wide enough.
    const bool stacked = m_wide == Wide::stacked || width() < stackBelowWidth;
    if (stacked != m_stacked) {
        arrange(stacked);
    }
}

// Stacked puts label i at row 2i and field i at row 2i+1 of one column. Rows mode puts them side
// by side on row i. Otherwise each pair takes column i, with labels on row 0, fields on row 1, and
// the row's stretch as the column stretch.
void FieldGrid::arrange(bool stacked) {
    m_stacked = stacked;
    for (const Row& row : m_rows) {
        m_grid->removeWidget(row.label);
        m_grid->removeWidget(row.field);
    }
    // The stretches of the arrangement before are cleared; a column that holds nothing now takes no room.
    for (int column = 0; column < m_grid->columnCount(); ++column) {
        // A grid's column count does not shrink when widgets move out. Three columns with
        // stretches 2, 1, 1 that become one stacked column would otherwise keep stretch in the
        // empty columns 1 and 2.
        m_grid->setColumnStretch(column, 0);
    }
    for (int index = 0; index < m_rows.size(); ++index) {
        const Row& row = m_rows.at(index);
        if (stacked) {
            m_grid->addWidget(row.label, 2 * index, 0);
            m_grid->addWidget(row.field, 2 * index + 1, 0);
        } else if (m_wide == Wide::rows) {
            m_grid->addWidget(row.label, index, 0, Qt::AlignVCenter);
            m_grid->addWidget(row.field, index, 1);
        } else {
            m_grid->addWidget(row.label, 0, index);
            m_grid->addWidget(row.field, 1, index);
            m_grid->setColumnStretch(index, row.stretch);
        }
    }
    if (stacked) {
        m_grid->setColumnStretch(0, 1);
    } else if (m_wide == Wide::rows) {
        m_grid->setColumnStretch(1, 1);
    }
}

QWidget* widgetRow(std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    bool first = true;
    for (QWidget* widget : widgets) {
        // The first widget gets stretch 1 and takes the extra width; the widgets after it keep
        // their preferred size.
        layout->addWidget(widget, first ? 1 : 0);
        first = false;
    }
    return row;
}

QWidget* labeledField(const QString& label, QWidget* editor, QWidget* field, FieldError* error,
                      QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(6);
    layout->addWidget(fieldLabel(label, editor, group));
    layout->addWidget(field);
    if (error != nullptr) {
        error->setField(editor);
        layout->addWidget(error);
    }
    return group;
}

void addLeadingIcon(QLineEdit* field, Icons::Name icon) {
    Style::setIcon(field->addAction(QIcon(), QLineEdit::LeadingPosition), icon, ColourRole::onSurfaceVariant);
}

QToolButton* iconButton(Icons::Name icon, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    Style::setIcon(button, icon, ColourRole::onSurfaceVariant);
    button->setIconSize(QSize(Style::iconSize, Style::iconSize));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    // StrongFocus makes the button reachable with Tab as well as by clicking.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QPushButton* primaryButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("primary", true);
    return button;
}

QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(8);
    // The leading stretch pushes the buttons to the right edge.
    row->addStretch();
    for (QWidget* button : buttons) {
        row->addWidget(button);
    }
    return row;
}

void browseToHostingProvider(const QString& typed, const QString& domain) {
    // A server, a bucket or a folder has no site of its own to show: the site published there is shown.
    const QString address =
        PublishTarget::parse(typed).kind == PublishTarget::Kind::protocol ? typed : domain;
    // A blank address opens nothing.
    if (address.trimmed().isEmpty()) {
        return;
    }
    const bool hasScheme =
        address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"));
    const QUrl url(hasScheme ? address : QStringLiteral("https://") + address.trimmed(), QUrl::StrictMode);
    // Strict parsing drops an address with characters a URL may not hold, rather than correcting
    // it.
    if (!url.isValid()) {
        return;
    }
    // An address the opener refuses is only logged.
    if (!UrlOpener::openWebUrl(url)) {
        qCDebug(lcForms) << "Not opened:" << url.toDisplayString();
    }
}

// --- CardRow ---

CardRow::CardRow(const QString& id, QWidget* parent)
    : QFrame(parent)
    , m_body(new QHBoxLayout) {
    // applyStyle's selector names the card by this object name, so the rule styles this card and
    // no other CardRow.
    setObjectName(id);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 10, 8, 10);
    layout->setSpacing(8);
    QLabel* handle =
        iconLabel(Icons::Name::dragIndicator, ColourRole::onSurfaceVariant, Style::iconSize, this);
    handle->setObjectName(QStringLiteral("dragIndicator"));
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(QStringLiteral("Drag to reorder (Alt+Up, Alt+Down)"));
    layout->addWidget(handle, 0, Qt::AlignVCenter);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(8);
    layout->addLayout(m_body, 1);
    // The style is applied at once and again on each theme change.
    Style::followTheme(this, [this] { applyStyle(); });
}

void CardRow::setHighlighted(bool highlighted) {
    // The style sheet is rebuilt only when the highlight actually changes.
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        applyStyle();
    }
}

void CardRow::applyStyle() {
    // The margin keeps the outer size equal whichever border width is drawn.
    const QString style =
        m_highlighted
            ? QStringLiteral(
                  "CardRow#%1 { background: %2; border: 2px solid %3; border-radius: 8px; margin: 0px; }")
                  .arg(objectName(), Style::css(ColourRole::primaryContainer, 0.35),
                       Style::css(ColourRole::primary))
            : QStringLiteral(
                  "CardRow#%1 { background: %2; border: 1px solid %3; border-radius: 8px; margin: 1px; }")
                  .arg(objectName(), Style::css(ColourRole::surfaceContainerLow),
                       Style::css(ColourRole::outlineVariant));
    setStyleSheet(style);
}

CardList* CardRow::list() const {
    return qobject_cast<CardList*>(parentWidget());
}

void CardRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only a left press records a start point for a drag.
        m_pressPosition = event->position().toPoint();
    }
    QFrame::mousePressEvent(event);
}

void CardRow::mouseMoveEvent(QMouseEvent* event) {
    // The move is handled as usual in three cases: no press was recorded, the left button is up,
    // or the cursor has moved less than the platform's drag distance.
    if (!m_pressPosition || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - *m_pressPosition).manhattanLength() <
            QApplication::startDragDistance()) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    // Clearing the start point means one press starts at most one drag. The point also becomes the
    // hot spot, keeping the grabbed spot of the picture under the cursor.
    const QPoint hotSpot = *std::exchange(m_pressPosition, std::nullopt);
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // The drag carries only the card's id as UTF-8, and the receiving list looks that id up among
    // its own cards.
    data->setData(QString::fromLatin1(CardList::mimeType), id().toUtf8());
    drag->setMimeData(data);
    drag->setPixmap(grab());
    drag->setHotSpot(hotSpot);
    // The reordering itself happens in CardList::dropEvent.
    drag->exec(Qt::MoveAction);
}

void CardRow::mouseReleaseEvent(QMouseEvent* event) {
    m_pressPosition.reset();
    QFrame::mouseReleaseEvent(event);
}

void CardRow::keyPressEvent(QKeyEvent* event) {
    CardList* owner = list();
    const bool move = owner != nullptr && event->modifiers() == Qt::AltModifier &&
                      (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down);
    if (!move) {
        QFrame::keyPressEvent(event);
        return;
    }
    // Up moves the card before the previous one. Down passes index + 2 because reorder takes an
    // insertion point counted before removal: card 1 of 3 gives reorder(1, 3) and lands at index
    // 2. The first card's Up and the last card's Down change nothing.
    const int index = owner->indexOf(this);
    if (event->key() == Qt::Key_Up && index > 0) {
        owner->reorder(index, index - 1);
    } else if (event->key() == Qt::Key_Down && index + 1 < owner->count()) {
        owner->reorder(index, index + 2);
    }
    // The key is accepted even when nothing moves, so Alt+Up and Alt+Down never reach the parent.
    event->accept();
}

// --- CardList ---

CardList::CardList(const QString& emptyText, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_empty(new QFrame(this)) {
    setAcceptDrops(true);
    // The margins leave room for the drop line above the first card and below the last.
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(8);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    Style::followTheme(m_empty, [empty = m_empty] {
        empty->setStyleSheet(QStringLiteral("QFrame#emptyState { border: 1px solid %1; border-radius: 8px; }")
                                 .arg(Style::css(ColourRole::outlineVariant)));
    });
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(16, 24, 16, 24);
    QLabel* text = mutedLabel(emptyText, m_empty);
    text->setObjectName(QStringLiteral("emptyStateText"));
    text->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(text);
    // The empty-state frame is the only layout item for now. appendCard inserts each card at the
    // card count, which keeps the frame after every card.
    m_layout->addWidget(m_empty);
}

QList<CardRow*> CardList::cards() const {
    QList<CardRow*> result;
    for (int i = 0; i < m_layout->count(); ++i) {
        // Layout items that are not cards, such as the empty-state frame, are skipped.
        if (auto* card = qobject_cast<CardRow*>(m_layout->itemAt(i)->widget())) {
            result.append(card);
        }
    }
    return result;
}

int CardList::count() const {
    return static_cast<int>(cards().size());
}

CardRow* CardList::cardAt(int index) const {
    const QList<CardRow*> all = cards();
    // An index out of range gives nullptr.
    return index >= 0 && index < all.size() ? all.at(index) : nullptr;
}

int CardList::indexOf(const CardRow* card) const {
    // A card that is not in this list gives -1.
    return static_cast<int>(cards().indexOf(const_cast<CardRow*>(card)));
}

void CardList::appendCard(CardRow* card) {
    // Reparenting lets a card built elsewhere join this list.
    card->setParent(this);
    m_layout->insertWidget(count(), card);
    card->show();
    updateEmptyState();
    Q_EMIT cardsChanged();
}

void CardList::setAddButton(QWidget* addButton) {
    m_addButton = addButton;
}

void CardList::removeCard(CardRow* card) {
    const QWidget* focused = QApplication::focusWidget();
    // When focus is inside the card, it moves before removal: to the next card's remove button,
    // else the previous card's, else the list's add button. A neighbour without a child named
    // "removeButton" leaves focus where it is.
    if (focused != nullptr && card->isAncestorOf(focused)) {
        const QList<CardRow*> all = cards();
        const qsizetype index = all.indexOf(card);
        CardRow* neighbour = index + 1 < all.size() ? all.at(index + 1)
                             : index > 0            ? all.at(index - 1)
                                                    : nullptr;
        QWidget* next = neighbour != nullptr ? neighbour->findChild<QWidget*>(QStringLiteral("removeButton"))
                                             : m_addButton.data();
        if (next != nullptr) {
            next->setFocus(Qt::OtherFocusReason);
        }
    }
    // The card leaves the layout and is hidden at once, so cards() and the empty state stop
    // counting it. Deletion waits for the event loop.
    m_layout->removeWidget(card);
    card->hide();
    card->deleteLater();
    updateEmptyState();
    Q_EMIT cardsChanged();
}

void CardList::clear() {
    // cards() returns a new list, so removing cards while iterating over it skips none; each
    // removal emits cardsChanged.
    for (CardRow* card : cards()) {
        removeCard(card);
    }
}

void CardList::reorder(int oldIndex, int newIndex) {
    const int requested = newIndex;
    // newIndex is an insertion point in the list before removal, from 0 to count. When the card
    // moves down, removing it shifts later places up by one: card 0 sent to point 2 of three cards
    // lands at index 1. Requests out of range or with no move return without signals. reordered
    // carries the insertion point as given.
    if (oldIndex < newIndex) {
        newIndex -= 1;
    }
    CardRow* card = cardAt(oldIndex);
    if (card == nullptr || newIndex < 0 || newIndex >= count() || newIndex == oldIndex) {
        return;
    }
    m_layout->removeWidget(card);
    // Card indices equal layout indices because the cards come first in the layout.
    m_layout->insertWidget(newIndex, card);
    Q_EMIT reordered(oldIndex, requested);
    Q_EMIT cardsChanged();
}

int CardList::dropIndexAt(int y) const {
    const QList<CardRow*> all = cards();
    for (int i = 0; i < all.size(); ++i) {
        // The first card whose vertical centre is below y wins. Above a card's centre inserts
        // before it, and below the last centre gives count().
        if (y < all.at(i)->geometry().center().y()) {
            return i;
        }
    }
    return static_cast<int>(all.size());
}

CardRow* CardList::draggedCard(const QMimeData* data) const {
    const QString format = QString::fromLatin1(mimeType);
    if (data == nullptr || !data->hasFormat(format)) {
        return nullptr;
    }
    const QString id = QString::fromUtf8(data->data(format));
    for (CardRow* card : cards()) {
        if (card->id() == id) {
            return card;
        }
    }
    return nullptr;
}

void CardList::dragEnterEvent(QDragEnterEvent* event) {
    if (draggedCard(event->mimeData()) != nullptr) {
        // Only a card this list finds by id is accepted; any other drag gets no indicator and no
        // drop.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void CardList::dragMoveEvent(QDragMoveEvent* event) {
    if (draggedCard(event->mimeData()) == nullptr) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    const int index = dropIndexAt(event->position().toPoint().y());
    // The list repaints only when the indicator moves to another place.
    if (index != m_dropIndicator) {
        m_dropIndicator = index;
        update();
    }
}

void CardList::dragLeaveEvent(QDragLeaveEvent* event) {
    m_dropIndicator = -1;
    update();
    QWidget::dragLeaveEvent(event);
}

void CardList::dropEvent(QDropEvent* event) {
    // The indicator is cleared whether or not the drop is accepted.
    m_dropIndicator = -1;
    update();
    CardRow* card = draggedCard(event->mimeData());
    if (card == nullptr) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Dropping a card on its own upper or lower half gives oldIndex or oldIndex + 1, which reorder
    // treats as no move.
    reorder(indexOf(card), dropIndexAt(event->position().toPoint().y()));
}

void CardList::paintEvent(QPaintEvent* /*event*/) {
    const QList<CardRow*> all = cards();
    if (m_dropIndicator < 0 || all.isEmpty()) {
        return;
    }
    // The line sits half the spacing above the target card, or the same distance below the last
    // card. It is clamped to 1 to height - 2 so the 2-pixel pen stays inside the widget, and the
    // 4-pixel layout margins leave room for it.
    const int gap = m_layout->spacing() / 2;
    const int y = m_dropIndicator < all.size() ? all.at(m_dropIndicator)->geometry().top() - gap
                                               : all.last()->geometry().bottom() + gap;
    QPainter painter(this);
    painter.setPen(QPen(Style::colour(ColourRole::primary), 2));
    painter.drawLine(0, std::clamp(y, 1, height() - 2), width(), std::clamp(y, 1, height() - 2));
}

void CardList::updateEmptyState() {
    // The empty-state frame is shown exactly when the list holds no cards.
    m_empty->setVisible(cards().isEmpty());
}
