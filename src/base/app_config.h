#pragma once

#include <QString>

// The application's built-in settings. Each can be overridden by an environment variable, which is how the
// tests point the application at peers on this machine.
namespace AppConfig {

inline constexpr auto appTitle = "Master Vorn 0.0.3";
// The version at the end of the title: what both programs' --version print.
[[nodiscard]] QString version();

// The hosting service used when a launch target names none (MASTER_VORN_DEFAULT_SERVICE).
[[nodiscard]] QString defaultServiceDomain();
// "https://" + the default service domain: the service of a new launch target row.
[[nodiscard]] QString defaultServiceUrl();
// The page where teams and API keys are managed (MASTER_VORN_ADMIN_URL).
[[nodiscard]] QString adminUrl();
// The host serving Bun's release downloads (MASTER_VORN_BUN_RELEASE_HOST).
[[nodiscard]] QString bunReleaseHost();
// The SHA-256 (lower-case hex) the Bun download for this platform must have (MASTER_VORN_BUN_SHA256).
[[nodiscard]] QString bunSha256();
// The package whose "preview" command a plain-files project runs (MASTER_VORN_PREVIEW_PACKAGE).
[[nodiscard]] QString previewPackage();
// The name under which API keys are filed in the system credential store (MASTER_VORN_CREDENTIAL_SERVICE);
// tests give every temporary home its own.
[[nodiscard]] QString credentialStoreService();
// A PEM file of extra trusted certificates, added to the system's (MASTER_VORN_CA_CERTS); empty for none.
[[nodiscard]] QString extraCaCertificatesFile();

// Adds the extra trusted certificates, if any, to the default TLS configuration of this process.
// Returns an error text when the file is set but unusable, empty otherwise.
QString installExtraCaCertificates();

} // namespace AppConfig
