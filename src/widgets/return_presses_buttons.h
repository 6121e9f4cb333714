#pragma once

#include <QObject>

// Return or Enter on a focused push button presses it, as Space does, everywhere in the application (Qt
// does so only for the buttons of dialogs). Check boxes and radio buttons keep their own keys.
class ReturnPressesButtons : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Filters every key press of the application from now on, for as long as `owner` lives.
    static void install(QObject* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
