#pragma once

#include "net/signature_v4.h"

#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The keys a bucket is signed with, and where they were found, so that a refusal can say which keys to fix.
// The source names a place (a variable, a file and profile), never a key.
struct S3Keys {
    SignatureV4::Credentials credentials;
    QString source;
};

namespace S3Credentials {

// Keys kept somewhere of the application's own (the credential store, through the settings form): asked
// only when neither the environment nor the shared credentials file has any. Empty when there are none.
using StoredKeys = std::function<QCoro::Task<std::optional<S3Keys>>()>;

// Where keys are found, as the other tools that speak to S3 look: AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN) first, then the profile AWS_PROFILE names (else "default")
// in the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials under `home`).
// Throws Exception for a file that names the profile but lacks one of its two keys; none when neither place
// has keys.
[[nodiscard]] std::optional<S3Keys> fromEnvironment(const QProcessEnvironment& environment,
                                                    const QString& home);

// What a launch says when it found no keys at all.
[[nodiscard]] QString missingKeysText();
// The keys entered in the settings for the bucket's address `service`, written "ACCESS_KEY_ID:SECRET" (a
// session token may follow after another ":"); none when the text is not of that form.
[[nodiscard]] std::optional<S3Keys> fromStoredText(const QString& text, const QString& service);

} // namespace S3Credentials
