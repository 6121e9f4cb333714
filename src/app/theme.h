#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPalette>
#include <QString>
#include <optional>

class QDBusConnection;

// The colour roles of the theme (generated from the seed colour #2196F3), light or dark. Widgets take their
// colours from here and never hard-code a colour that has a role; they repaint or restyle themselves when
// ThemeNotifier says the theme changed.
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
    // The MASTER_VORN_THEME override, if set to a known value.
    [[nodiscard]] static std::optional<Brightness> environmentOverride();

    [[nodiscard]] Brightness brightness() const {
        return m_brightness;
    }
    // A role by its name ("primary", "errorContainer", "surfaceContainerLow", ...); invalid for an unknown
    // name.
    [[nodiscard]] QColor role(const QString& name) const;
    // The same role at an opacity (0 to 1), as the design often asks ("on-surface at 70 %").
    [[nodiscard]] QColor role(const QString& name, qreal opacity) const;
    [[nodiscard]] QColor success() const {
        return m_success;
    }
    [[nodiscard]] QPalette palette() const;

    static Theme load(Brightness brightness);

private:
    // The application palette, tool tips and scroll bars in the current theme's colours.
    static void installApplicationColours();

    Brightness m_brightness = Brightness::light;
    QHash<QString, QColor> m_roles;
    QColor m_success;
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
