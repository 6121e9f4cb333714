/*
 * Paints each project-list row by its row kind and turns clicks on its painted buttons into
 * signals. buttonRect places every button from the row rectangle and font, and painting, hit
 * testing in buttonAt and tooltips all use it, so a button is drawn where it is clicked. A mouse
 * press on a button is held in m_pressedIndex and m_pressedButton and fires only when the release
 * lands on the same button of the same row. press is also what the accessibility layer calls, and
 * it checks that the button belongs to the row before emitting. rowHeight grows row heights with
 * the font above a per-kind minimum.
 */
#include "widgets/project_list/project_list_delegate.h"

#include "base/icons.h"
#include "base/style.h"
#include "base/theme.h"
#include "extensions/task_status_extension.h"
#include "widgets/project_list/project_list_model.h"
#include "widgets/spinner.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

using RowKind = ProjectListModel::RowKind;
using Button = ProjectListDelegate::Button;

namespace {

// Row geometry, in logical pixels.
constexpr int highlightInset = 6; // the rounded highlight stands off the pane's edges
constexpr qreal highlightRadius = 8;
constexpr int childIndent = 32; // task, site and "Launch" rows
constexpr int childIconSize = 16;
// Child text starts past indent, icon and a 10-pixel gap: 32 + 16 + 10 = 58.
constexpr int childTextLeft = childIndent + childIconSize + 10;
constexpr int leadIconLeft = 14; // the first icon of importing, error and project rows
constexpr int leadIconSize = 16;
constexpr int secondIconLeft = 36;
constexpr int secondIconSize = 20;
// Right of the second icon, which ends at 36 + 20 = 56.
constexpr int leadTextLeft = 64;
constexpr int trailingButtonSize = 32;
constexpr int trailingIconSize = 22;
constexpr int trailingMargin = 10;
constexpr int textButtonHeight = 28;
constexpr int textButtonPadding = 8;
constexpr int textButtonGap = 4;
constexpr int verticalPadding = 8;

QFont smallFont(const QFont& base) {
    QFont font = base;
    // Scales the size by 0.88, so a 10-point font becomes 8.8 points.
    font.setPointSizeF(base.pointSizeF() * 0.88);
    return font;
}

QFont weighted(const QFont& base, QFont::Weight weight) {
    QFont font = base;
    font.setWeight(weight);
    return font;
}

void drawIcon(QPainter& painter, Icons::Name name, const QColor& colour, const QRect& rect) {
    Icons::get(name, colour).paint(&painter, rect);
}

QRect iconRect(int left, int size, int centreY) {
    // Centres a square on centreY: size 16 at centreY 30 spans y 22 to 37.
    return {left, centreY - size / 2, size, size};
}

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& colour,
                 qreal radius = highlightRadius) {
    // Save and restore keep the pen and brush from leaking into later drawing.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

QRect highlightRect(const QRect& row) {
    // Six pixels in at each side and one at top and bottom, so highlights on adjacent rows leave a
    // 2-pixel gap.
    return row.adjusted(highlightInset, 1, -highlightInset, -1);
}

void drawText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
              const QColor& colour, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetrics metrics(font);
    painter.drawText(rect, static_cast<int>(alignment),
                     metrics.elidedText(text, Qt::ElideRight, rect.width()));
    painter.restore();
}

// Up to `maxLines` lines of wrapped text, the last one cut with an ellipsis when text is left over.
void drawWrapped(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                 const QColor& colour, int maxLines) {
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    const QFontMetrics metrics(font);
    // The layout is used only to find line breaks; each line is then drawn with drawText.
    QTextLayout layout(text, font);
    layout.beginLayout();
    int y = rect.top();
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid()) {
            break;
        }
        // Setting the line width makes the layout break at the rect's width.
        textLine.setLineWidth(rect.width());
        const QString rest = text.mid(textLine.textStart());
        const bool last = line == maxLines - 1;
        // The last allowed line takes all remaining text, collapsed onto one line and elided, so
        // overflow ends in an ellipsis. Earlier lines show only their own slice, trimmed.
        const QString shown = last ? metrics.elidedText(rest.simplified(), Qt::ElideRight, rect.width())
                                   : text.mid(textLine.textStart(), textLine.textLength()).trimmed();
        // Lines step down by the font height from rect.top(); the rect's height is never read.
        painter.drawText(QRect(rect.left(), y, rect.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += metrics.height();
        if (last) {
            break;
        }
    }
    // endLayout runs however the loop ended, closing the layout that beginLayout opened.
    layout.endLayout();
    painter.restore();
}

