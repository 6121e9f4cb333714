#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;
class Spinner;

// Measures and text styles shared by the tiles of the launch status view, so that the step tiles and the
// team tile line up on one rail.
namespace LaunchStatusStyle {

inline constexpr int railWidth = 24;     // the left column holding a tile's indicator and connector line
inline constexpr int indicatorSize = 20; // status icon and spinner
inline constexpr int railGap = 12;       // between the rail and a tile's text
inline constexpr int tileGap = 20;       // below each tile's text, along the connector line

// A theme role (Theme::current()) with its opacity multiplied by `opacity`.
[[nodiscard]] QColor role(const QString& name, qreal opacity = 1.0);
[[nodiscard]] QString cssColour(const QColor& colour);

// The widget's font made smaller (messages, secondary lines) and its monospace variant (log lines).
[[nodiscard]] QFont smallFont(const QFont& base);
[[nodiscard]] QFont smallMonospaceFont(const QFont& base);

// The spinner of a running step or a waiting team tile: indicator-sized, over a faint ring.
[[nodiscard]] Spinner* makeSpinner();

// Sets the widget's text colour (its WindowText and Text roles).
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace LaunchStatusStyle
