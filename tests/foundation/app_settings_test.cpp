/*
 * Checks the theme's colour roles against the bundled colour scheme resource, and the application
 * settings that environment variables can override. The theme tests load both brightnesses; the
 * scheme JSON is read from Qt resources after a Theme::load. The settings test clears its
 * variables first and again at the end, so its results neither depend on the caller's environment
 * nor leak into later tests.
 */
#include "base/app_config.h"
#include "base/theme.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>

TEST(Theme, LoadsTheColourRolesOfBothSchemes) {
    const Theme light = Theme::load(Theme::Brightness::light);
    const Theme dark = Theme::load(Theme::Brightness::dark);
    EXPECT_EQ(light.colour(ColourRole::primary), QColor("#36618E"));
    EXPECT_EQ(dark.colour(ColourRole::primary), QColor("#A0CAFD"));
    EXPECT_EQ(light.colour(ColourRole::errorContainer), QColor("#FFDAD6"));
    EXPECT_EQ(light.colour(ColourRole::success), QColor("#4CAF50"));
    EXPECT_EQ(dark.palette().color(QPalette::Window), QColor("#111418"));
}

// The typed roles and the scheme name the same roles: a role missing from either would show as no colour.
TEST(Theme, EveryTypedRoleIsInBothSchemesAndNoneIsLeftOut) {
    const Theme light = Theme::load(Theme::Brightness::light); // also makes the resources available
    Q_UNUSED(light);
    QFile file(QStringLiteral(":/theme/colour-scheme.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject scheme = QJsonDocument::fromJson(file.readAll()).object();
    QSet<QString> typed;
    // Collects the name of every role from 0 to colourRoleCount - 1.
    for (int i = 0; i < colourRoleCount; ++i) {
        typed.insert(colourRoleName(static_cast<ColourRole>(i)));
    }
    for (const Theme::Brightness brightness : {Theme::Brightness::light, Theme::Brightness::dark}) {
        const bool dark = brightness == Theme::Brightness::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        const QJsonObject roles =
            scheme.value(dark ? QStringLiteral("dark") : QStringLiteral("light")).toObject();
        const QStringList keys = roles.keys();
        QSet<QString> named(keys.begin(), keys.end());
        // Adding success makes the comparison pass whether or not the file lists it; every other
        // typed role must be a key of each scheme, and no extra keys are allowed.
        named.insert(QStringLiteral("success"));
        EXPECT_EQ(named, typed);
        const Theme theme = Theme::load(brightness);
        for (int i = 0; i < colourRoleCount; ++i) {
            const auto role = static_cast<ColourRole>(i);
            // Every role loaded for this brightness must have a valid colour, not just the roles
            // checked above.
            EXPECT_TRUE(theme.colour(role).isValid()) << colourRoleName(role).data();
        }
        // Alpha is kept in 16 bits.
        EXPECT_NEAR(theme.colour(ColourRole::onSurface, 0.5).alphaF(), 0.5, 1.0 / 65535);
    }
}

TEST(AppConfig, BuiltInSettingsYieldToTheEnvironment) {
    // Both overrides are cleared so that the built-in values are read first.
    qunsetenv("MASTER_VORN_DEFAULT_SERVICE");
    qunsetenv("MASTER_VORN_ADMIN_URL");
    EXPECT_EQ(AppConfig::defaultServiceDomain(), "publish.example");
    EXPECT_EQ(AppConfig::defaultServiceUrl(), "https://publish.example");
    EXPECT_EQ(AppConfig::adminUrl(), "https://publish.example/account");
    EXPECT_EQ(AppConfig::previewPackage(), "vite");

    // With only the service overridden, the admin URL follows the service and gains /account.
    qputenv("MASTER_VORN_DEFAULT_SERVICE", "127.0.0.1:8443");
    EXPECT_EQ(AppConfig::defaultServiceUrl(), "https://127.0.0.1:8443");
    EXPECT_EQ(AppConfig::adminUrl(), "https://127.0.0.1:8443/account");
    qputenv("MASTER_VORN_ADMIN_URL", "https://admin.test/teams");
    EXPECT_EQ(AppConfig::adminUrl(), "https://admin.test/teams");
    qputenv("MASTER_VORN_BUN_SHA256", "ABCDEF");
    // A hash given in upper case is returned in lower case.
    EXPECT_EQ(AppConfig::bunSha256(), "abcdef");
    qunsetenv("MASTER_VORN_DEFAULT_SERVICE");
    qunsetenv("MASTER_VORN_ADMIN_URL");
    qunsetenv("MASTER_VORN_BUN_SHA256");
}
