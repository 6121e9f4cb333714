#include "app/app_config.h"
#include "app/theme.h"

#include <gtest/gtest.h>

TEST(Theme, LoadsTheColourRolesOfBothSchemes) {
    const Theme light = Theme::load(Theme::Brightness::light);
    const Theme dark = Theme::load(Theme::Brightness::dark);
    EXPECT_EQ(light.role(QStringLiteral("primary")), QColor("#36618E"));
    EXPECT_EQ(dark.role(QStringLiteral("primary")), QColor("#A0CAFD"));
    EXPECT_EQ(light.role(QStringLiteral("errorContainer")), QColor("#FFDAD6"));
    EXPECT_EQ(light.success(), QColor("#4CAF50"));
    EXPECT_FALSE(light.role(QStringLiteral("noSuchRole")).isValid());
    EXPECT_EQ(dark.palette().color(QPalette::Window), QColor("#111418"));
}

TEST(AppConfig, BuiltInSettingsYieldToTheEnvironment) {
    qunsetenv("MASTER_VORN_DEFAULT_SERVICE");
    qunsetenv("MASTER_VORN_ADMIN_URL");
    EXPECT_EQ(AppConfig::defaultServiceDomain(), "publish.example");
    EXPECT_EQ(AppConfig::defaultServiceUrl(), "https://publish.example");
    EXPECT_EQ(AppConfig::adminUrl(), "https://publish.example/account");
    EXPECT_EQ(AppConfig::previewPackage(), "vite");

    qputenv("MASTER_VORN_DEFAULT_SERVICE", "127.0.0.1:8443");
    EXPECT_EQ(AppConfig::defaultServiceUrl(), "https://127.0.0.1:8443");
    EXPECT_EQ(AppConfig::adminUrl(), "https://127.0.0.1:8443/account");
    qputenv("MASTER_VORN_ADMIN_URL", "https://admin.test/teams");
    EXPECT_EQ(AppConfig::adminUrl(), "https://admin.test/teams");
    qputenv("MASTER_VORN_BUN_SHA256", "ABCDEF");
    EXPECT_EQ(AppConfig::bunSha256(), "abcdef");
    qunsetenv("MASTER_VORN_DEFAULT_SERVICE");
    qunsetenv("MASTER_VORN_ADMIN_URL");
    qunsetenv("MASTER_VORN_BUN_SHA256");
}
