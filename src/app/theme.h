#pragma once

#include <QColor>
#include <QHash>
#include <QPalette>
#include <QString>

// The colour roles of the theme (generated from the seed colour #2196F3), light or dark after the system's
// setting. Widgets take their colours from here and never hard-code a colour that has a role.
class Theme {
public:
    enum class Brightness { light, dark };

    static const Theme& current();
    // Chooses light or dark from the system palette and applies the roles to the application palette.
    static void applyToApplication();

    [[nodiscard]] Brightness brightness() const { return m_brightness; }
    // A role by its name ("primary", "errorContainer", "surfaceContainerLow", ...); invalid for an unknown
    // name.
    [[nodiscard]] QColor role(const QString& name) const;
    [[nodiscard]] QColor success() const { return m_success; }
    [[nodiscard]] QPalette palette() const;

    static Theme load(Brightness brightness);

private:
    Brightness m_brightness = Brightness::light;
    QHash<QString, QColor> m_roles;
    QColor m_success;
};
