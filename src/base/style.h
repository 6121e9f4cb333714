#pragma once

#include "base/colour_role.h"
#include "base/icons.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>

class QAbstractButton;
class QAbstractScrollArea;
class QAction;
class QObject;
class QWidget;

// How the widgets look, in one place: the theme's roles at an opacity, the fonts, the measures every view
// shares, and the one way a widget follows a change of the theme.
namespace Style {

inline constexpr int iconSize = 20;      // icons beside texts and in buttons
inline constexpr qreal cornerRadius = 8; // rounded highlights, bubbles and message bars

// A role of the current theme at an opacity (0 to 1): the design gives muted texts and icons that way
// ("on-surface at 70 %").
[[nodiscard]] QColor colour(ColourRole role, qreal opacity = 1.0);
// A colour as a style sheet reads it, alpha included.
[[nodiscard]] QString css(const QColor& colour);
[[nodiscard]] inline QString css(ColourRole role, qreal opacity = 1.0) {
    return css(colour(role, opacity));
}

// The widget's font made smaller (messages, secondary lines) and its monospace variant (log lines).
[[nodiscard]] QFont smallFont(const QFont& base);
[[nodiscard]] QFont smallMonospaceFont(const QFont& base);

// Runs `apply` now and again after every change of the current theme, for as long as `context` lives. Every
// widget that takes colours from the theme follows it this way.
void followTheme(QObject* context, const std::function<void()>& apply);
// Sets the widget's text colour (its WindowText and Text roles) once.
void setTextColour(QWidget* widget, const QColor& colour);
// The widget's text in `role` at `opacity`, following the theme.
void setTextRole(QWidget* widget, ColourRole role, qreal opacity = 1.0);
// The button's (or action's) icon tinted in `role` at `opacity`, following the theme.
void setIcon(QAbstractButton* button, Icons::Name icon, ColourRole role, qreal opacity = 1.0);
void setIcon(QAction* action, Icons::Name icon, ColourRole role, qreal opacity = 1.0);

// The area's scroll bars in the dark theme's colours whatever the current theme, for a panel that is dark in
// both (the terminal).
void setDarkPanelScrollBars(QAbstractScrollArea* area);

} // namespace Style
