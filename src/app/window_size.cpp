#include "app/window_size.h"

#include <QScreen>
#include <QWidget>

namespace WindowSize {

QSize fitted(QSize wanted, QSize available) {
    return wanted.boundedTo(available).expandedTo(QSize(1, 1));
}

QRect centred(QSize size, QRect available) {
    QRect place(QPoint(0, 0), size);
    place.moveCenter(available.center());
    return place;
}

void fitToScreen(QWidget* window, QSize defaultSize, QSize minimumSize) {
    const QScreen* screen = window->screen();
    if (screen == nullptr) {
        window->setMinimumSize(minimumSize);
        window->resize(defaultSize);
        return;
    }
    const QRect available = screen->availableGeometry();
    window->setMinimumSize(fitted(minimumSize, available.size()));
    const QSize size = fitted(defaultSize, available.size());
    window->resize(size);
    if (size != defaultSize) {
        // The frame the window manager adds is not known before the first show; centring keeps it on screen
        // in practice.
        window->move(centred(size, available).topLeft());
    }
}

} // namespace WindowSize