// A title with an optional second line, centred in `rect` as a pair.
void drawTitleAndSubtitle(QPainter& painter, const QRect& rect, const QString& title, const QFont& titleFont,
                          const QColor& titleColour, const QString& subtitle, const QFont& subtitleFont,
                          const QColor& subtitleColour) {
    const int titleHeight = QFontMetrics(titleFont).height();
    if (subtitle.isEmpty()) {
        // Without a subtitle the title alone is centred on the rect's middle.
        drawText(painter, QRect(rect.left(), rect.center().y() - titleHeight / 2, rect.width(), titleHeight),
                 title, titleFont, titleColour);
        return;
    }
    const int subtitleHeight = QFontMetrics(subtitleFont).height();
    // Centres title, 1-pixel gap and subtitle as one block. A 56-pixel row with heights 17 and 14
    // gives a top offset of (56 - 17 - 14 - 1) / 2 = 12.
    const int top = rect.top() + (rect.height() - titleHeight - subtitleHeight - 1) / 2;
    drawText(painter, QRect(rect.left(), top, rect.width(), titleHeight), title, titleFont, titleColour);
    drawText(painter, QRect(rect.left(), top + titleHeight + 1, rect.width(), subtitleHeight), subtitle,
             subtitleFont, subtitleColour);
}

QString textButtonLabel(Button button) {
    // Any button other than retry gets the Dismiss label.
    return button == Button::retry ? QStringLiteral("Retry") : QStringLiteral("Dismiss");
}

int textButtonWidth(Button button, const QFont& font) {
    // Padding on both sides, the 16-pixel icon, a 6-pixel gap, then the label in small demi-bold.
    // A 40-pixel label gives 8*2 + 16 + 6 + 40 = 78.
    return textButtonPadding * 2 + leadIconSize + 6 +
           QFontMetrics(weighted(smallFont(font), QFont::DemiBold))
               .horizontalAdvance(textButtonLabel(button));
}

int rowHeight(RowKind kind, const QFont& font) {
    const int line = QFontMetrics(font).height();
    const int small = QFontMetrics(smallFont(font)).height();
    switch (kind) {
    case RowKind::importing:
        return std::max(52, line + small + 2 * verticalPadding + 4);
    case RowKind::importError:
        // Error rows have no minimum: padding, title, 2, two subtitle lines, 4, the button strip
        // and padding. With the same fonts that is 8 + 17 + 2 + 28 + 4 + 28 + 8 = 95.
        return verticalPadding + line + 2 + 2 * small + 4 + textButtonHeight + verticalPadding;
    case RowKind::project:
        return std::max(56, line + small + 2 * verticalPadding + 8);
    case RowKind::task:
    case RowKind::site:
        return std::max(44, line + small + 2 * 6);
    case RowKind::addLaunch:
        return std::max(36, line + 12);
    }
    // Reached only for a value outside the enum.
    return line;
}

} // namespace

ProjectListDelegate::ProjectListDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

QSize ProjectListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // 300 is used when the view has not given the option a width.
    return {option.rect.width() > 0 ? option.rect.width() : 300,
            rowHeight(ProjectListModel::kind(index), option.font)};
}

