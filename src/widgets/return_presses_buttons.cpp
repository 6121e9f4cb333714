/*
 * Makes Return or Enter with no modifier other than the keypad's press the focused, enabled button
 * that is neither a check box nor a radio button, through one event filter over the whole
 * application, and consumes the key once it has been used.
 */
#include "widgets/return_presses_buttons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>

void ReturnPressesButtons::install(QObject* owner) {
    // The filter is a child of `owner`, so it is removed when `owner` is destroyed.
    QCoreApplication::instance()->installEventFilter(new ReturnPressesButtons(owner));
}

bool ReturnPressesButtons::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    // Only the focused button itself: the same event travels on to its parents when it is not taken.
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || button != QApplication::focusWidget() || !button->isEnabled() ||
        qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) {
        return false;
    }
    button->click();
    // Returning true stops the press here, so neither the parents nor a dialog's default button
    // get it as well.
    return true;
}
