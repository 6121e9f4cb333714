/*
 * Loads the light and dark colour roles from a bundled JSON scheme and keeps one process-wide
 * current Theme. The current theme starts as the light scheme on first access.
 * applyToApplication() replaces it with the scheme that matches the platform palette's brightness
 * and installs that theme's QPalette on the application. load() fills a name-to-colour table from
 * one half of the JSON plus a shared success colour; role() looks names up, and palette() maps a
 * fixed set of roles onto palette slots.
 */
#include "app/theme.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStyleHints>

// The resources live in the static core library, so they are registered by hand before first use.
static void registerResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {

Theme::Brightness systemBrightness() {
    // Qt 6.4 has no colour-scheme hint: a dark system palette has a dark window colour.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255 and 128 splits it: a window colour of lightness 40 counts as
    // dark, one of 230 as light.
    return window.lightness() < 128 ? Theme::Brightness::dark : Theme::Brightness::light;
}

Theme& storage() {
    // Built on first use and kept for the whole process, so the reference that current() returns
    // stays valid.
    static Theme theme = Theme::load(Theme::Brightness::light);
    return theme;
}

} // namespace

Theme Theme::load(Brightness brightness) {
    static const bool registered = (registerResources(), true);
    Q_UNUSED(registered);
    QFile file(QStringLiteral(":/theme/colour-scheme.json"));
    file.open(QIODevice::ReadOnly);
    // If the file cannot be opened or parsed, this is an empty object, so no roles are loaded and
    // every role() lookup returns an invalid QColor.
    const QJsonObject scheme = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject roles =
        scheme.value(brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"))
            .toObject();
    Theme theme;
    theme.m_brightness = brightness;
    for (auto it = roles.begin(); it != roles.end(); ++it) {
        // Each value is read as a colour string; a value that is missing or not a string gives an
        // empty string and so an invalid QColor.
        theme.m_roles.insert(it.key(), QColor(it.value().toString()));
    }
    // success sits at the top level of the scheme and is shared by light and dark.
    theme.m_success = QColor(scheme.value(QStringLiteral("success")).toString());
    return theme;
}

const Theme& Theme::current() {
    return storage();
}

void Theme::applyToApplication() {
    // Replaces the stored theme in place, so references taken earlier from current() see the new
    // colours.
    storage() = load(systemBrightness());
    QApplication::setPalette(storage().palette());
}

QColor Theme::role(const QString& name) const {
    // An unknown name gives a default-constructed, invalid QColor.
    return m_roles.value(name);
}

QPalette Theme::palette() const {
    QPalette palette;
    // Several slots share one role: Text and WindowText both use onSurface, and Highlight and Link
    // both use primary.
    palette.setColor(QPalette::Window, role(QStringLiteral("surface")));
    palette.setColor(QPalette::WindowText, role(QStringLiteral("onSurface")));
    palette.setColor(QPalette::Base, role(QStringLiteral("surfaceContainerLowest")));
    palette.setColor(QPalette::AlternateBase, role(QStringLiteral("surfaceContainerLow")));
    palette.setColor(QPalette::Text, role(QStringLiteral("onSurface")));
    palette.setColor(QPalette::PlaceholderText, role(QStringLiteral("onSurfaceVariant")));
    palette.setColor(QPalette::Button, role(QStringLiteral("surfaceContainerHigh")));
    palette.setColor(QPalette::ButtonText, role(QStringLiteral("onSurface")));
    palette.setColor(QPalette::Highlight, role(QStringLiteral("primary")));
    palette.setColor(QPalette::HighlightedText, role(QStringLiteral("onPrimary")));
    palette.setColor(QPalette::ToolTipBase, role(QStringLiteral("inverseSurface")));
    palette.setColor(QPalette::ToolTipText, role(QStringLiteral("inverseOnSurface")));
    palette.setColor(QPalette::Link, role(QStringLiteral("primary")));
    palette.setColor(QPalette::Mid, role(QStringLiteral("outlineVariant")));
    return palette;
}
