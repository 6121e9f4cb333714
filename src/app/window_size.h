#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The first window's size: at a large scale or on a small screen, the size the window would like may be
// larger than the screen, which puts its title bar or its buttons out of reach.
namespace WindowSize {

// `wanted` when it fits in `available`, else shrunk to fit, each side on its own.
[[nodiscard]] QSize fitted(QSize wanted, QSize available);
// The window's place: `size` centred in `available`.
[[nodiscard]] QRect centred(QSize size, QRect available);
// Gives `window` its default size and minimum, each fitted to its screen's available area (the desktop less
// panels), and centres it there when the default did not fit.
void fitToScreen(QWidget* window, QSize defaultSize, QSize minimumSize);

} // namespace WindowSize
