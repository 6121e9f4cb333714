/*
 * Checks how the theme tracks the desktop's colour scheme and the environment override. A private
 * dbus-daemon carries two connections: one serves a fake settings portal, the other is handed to
 * Theme::followDesktop. The portal's setScheme() and announce() emit SettingChanged signals the
 * way the desktop does, and the tests then watch Theme::current() and ThemeNotifier's changed
 * signal. These bus tests build only when VORN_HAVE_DBUS is defined, while the override test
 * always builds.
 */
#include "base/theme.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#ifdef VORN_HAVE_DBUS

namespace {

// The desktop's settings portal as far as the colour scheme goes: "Read" answers the stored value (wrapped in
// one variant more, as the real portal does), and setScheme() announces a change the way the desktop does.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakeSettingsPortal(QDBusConnection bus)
        : m_bus(std::move(bus)) {}

    // The value Read answers. Going by the test's expectations, 1 means dark, 2 light and 0 no
    // preference.
    uint scheme = 0;

    void announce(const QString& group, const QString& key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The value goes out wrapped in a QDBusVariant, so it travels as a D-Bus variant after the
        // group and key strings.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }
    void setScheme(uint value) {
        scheme = value;
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), value);
    }

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            // Any other key gets a string rather than a number, so only the colour-scheme key
            // carries a brightness.
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }

private:
    QDBusConnection m_bus;
};

// A session bus of the test's own, with two connections: the desktop's and the app's.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // The first failing ASSERT returns from SetUp, and gtest then skips the test body.
        ASSERT_TRUE(m_daemon.waitForStarted()) << "dbus-daemon is installed by scripts/setup";
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000));
        // With --print-address the daemon writes its bus address as its first output line, and
        // both connections dial that address.
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        desktop = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("desktop")));
        app =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("app")));
        ASSERT_TRUE(desktop->isConnected());
        ASSERT_TRUE(app->isConnected());
    }

    void TearDown() override {
        // Puts the theme back to light, so the next test starts from the same theme.
        Theme::apply(Theme::Brightness::light);
        desktop.reset();
        app.reset();
        // Qt keeps named connections alive and hands back an existing one for a reused name.
        // Dropping both names here gives the next test fresh connections to its own daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void servePortal(FakeSettingsPortal& portal) const {
        // The service name and the object path must both be in place before followDesktop runs, or
        // the app finds no portal.
        ASSERT_TRUE(desktop->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(desktop->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                            QDBusConnection::ExportAllSlots));
    }

    std::unique_ptr<QDBusConnection> desktop;
    std::unique_ptr<QDBusConnection> app;

private:
    QProcess m_daemon;
};

} // namespace

TEST_F(PrivateBus, TheThemeFollowsTheDesktopsColourScheme) {
    FakeSettingsPortal portal(*desktop);
    portal.scheme = 1;
    servePortal(portal);
    // The app starts in its fallback theme; the desktop's answer is then one change.
    Theme::apply(Theme::Brightness::light);
    // The spy starts after the reset, so only changes caused by following the desktop are counted.
    QSignalSpy changes(&ThemeNotifier::instance(), &ThemeNotifier::changed);

    Theme::followDesktop(*app, Theme::Brightness::light);
    // followDesktop has already read the dark scheme (1) by the time it returns, since the check
    // comes straight after the call.
    EXPECT_EQ(Theme::current().brightness(), Theme::Brightness::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Theme::load(Theme::Brightness::dark).colour(ColourRole::surface));
    EXPECT_EQ(changes.size(), 1);

    // Changes while the app runs: light, an unrelated setting, dark, and "no preference" (the fallback).
    struct Step {
        const char* name;
        std::function<void()> act;
        Theme::Brightness expected;
    };
    const QList<Step> steps{
        {"light", [&] { portal.setScheme(2); }, Theme::Brightness::light},
        {"another setting", [&] { portal.announce("org.freedesktop.appearance", "accent-color", 1); },
         Theme::Brightness::light},
        {"dark", [&] { portal.setScheme(1); }, Theme::Brightness::dark},
        {"no preference", [&] { portal.setScheme(0); }, Theme::Brightness::light},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // Signals arrive asynchronously, so the step waits for the expected brightness. The extra
        // 50 ms then lets any unwanted later change land before the check is repeated.
        ASSERT_TRUE(waitUntil([&] { return Theme::current().brightness() == step.expected; }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(Theme::current().brightness(), step.expected);
    }
    // One notification per actual change: light, dark, light.
    EXPECT_EQ(changes.size(), 4);
}

TEST_F(PrivateBus, WithoutAPortalTheFallbackHolds) {
    Theme::followDesktop(*app, Theme::Brightness::dark);
    EXPECT_EQ(Theme::current().brightness(), Theme::Brightness::dark);
}

#endif

TEST(ThemeOverride, ReadsLightOrDark) {
    const QByteArray before = qgetenv("MASTER_VORN_THEME");
    // Restores the variable's earlier value however the test ends.
    const auto restore = qScopeGuard([&before] { qputenv("MASTER_VORN_THEME", before); });
    // Surrounding spaces and letter case are ignored, and any unknown value gives no override.
    const QList<std::pair<QByteArray, std::optional<Theme::Brightness>>> cases{
        {"dark", Theme::Brightness::dark},
        {" Light ", Theme::Brightness::light},
        {"sepia", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.toStdString());
        qputenv("MASTER_VORN_THEME", value);
        EXPECT_EQ(Theme::environmentOverride(), expected);
    }
}

#include "theme_test.moc"
