#ifdef VORN_HAVE_DBUS
#include "base/colour_scheme_watcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colourSchemeKey = QStringLiteral("color-scheme");
// The portal answers within milliseconds when it runs; a missing one answers at once with an error.
constexpr int readTimeoutMs = 500;

} // namespace

ColourSchemeWatcher::ColourSchemeWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) {
        return;
    }
    // The slot is found by its parameter types' names: QDBusVariant must be known by name before the first
    // subscription, or the first one fails.
    qRegisterMetaType<QDBusVariant>();
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colourSchemeKey;
    // Waiting lets events run, so a portal served from this very process (as in tests) can answer.
    const QDBusMessage answer = m_bus.call(read, QDBus::BlockWithGui, readTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
        m_preference = preferenceFrom(answer.arguments().constFirst());
    }
}

std::optional<Theme::Brightness> ColourSchemeWatcher::preferenceFrom(const QVariant& value) {
    // "Read" wraps the value in one variant more than "SettingChanged" does; unwrap whatever is there.
    QVariant inner = value;
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
        inner = inner.value<QDBusVariant>().variant();
    }
    if (inner.metaType() == QMetaType::fromType<QDBusArgument>()) {
        return std::nullopt;
    }
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    switch (scheme) {
    case 1:
        return Theme::Brightness::dark;
    case 2:
        return Theme::Brightness::light;
    default:
        return std::nullopt;
    }
}

void ColourSchemeWatcher::onSettingChanged(const QString& group, const QString& key,
                                           const QDBusVariant& value) {
    if (group != appearanceGroup || key != colourSchemeKey) {
        return;
    }
    const std::optional<Theme::Brightness> preference = preferenceFrom(value.variant());
    if (preference != m_preference) {
        m_preference = preference;
        Q_EMIT preferenceChanged(m_preference);
    }
}

#endif
