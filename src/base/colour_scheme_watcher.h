#pragma once

#ifdef VORN_HAVE_DBUS

#include "base/theme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <optional>

// The desktop's light or dark preference as the freedesktop settings portal publishes it: the setting
// "color-scheme" of "org.freedesktop.appearance" (0 no preference, 1 dark, 2 light), which GNOME, KDE and
// others keep current. Read once when made, then followed through the portal's SettingChanged signal.
// Qt 6.4 has no colour-scheme hint of its own; this is the same source later Qt versions read.
class ColourSchemeWatcher : public QObject {
    Q_OBJECT
public:
    explicit ColourSchemeWatcher(QDBusConnection bus, QObject* parent = nullptr);

    // nullopt when the desktop states no preference or has no portal.
    [[nodiscard]] std::optional<Theme::Brightness> preference() const { return m_preference; }

    // The preference a portal value stands for (the value may come wrapped in variants).
    [[nodiscard]] static std::optional<Theme::Brightness> preferenceFrom(const QVariant& value);

Q_SIGNALS:
    void preferenceChanged(std::optional<Theme::Brightness> preference);

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection m_bus;
    std::optional<Theme::Brightness> m_preference;
};

#endif
