/*
 * Helpers that let widgets take their colours, fonts and icons from the current theme and stay in
 * step with it. Each colour and icon setter wraps its work in followTheme(), which applies it at
 * once and again on every ThemeNotifier::changed. A widget set up once therefore restyles itself
 * after a theme switch. The font helpers make a smaller variant of a given font, in points or in
 * pixels, matching how the font was specified.
 */
#include "base/style.h"

#include "base/theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QFontDatabase>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace Style {

QColor colour(ColourRole role, qreal opacity) {
    return Theme::current().colour(role, opacity);
}

// Alpha becomes a whole percent: an alphaF of 0.7 gives "70%", while red, green and blue stay in 0
// to 255.
QString css(const QColor& colour) {
    // Style sheets read an alpha percentage unambiguously.
    return QStringLiteral("rgba(%1, %2, %3, %4%)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(qRound(colour.alphaF() * 100));
}

QFont smallFont(const QFont& base) {
    QFont font = base;
    // A font sized in pixels reports a pointSizeF of -1 and takes the pixel branch: 16 px becomes
    // 14, and anything under 11 px is held at 9. A 10 pt font becomes 8.8 pt.
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * 0.88);
    } else {
        font.setPixelSize(std::max(9, base.pixelSize() * 88 / 100));
    }
    return font;
}

QFont smallMonospaceFont(const QFont& base) {
    // Takes the system's fixed-pitch font and copies over only the size of the reduced base font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont small = smallFont(base);
    if (small.pointSizeF() > 0) {
        font.setPointSizeF(small.pointSizeF());
    } else {
        font.setPixelSize(small.pixelSize());
    }
    return font;
}

void followTheme(QObject* context, const std::function<void()>& apply) {
    apply();
    // The context object is the receiver, so the connection ends when the widget or action is
    // destroyed. Each call adds a connection of its own.
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, context, apply);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    // Both roles are set, so text painted with WindowText (labels) and with Text (editors) takes
    // the colour.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void setTextRole(QWidget* widget, ColourRole role, qreal opacity) {
    followTheme(widget, [widget, role, opacity] { setTextColour(widget, colour(role, opacity)); });
}

void setIcon(QAbstractButton* button, Icons::Name icon, ColourRole role, qreal opacity) {
    followTheme(button,
                [button, icon, role, opacity] { button->setIcon(Icons::get(icon, colour(role, opacity))); });
}

void setIcon(QAction* action, Icons::Name icon, ColourRole role, qreal opacity) {
    followTheme(action,
                [action, icon, role, opacity] { action->setIcon(Icons::get(icon, colour(role, opacity))); });
}

void setDarkPanelScrollBars(QAbstractScrollArea* area) {
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        // Applied to each of the area's two scroll bars, vertical and horizontal.
        Theme::markOnDarkPanel(bar);
    }
}

} // namespace Style
