/*
 * Draws a fixed-size round icon button itself. The setters store the colour role, opacity and icon
 * size and ask for a repaint. paintEvent reads these, together with the hover flag that the enter
 * and leave events keep, to draw the overlay, the focus frame and the icon.
 */
#include "widgets/icon_button.h"

#include "base/style.h"
#include "base/theme.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

IconButton::IconButton(Icons::Name icon, const QString& toolTip, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon) {
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The button is fixed to the 36 by 36 hint, so layouts never stretch the circle.
    setFixedSize(sizeHint());
    Style::followTheme(this, [this] { update(); });
}

void IconButton::setColourRole(ColourRole role, qreal opacity) {
    // A call with the same role and an opacity equal within floating-point tolerance skips the
    // repaint.
    if (role == m_role && qFuzzyCompare(opacity, m_opacity)) {
        return;
    }
    m_role = role;
    m_opacity = opacity;
    update();
}

void IconButton::setIconSize(int size) {
    m_iconSize = size;
    update();
}

QSize IconButton::sizeHint() const {
    return {36, 36};
}

void IconButton::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = Style::colour(m_role, m_opacity);
    // A press outranks hover: a held button under the cursor gets the stronger 0.14 overlay, not
    // 0.08.
    qreal overlay = 0;
    if (isDown()) {
        overlay = 0.14;
    } else if (m_hovered) {
        overlay = 0.08;
    }
    if (overlay > 0) {
        QColor fill = Style::colour(ColourRole::onSurface);
        fill.setAlphaF(static_cast<float>(overlay));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // Focus is the style's frame, shown once the keyboard moved it: a grey disc would read as a pressed
    // button.
    if (hasFocus()) {
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
    // Centres the icon: with the default size of 20 in the 36-pixel widget, it sits at (8, 8).
    const QRect icon((width() - m_iconSize) / 2, (height() - m_iconSize) / 2, m_iconSize, m_iconSize);
    Icons::get(m_icon, colour)
        .paint(&painter, icon, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

void IconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
