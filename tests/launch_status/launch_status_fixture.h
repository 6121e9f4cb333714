/*
 * Shared setup for the launch status view tests. UrlRecorder takes over the platform's URL opening
 * for chosen schemes, makeStep builds steps, and LaunchStatusTest shows a LaunchStatusWidget at a
 * fixed size. Tests feed steps through setSteps and find the view's parts by object name. They
 * call settle after updates that rebuild or remove widgets, before reading them back.
 */
#pragma once

#include "base/style.h"
#include "base/theme.h"
#include "models/launch_step.h"
#include "widgets/launch_status/launch_status_widget.h"
#include "widgets/launch_status/log_view.h"

#include <QDesktopServices>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

// Stands in for the browser: every address handed to the platform's URL opener for the schemes it is
// registered for lands in `opened`.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QStringList& schemes)
        : m_schemes(schemes) {
        for (const QString& scheme : m_schemes) {
            // setUrlHandler calls the slot by its name, so open must stay a slot. The destructor
            // unsets each scheme so that later tests do not reach a destroyed recorder.
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~UrlRecorder() override {
        for (const QString& scheme : m_schemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }

private:
    QStringList m_schemes;
};

// Only title, status, message and logs are set; every other field keeps LaunchStep's default.
inline LaunchStep makeStep(const QString& title, LaunchStepStatus status,
                           std::optional<QString> message = std::nullopt, const QStringList& logs = {}) {
    LaunchStep step;
    step.title = title;
    step.status = status;
    step.message = std::move(message);
    step.logs = logs;
    return step;
}

// A shown launch status view, and ways to read what it shows.
class LaunchStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        widget = std::make_unique<LaunchStatusWidget>();
        widget->resize(560, 700);
        widget->show();
        // Waits until the window is exposed, so visibility and geometry checks see a laid-out
        // view.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }

    // The step tiles from top to bottom.
    [[nodiscard]] QList<QWidget*> tiles() const {
        QList<QWidget*> found = widget->findChildren<QWidget*>(QStringLiteral("launchStepTile"));
        // findChildren returns no layout order, so the tiles are sorted by y to read from top to
        // bottom.
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return found;
    }

    template <typename T = QWidget> [[nodiscard]] static T* child(const QObject* parent, const char* name) {
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        // A missing child is recorded as a non-fatal failure and null is returned; tests that go
        // on to use the pointer check it with ASSERT_NE first.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    [[nodiscard]] QWidget* teamTile() const {
        return widget->findChild<QWidget*>(QStringLiteral("teamSelectionTile"));
    }

    [[nodiscard]] static LogView* logView(const QWidget* tile) { return child<LogView>(tile, "stepLog"); }

    [[nodiscard]] static QColor textColour(const QWidget* label) {
        return label->palette().color(QPalette::WindowText);
    }

    // Lets pending layouts and deferred deletions happen.
    static void settle() {
        // Flushes deferred deletions explicitly, because they may not run inside qWait's nested
        // event loop. The 20 ms wait then lets posted layout work run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
    }

    std::unique_ptr<LaunchStatusWidget> widget;
};