QRect ProjectListDelegate::buttonRect(const QRect& rowRect, const QModelIndex& index, Button button,
                                      const QFont& font) {
    const RowKind kind = ProjectListModel::kind(index);
    // The trailing square sits 10 pixels in from the right edge. The +1 terms account for
    // QRect::right() being left + width - 1. A row at y 0, 56 high, has centre 27, so the square
    // spans 12 to 43 with 12 pixels free above and below.
    const int right = rowRect.right() - trailingMargin;
    const QRect trailing(right - trailingButtonSize + 1, rowRect.center().y() - trailingButtonSize / 2 + 1,
                         trailingButtonSize, trailingButtonSize);
    switch (button) {
    case Button::toggle:
        // A button gets a rect only on the kinds that show it. Elsewhere the empty rect contains
        // no point, so buttonAt passes over it.
        return kind == RowKind::task || kind == RowKind::site ? trailing : QRect();
    case Button::menu:
        return kind == RowKind::project ? trailing : QRect();
    case Button::retry:
    case Button::dismiss: {
        if (kind != RowKind::importError) {
            return {};
        }
        // Text buttons end 8 pixels above the row's last pixel: bottom - 8 - 28 + 1 puts their
        // last row at bottom - 8.
        const int top = rowRect.bottom() - verticalPadding - textButtonHeight + 1;
        // Starting at 64 - 8 = 56 lines the label's padding up under the title text. Dismiss
        // starts after Retry's width plus the 4-pixel gap, so the two never overlap.
        int left = rowRect.left() + leadTextLeft - textButtonPadding;
        if (button == Button::dismiss) {
            left += textButtonWidth(Button::retry, font) + textButtonGap;
        }
        return {left, top, textButtonWidth(button, font), textButtonHeight};
    }
    case Button::none:
        return {};
    }
    return {};
}

Button ProjectListDelegate::buttonAt(const QRect& rowRect, const QModelIndex& index, const QPoint& position,
                                     const QFont& font) {
    // The first button whose rect holds the point wins. Since each kind has rects only for its own
    // buttons, at most one can match.
    for (const Button button : {Button::toggle, Button::menu, Button::retry, Button::dismiss}) {
        if (buttonRect(rowRect, index, button, font).contains(position)) {
            return button;
        }
    }
    return Button::none;
}

// press checks this list, so a button missing here never emits. The accessible rows also turn this
// list into their actions.
QList<Button> ProjectListDelegate::buttons(const QModelIndex& index) {
    switch (ProjectListModel::kind(index)) {
    case RowKind::task:
    case RowKind::site:
        return {Button::toggle};
    case RowKind::project:
        return {Button::menu};
    case RowKind::importError:
        return {Button::retry, Button::dismiss};
    case RowKind::importing:
    case RowKind::addLaunch:
        return {};
    }
    return {};
}

QString ProjectListDelegate::buttonName(const QModelIndex& index, Button button) {
    switch (button) {
    case Button::toggle:
        // Stop while running, Start otherwise, so tooltip and accessible action both follow the
        // task's status.
        return static_cast<TaskStatus>(index.data(ProjectListModel::StatusRole).toInt()) ==
                       TaskStatus::running
                   ? QStringLiteral("Stop")
                   : QStringLiteral("Start");
    case Button::menu:
        return QStringLiteral("Project actions");
    case Button::retry:
    case Button::dismiss:
        return textButtonLabel(button);
    case Button::none:
        return {};
    }
    return {};
}

// These key names appear in tooltips and as accessible key bindings; this delegate handles no key
// events.
QString ProjectListDelegate::buttonKey(Button button) {
    switch (button) {
    case Button::toggle:
    case Button::retry:
        return QStringLiteral("Enter");
    case Button::menu:
        return QStringLiteral("Menu");
    case Button::dismiss:
        return QStringLiteral("Delete");
    case Button::none:
        return {};
    }
    return {};
}

void ProjectListDelegate::press(const QModelIndex& index, Button button) {
    // Button::none is a tap on the row itself; it emits only for the add-launch row.
    if (button == Button::none) {
        if (ProjectListModel::kind(index) == RowKind::addLaunch) {
            Q_EMIT addLaunchClicked(index);
        }
        return;
    }
    // A button not listed for the row's kind, such as menu on a task row, is ignored.
    if (buttons(index).contains(button)) {
        Q_EMIT buttonClicked(index, button);
    }
}

