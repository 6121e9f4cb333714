#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>

// A test's own world: a temporary home with XDG_CONFIG_HOME, XDG_DATA_HOME and HOME pointed into it, so the
// preferences store and the app data folder never touch the real ones, and API keys filed under a name of its
// own in the credential store (MASTER_VORN_CREDENTIAL_SERVICE), so tests running side by side never see each
// other's keys. Restores the variables on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }
    // A new folder under the home (parents created); returns its path.
    [[nodiscard]] QString makeDir(const QString& relative) const;
    // Writes a file under the home (parents created); returns its path.
    QString writeFile(const QString& relative, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig, m_oldData, m_oldHome, m_oldCredentialService;
};

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns whether it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Reads a whole file, or an empty array.
QByteArray readFileBytes(const QString& path);
