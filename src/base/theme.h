#pragma once

#include "base/colour_role.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <array>
#include <optional>

class QDBusConnection;
class QWidget;

// The colour roles of the theme (generated from the seed colour #2196F3), light or dark. Widgets take their
// colours from here (through Style) and never hard-code a colour that has a role; they follow a change of the
// theme through Style::followTheme.
class Theme {
public:
    enum class Brightness { light, dark };

    static const Theme& current();

    // Chooses light or dark and applies it: MASTER_VORN_THEME ("light" or "dark") when set, else the
    // desktop's colour-scheme preference (the freedesktop settings portal on the session bus), else the
    // brightness of the platform's own palette. Without the override, the theme then follows the desktop's
    // preference while the app runs.
    static void applyToApplication();
#ifdef VORN_HAVE_DBUS
    // Follows the colour-scheme preference published on `bus`; `fallback` stands for "no preference".
    // applyToApplication() calls it with the session bus; tests hand in a private bus.
    static void followDesktop(const QDBusConnection& bus, Brightness fallback);
#endif
    // Makes `brightness` the current theme: the application palette changes and ThemeNotifier::changed() is
    // emitted (only when it differs from the current one).
    static void apply(Brightness brightness);
    // Gives `widget` (a scroll bar) the dark theme's scroll bar colours from now on, whatever the current
    // theme.
    static void markOnDarkPanel(QWidget* widget);
    // The MASTER_VORN_THEME override, if set to a known value.
    [[nodiscard]] static std::optional<Brightness> environmentOverride();

    [[nodiscard]] Brightness brightness() const {
        return m_brightness;
    }
    // A role at an opacity (0 to 1).
    [[nodiscard]] QColor colour(ColourRole role, qreal opacity = 1.0) const;
    [[nodiscard]] QPalette palette() const;

    static Theme load(Brightness brightness);

private:
    // The application palette, tool tips and scroll bars in the current theme's colours.
    static void installApplicationColours();

    Brightness m_brightness = Brightness::light;
    std::array<QColor, colourRoleCount> m_roles;
};

// Tells widgets that the current theme changed, so that those holding tinted icons or their own colours
// rebuild them. (The application palette changes too, which reaches every widget as a palette change.)
class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    static ThemeNotifier& instance();

Q_SIGNALS:
    void changed();

private:
    ThemeNotifier() = default;
};