bool ProjectListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick) {
        // Only mouse press, release and double-click are handled here; everything else goes to the
        // base delegate.
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Other mouse buttons return false, leaving them to the view.
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const Button button = buttonAt(option.rect, index, mouse->position().toPoint(), option.font);
    const bool addLaunch = ProjectListModel::kind(index) == RowKind::addLaunch;
    // A click away from any button returns false, so the view selects and drags as usual. An
    // add-launch row claims the whole row with Button::none.
    if (button == Button::none && !addLaunch) {
        return false;
    }
    // A press on a button (or the "Launch" row) is the button's: it neither selects the row nor starts a
    // drag.
    if (type == QEvent::MouseButtonPress) {
        // Returning true on press keeps the view from selecting the row or starting a drag.
        m_pressedIndex = index;
        m_pressedButton = button;
        return true;
    }
    if (type == QEvent::MouseButtonRelease) {
        // The release fires only over the button pressed on the same row, so dragging off cancels.
        // The stored press is cleared either way.
        const bool same = m_pressedIndex == index && m_pressedButton == button;
        m_pressedIndex = QPersistentModelIndex();
        m_pressedButton = Button::none;
        if (same) {
            press(index, button);
        }
    }
    // A double click arrives as press, release, double-click, release. The first release fires,
    // the double-click stores nothing, and the second release finds no match, so the button fires
    // once.
    return true;
}

bool ProjectListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The hit test uses the same buttonRect as painting and clicks, so tooltips appear over
    // exactly the painted buttons.
    const Button button = buttonAt(option.rect, index, event->pos(), option.font);
    if (event->type() == QEvent::ToolTip && button != Button::none) {
        // The menu's tooltip is its own name; the others name the key that does the same. Screen readers
        // hear every key through the row's actions.
        const QString tip = button == Button::menu ? buttonName(index, button)
                                                   : buttonName(index, button) + QStringLiteral(" (") +
                                                         buttonKey(button) + QStringLiteral(")");
        // Passing the button's rect hides the tip once the pointer leaves that button.
        QToolTip::showText(event->globalPos(), tip, view->viewport(),
                           buttonRect(option.rect, index, button, option.font));
        return true;
    }
    // Anywhere off a button, the base delegate handles the help event.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// --- Painting ---

void ProjectListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The render hints are undone by the matching restore before the focus frame.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    // Drawn before the row's content, so a selected or failed runnable row paints its own fill
    // over this wash.
    if (focused) {
        // The current row of a focused list: a light wash under whatever the row shows.
        fillRounded(*painter, highlightRect(option.rect), Style::colour(ColourRole::onSurface, 0.08));
    }
    switch (ProjectListModel::kind(index)) {
    case RowKind::importing:
        paintImporting(*painter, option, index);
        break;
    case RowKind::importError:
        paintError(*painter, option, index);
        break;
    case RowKind::project:
        paintProject(*painter, option, index);
        break;
    case RowKind::task:
    case RowKind::site:
        paintRunnable(*painter, option, index);
        break;
    case RowKind::addLaunch:
        paintAddLaunch(*painter, option, index);
        break;
    }
    painter->restore();
    if (focused) {
        // Drawn after restore, so the style gets the painter as the view handed it over.
        paintFocusFrame(*painter, option);
    }
}

void ProjectListDelegate::paintFocusFrame(QPainter& painter, const QStyleOptionViewItem& option) {
    // The style's own focus frame, which it draws only once the keyboard moved focus.
    QStyleOptionFocusRect frame;
    // Copies the base QStyleOption fields (state, palette, direction and so on) from the item
    // option, then narrows the rect to the highlight.
    frame.QStyleOption::operator=(option);
    frame.rect = highlightRect(option.rect);
    frame.backgroundColor = option.palette.color(QPalette::Base);
    // Falls back to the application style when the option names no widget.
    const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, option.widget);
}

void ProjectListDelegate::paintImporting(QPainter& painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const QRect& row = option.rect;
    const int centreY = row.center().y();
    Spinner::paintFrame(painter, QRectF(iconRect(row.left() + leadIconLeft, leadIconSize, centreY)), 2,
                        Style::colour(ColourRole::primary), Spinner::clockMs());
    drawIcon(painter, Icons::Name::folder, Style::colour(ColourRole::primary, 0.5),
             iconRect(row.left() + secondIconLeft, secondIconSize, centreY));
    const QColor muted = Style::colour(ColourRole::onSurfaceVariant);
    drawTitleAndSubtitle(
        painter, QRect(row.left() + leadTextLeft, row.top(), row.width() - leadTextLeft - 12, row.height()),
        index.data().toString(), option.font, muted, index.data(ProjectListModel::SubtitleRole).toString(),
        smallFont(option.font), muted);
}

