#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the user's browser: every address handed to the platform's URL opener for the given schemes
// is recorded instead of opened. Uninstalls itself on destruction.
class BrowserRecorder : public QObject {
    Q_OBJECT

public:
    explicit BrowserRecorder(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                                    QStringLiteral("file")})
        : m_schemes(std::move(schemes)) {
        for (const QString& scheme : m_schemes) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~BrowserRecorder() override {
        for (const QString& scheme : m_schemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

    [[nodiscard]] const QList<QUrl>& opened() const { return m_opened; }

public Q_SLOTS:
    void open(const QUrl& url) { m_opened.append(url); }

private:
    QStringList m_schemes;
    QList<QUrl> m_opened;
};
