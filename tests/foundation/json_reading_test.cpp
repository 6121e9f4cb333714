// Reading JSON that a person or a service got wrong: deep nesting, numbers out of range, broken text. Each
// is refused with "Invalid JSON format: " and a plain reason, never a crash or the library's internal tag.

#include "services/preferences_service.h"
#include "services/project_service.h"
#include "support/await_failure.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "utils/errors.h"
#include "utils/json_utils.h"

#include <QSettings>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

constexpr int hostileDepth = 100000;

// {"a": [[[...]]], "b": 1}: the member after the deep one is what made the ordered type copy it.
QByteArray deepArray(int levels) {
    return "{\"a\": " + QByteArray(levels, '[') + QByteArray(levels, ']') + ", \"b\": 1}";
}

// {"a": {"a": {... 1}}, "b": 1} with `levels` objects in all.
QByteArray deepObject(int levels) {
    QByteArray text;
    for (int i = 0; i < levels; ++i) {
        text += "{\"a\": ";
    }
    text += "1";
    text += QByteArray(levels - 1, '}');
    return text + ", \"b\": 1}";
}

QString refusal(const QByteArray& text) {
    try {
        (void)JsonUtils::decodeJson(text);
    } catch (const JsonFormatException& error) {
        return error.displayText();
    }
    return QStringLiteral("(accepted)");
}

} // namespace

TEST(JsonReading, DeepOrOddTextIsRefusedWithAPlainReason) {
    struct Case {
        const char* name;
        QByteArray text;
        QString expected; // the whole display text, or its beginning when it ends in "…"
    };
    const QString tooDeep = QStringLiteral("Invalid JSON format: nested deeper than 256 levels");
    const QList<Case> cases = {
        {"array nested 100,000 levels", deepArray(hostileDepth), tooDeep},
        {"object nested 100,000 levels", deepObject(hostileDepth), tooDeep},
        {"one level past the limit", deepArray(JsonUtils::maxJsonDepth), tooDeep},
        {"a number out of range", R"({"a": 1e400})",
         QStringLiteral("Invalid JSON format: number overflow parsing '1e400'")},
        {"a lone brace", "{",
         QStringLiteral("Invalid JSON format: parse error at line 1, column 2: syntax error while parsing "
                        "object key - unexpected end of input; expected string literal")},
        {"a missing value", "{\"a\": }",
         QStringLiteral("Invalid JSON format: parse error at line 1, column 7: syntax error while parsing "
                        "value - unexpected '}'; expected '[', '{', or a literal")},
        {"bytes that are not UTF-8", "{\"a\": \"\xff\"}",
         QStringLiteral("Invalid JSON format: parse error at line 1, column 8: …")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = refusal(c.text);
        if (c.expected.endsWith(QStringLiteral("…"))) {
            EXPECT_TRUE(text.startsWith(c.expected.chopped(1))) << text.toStdString();
        } else {
            EXPECT_EQ(text, c.expected);
        }
        EXPECT_FALSE(text.contains(QLatin1String("json.exception")));
    }
}

TEST(JsonReading, NestingUpToTheLimitIsRead) {
    // The top-level object is the first of the 256 levels.
    const Json decoded = JsonUtils::decodeJson(deepArray(JsonUtils::maxJsonDepth - 1));
    EXPECT_EQ(decoded.size(), 2U);
    EXPECT_EQ(decoded.back(), 1);
    // Written back and read again unchanged.
    EXPECT_EQ(JsonUtils::decodeJson(JsonUtils::encodeJson(decoded)), decoded);
}

TEST(JsonReading, HostilePackageJsonFailsTheLoadAndNothingElse) {
    TempHome home;
    ProjectService service;
    struct Case {
        const char* name;
        QByteArray text;
        QString error;
    };
    const QList<Case> cases = {
        {"deep array", deepArray(hostileDepth),
         QStringLiteral("Invalid JSON format: nested deeper than 256 levels")},
        {"deep object", deepObject(hostileDepth),
         QStringLiteral("Invalid JSON format: nested deeper than 256 levels")},
        {"1e400", R"({"name": 1e400})",
         QStringLiteral("Invalid JSON format: number overflow parsing '1e400'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = home.makeDir(QString::fromUtf8(c.name));
        home.writeFile(QString::fromUtf8(c.name) + QStringLiteral("/package.json"), c.text);
        const Result<Project> result = runTask(service.reloadProject(Project(QStringLiteral("x"), folder)));
        ASSERT_TRUE(result.error().has_value());
        EXPECT_EQ(*result.error(), c.error);
        // Read directly (import, the configuration form), the same refusal is raised.
        EXPECT_EQ(awaitFailure(service.readPackageJson(folder)), c.error);
    }
}

TEST(JsonReading, HostileStoredValuesReadAsEmptyAndLeaveATrace) {
    TempHome home;
    LogCapture log;
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                       QStringLiteral("master-vorn"));
    settings.setValue(QStringLiteral("projects"), QString::fromUtf8("[" + deepArray(hostileDepth) + "]"));
    const QString secret = QStringLiteral("sk-secret-1e400");
    settings.setValue(
        QStringLiteral("api_keys"),
        QStringLiteral(R"({"a": "%1", "deep": %2})").arg(secret, QString::fromUtf8(deepArray(hostileDepth))));
    settings.sync();
    PreferencesService::instance().resetStore();

    EXPECT_TRUE(runTask(PreferencesService::instance().getProjects()).isEmpty());
    EXPECT_TRUE(runTask(PreferencesService::instance().getApiKeys()).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid JSON format: nested deeper than 256 levels")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The stored API keys cannot be read")));
    EXPECT_FALSE(log.contains(secret));
    // Left as they were until the next save replaces them.
    EXPECT_TRUE(settings.value(QStringLiteral("projects")).toString().startsWith(QLatin1Char('[')));
}