void ProjectListDelegate::paintError(QPainter& painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const QRect& row = option.rect;
    const QColor error = Style::colour(ColourRole::error);
    const QFont titleFont = weighted(option.font, QFont::Medium);
    const int lineHeight = QFontMetrics(titleFont).height();
    // Laid out from the top down, in the same order rowHeight sums: padding, title, 2 pixels, two
    // subtitle lines, then the buttons at the bottom.
    const int top = row.top() + verticalPadding;
    // Both icons centre on the title line rather than on the taller row.
    const int lineCentre = top + lineHeight / 2;
    drawIcon(painter, Icons::Name::error, error,
             iconRect(row.left() + leadIconLeft, leadIconSize, lineCentre));
    drawIcon(painter, Icons::Name::folder, error,
             iconRect(row.left() + secondIconLeft, secondIconSize, lineCentre));
    const int textWidth = row.width() - leadTextLeft - 12;
    drawText(painter, QRect(row.left() + leadTextLeft, top, textWidth, lineHeight), index.data().toString(),
             titleFont, error);
    // A zero height is fine, since drawWrapped reads only the rect's top, left and width.
    drawWrapped(painter, QRect(row.left() + leadTextLeft, top + lineHeight + 2, textWidth, 0),
                index.data(ProjectListModel::SubtitleRole).toString(), smallFont(option.font),
                Style::colour(ColourRole::error, 0.8), 2);

    const QFont buttonFont = weighted(smallFont(option.font), QFont::DemiBold);
    for (const Button button : {Button::retry, Button::dismiss}) {
        // The same rect buttonAt tests, so the hover fill and clicks agree.
        const QRect rect = buttonRect(row, index, button, option.font);
        if (hovers(rect)) {
            fillRounded(painter, rect, Style::colour(ColourRole::error, 0.1), rect.height() / 2.0);
        }
        const QRect icon = iconRect(rect.left() + textButtonPadding, leadIconSize, rect.center().y());
        drawIcon(painter, button == Button::retry ? Icons::Name::refresh : Icons::Name::close, error, icon);
        // The label starts 7 pixels past the icon and runs to the button's right edge, eliding if
        // the font is too wide.
        drawText(painter, QRect(icon.right() + 7, rect.top(), rect.right() - icon.right() - 7, rect.height()),
                 textButtonLabel(button), buttonFont, error);
    }
}

void ProjectListDelegate::paintProject(QPainter& painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const QRect& row = option.rect;
    // A hairline between project blocks.
    if (index.row() > 0 && ProjectListModel::kind(index.sibling(index.row() - 1, 0)) == RowKind::project) {
        painter.fillRect(QRect(row.left() + 12, row.top(), row.width() - 24, 1),
                         Style::colour(ColourRole::outlineVariant, 0.7));
    }
    // One pixel below centre, matching the text rect, which also starts one pixel down.
    const int centreY = row.center().y() + 1;
    drawIcon(painter, Icons::Name::dragIndicator, Style::colour(ColourRole::onSurface, 0.3),
             iconRect(row.left() + leadIconLeft, leadIconSize, centreY));
    drawIcon(painter, Icons::Name::folder, Style::colour(ColourRole::primary, 0.7),
             iconRect(row.left() + secondIconLeft, secondIconSize, centreY));

    const QRect menu = buttonRect(row, index, Button::menu, option.font);
    if (hovers(menu)) {
        fillRounded(painter, menu, Style::colour(ColourRole::onSurface, 0.08), menu.height() / 2.0);
    }
    drawIcon(painter, Icons::Name::moreVert, Style::colour(ColourRole::onSurfaceVariant),
             iconRect(menu.center().x() - trailingIconSize / 2 + 1, trailingIconSize, menu.center().y()));

    // Ends 4 pixels before the menu, so long names elide short of it.
    const QRect text(row.left() + leadTextLeft, row.top() + 1, menu.left() - row.left() - leadTextLeft - 4,
                     row.height());
    drawTitleAndSubtitle(painter, text, index.data().toString(), weighted(option.font, QFont::DemiBold),
                         Style::colour(ColourRole::onSurface),
                         index.data(ProjectListModel::SubtitleRole).toString(), smallFont(option.font),
                         Style::colour(ColourRole::onSurfaceVariant));
}

