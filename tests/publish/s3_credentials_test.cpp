/*
 * Checks how S3Credentials::fromEnvironment and S3Credentials::fromStoredText build S3Keys from
 * three sources: the environment, an AWS-style credentials file under a temporary home, or a
 * stored settings text. The table-driven cases write the shared file text into a fresh TempHome,
 * put only the listed variables into an empty QProcessEnvironment, and compare the keys with the
 * source description. Every case that yields keys also checks that the source never repeats the
 * secret. Another case points AWS_SHARED_CREDENTIALS_FILE at another path and expects an Exception
 * that names the broken profile but not its key id.
 */
#include "publish/s3_credentials.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <gtest/gtest.h>

namespace {

// Three profiles: default has spaces around '=', ci has none and adds a session token, and broken
// has an id but no secret. The leading comment line and the blank line sit among the sections, so
// the cases that read default also show that the reader passes over them.
const QByteArray credentialsFile = R"(# written by the aws command
[default]
aws_access_key_id = AKIDDEFAULT
aws_secret_access_key = default-secret

[ci]
aws_access_key_id=AKIDCI
aws_secret_access_key=ci-secret
aws_session_token = ci-token
[broken]
aws_access_key_id = AKIDBROKEN
)";

TEST(S3Credentials, AreTakenFromTheVariablesThenTheProfileOfTheCredentialsFile) {
    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> variables;
        bool withFile;
        const char* keyId; // empty: no keys
        const char* secret;
        const char* token;
        const char* source;
    };
    // Case two sets only AWS_ACCESS_KEY_ID. Half a pair is not used, so the default profile's
    // AKIDDEFAULT and default-secret come back, with no token.
    const QList<Case> cases = {
        {"variables win over the file",
         {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
          {"AWS_SECRET_ACCESS_KEY", "env-secret"},
          {"AWS_SESSION_TOKEN", "t"}},
         true,
         "AKIDENV",
         "env-secret",
         "t",
         "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"},
        {"an id without its secret is no keys",
         {{"AWS_ACCESS_KEY_ID", "AKIDENV"}},
         true,
         "AKIDDEFAULT",
         "default-secret",
         "",
         "the profile \"default\""},
        {"the default profile", {}, true, "AKIDDEFAULT", "default-secret", "", "the profile \"default\""},
        {"the profile named",
         {{"AWS_PROFILE", "ci"}},
         true,
         "AKIDCI",
         "ci-secret",
         "ci-token",
         "the profile \"ci\""},
        {"a profile the file lacks", {{"AWS_PROFILE", "other"}}, true, "", "", "", ""},
        {"no file", {}, false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh TempHome, so the file written for one case is never present in
        // the "no file" case.
        TempHome home;
        if (c.withFile) {
            home.writeFile(QStringLiteral(".aws/credentials"), credentialsFile);
        }
        // A default-constructed QProcessEnvironment is empty, not the process's own environment,
        // so only the case's variables are seen.
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables) {
            environment.insert(name, value);
        }
        const std::optional<S3Keys> keys = S3Credentials::fromEnvironment(environment, home.path());
        // Whether keys are expected depends on keyId alone. "a profile the file lacks" and "no
        // file" give empty strings, so they expect nullopt and skip the field checks.
        ASSERT_EQ(keys.has_value(), *c.keyId != '\0');
        if (!keys) {
            continue;
        }
        EXPECT_EQ(keys->credentials.accessKeyId, QString::fromUtf8(c.keyId));
        EXPECT_EQ(keys->credentials.secretAccessKey, QString::fromUtf8(c.secret));
        EXPECT_EQ(keys->credentials.sessionToken, QString::fromUtf8(c.token));
        // source is matched as a substring, so the wording around the variable names or the
        // profile name may vary.
        EXPECT_TRUE(keys->source.contains(QString::fromUtf8(c.source))) << keys->source.toStdString();
        EXPECT_FALSE(keys->source.contains(keys->credentials.secretAccessKey));
    }
}

TEST(S3Credentials, AProfileWithoutItsSecretIsAnErrorThatShowsNoKey) {
    TempHome home;
    // The file sits outside .aws, so only AWS_SHARED_CREDENTIALS_FILE leads the reader to it.
    const QString path = home.writeFile(QStringLiteral("elsewhere/keys"), credentialsFile);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"), path);
    environment.insert(QStringLiteral("AWS_PROFILE"), QStringLiteral("broken"));
    try {
        (void)S3Credentials::fromEnvironment(environment, home.path());
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("\"broken\""))) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("aws_secret_access_key")));
        // The error names the profile and the missing field, but never the access key id that it
        // did find.
        EXPECT_FALSE(error.message().contains(QStringLiteral("AKIDBROKEN")));
    }
}

} // namespace

// Stored text is id:secret or id:secret:token. The second case's leading space and trailing
// newline are trimmed away. A missing part, an empty part or a fourth part yields no keys.
TEST(S3Credentials, KeysKeptInTheSettingsAreAnIdAndASecretWithAnOptionalToken) {
    const QString service = QStringLiteral("s3://bucket");
    struct Case {
        const char* text;
        bool read;
        // These defaults let the refused cases give only the text and false.
        const char* id = "";
        const char* secret = "";
        const char* token = "";
    };
    const Case cases[] = {
        {"AKID:secret", true, "AKID", "secret"},
        {" AKID:secret:token\n", true, "AKID", "secret", "token"},
        {"AKID", false},
        {"AKID:", false},
        {":secret", false},
        {"a:b:c:d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<S3Keys> keys = S3Credentials::fromStoredText(QString::fromUtf8(c.text), service);
        ASSERT_EQ(keys.has_value(), c.read);
        if (keys) {
            EXPECT_EQ(keys->credentials.accessKeyId, QString::fromUtf8(c.id));
            EXPECT_EQ(keys->credentials.secretAccessKey, QString::fromUtf8(c.secret));
            EXPECT_EQ(keys->credentials.sessionToken, QString::fromUtf8(c.token));
            // As with the environment, the source must never quote the secret.
            EXPECT_FALSE(keys->source.contains(QString::fromUtf8(c.secret)));
        }
    }
}