void ProjectListDelegate::paintRunnable(QPainter& painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const QRect& row = option.rect;
    const bool site = ProjectListModel::kind(index) == RowKind::site;
    const auto status = static_cast<TaskStatus>(index.data(ProjectListModel::StatusRole).toInt());
    const bool selected = index.data(ProjectListModel::SelectedRole).toBool();

    QColor title = Style::colour(ColourRole::onSurface);
    // An idle site's subtitle is dimmed to half strength.
    QColor subtitle = site && status == TaskStatus::idle ? Style::colour(ColourRole::onSurface, 0.5)
                                                         : Style::colour(ColourRole::onSurfaceVariant);
    QColor trailing = TaskStatusExtension::getColor(status);
    QColor leading = Style::colour(ColourRole::onSurface, 0.3);
    QFont titleFont = option.font;
    // Selection beats failure, which beats hover, so a selected failed task shows only the
    // selection colours.
    if (selected) {
        fillRounded(painter, highlightRect(row), Style::colour(ColourRole::primaryContainer));
        title = trailing = Style::colour(ColourRole::onPrimaryContainer);
        subtitle = leading = Style::colour(ColourRole::onPrimaryContainer, 0.7);
        titleFont = weighted(titleFont, QFont::Bold);
    } else if (status == TaskStatus::failed) {
        fillRounded(painter, highlightRect(row), Style::colour(ColourRole::errorContainer));
        title = trailing = Style::colour(ColourRole::onErrorContainer);
        subtitle = leading = Style::colour(ColourRole::onErrorContainer, 0.7);
    } else if (option.state.testFlag(QStyle::State_MouseOver)) {
        fillRounded(painter, highlightRect(row), Style::colour(ColourRole::onSurface, 0.06));
    }

    const int centreY = row.center().y();
    drawIcon(painter, site ? Icons::Name::upload : Icons::Name::subdirectoryArrow, leading,
             iconRect(row.left() + childIndent, childIconSize, centreY));

    const QRect button = buttonRect(row, index, Button::toggle, option.font);
    if (hovers(button)) {
        // The hover tint reuses the trailing colour at 14% alpha, so it follows status and
        // selection.
        QColor hover = trailing;
        hover.setAlphaF(0.14);
        fillRounded(painter, button, hover, button.height() / 2.0);
    }
    // The stop icon shows while running, matching the Stop name buttonName gives the toggle.
    drawIcon(painter, status == TaskStatus::running ? Icons::Name::stopCircle : Icons::Name::playCircle,
             trailing,
             iconRect(button.center().x() - trailingIconSize / 2 + 1, trailingIconSize, button.center().y()));

    // Text ends 4 pixels before the toggle, so long titles elide short of it.
    const QRect text(row.left() + childTextLeft, row.top(), button.left() - row.left() - childTextLeft - 4,
                     row.height());
    drawTitleAndSubtitle(painter, text, index.data().toString(), titleFont, title,
                         index.data(ProjectListModel::SubtitleRole).toString(), smallFont(option.font),
                         subtitle);
}

void ProjectListDelegate::paintAddLaunch(QPainter& painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const QRect& row = option.rect;
    // Add-launch rows highlight on hover alone; they have no selected or failed state.
    if (option.state.testFlag(QStyle::State_MouseOver)) {
        fillRounded(painter, highlightRect(row), Style::colour(ColourRole::primary, 0.08));
    }
    drawIcon(painter, Icons::Name::upload, Style::colour(ColourRole::primary, 0.5),
             iconRect(row.left() + childIndent, childIconSize, row.center().y()));
    QFont italic = option.font;
    italic.setItalic(true);
    drawText(painter,
             QRect(row.left() + childTextLeft, row.top(), row.width() - childTextLeft - 12, row.height()),
             index.data().toString(), italic, Style::colour(ColourRole::primary));
}
