#pragma once

#include "models/project.h"
#include "support/opened_urls.h"
#include "support/temp_home.h"
#include "utils/json_utils.h"
#include "widgets/forms/form_parts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMimeData>
#include <QObject>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

// The child of `root` named `name`; fails the test when there is none.
template <typename T> T* child(const QObject* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no child named " << name.toStdString();
    return found;
}

// Shows a form at the size of the right pane and waits until it is on screen.
inline void showForm(QWidget* form) {
    form->resize(900, 900);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
}

// Replaces a field's text as a person does: select everything, delete it, type the new text.
inline void retype(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    if (!text.isEmpty()) {
        QTest::keyClicks(field, text);
    }
}

// The text of the message bar shown over `window`, or "" when none is shown.
inline QString snackbarText(const QWidget* window) {
    const auto* label = window->findChild<QLabel*>(QStringLiteral("errorSnackbarText"));
    return label != nullptr ? label->text() : QString();
}

// Drops `card` on `list` at height `y` through the list's own drag-and-drop handlers (QDrag::exec itself runs
// a nested loop that offscreen tests cannot drive).
inline void dropCard(CardList* list, const CardRow* card, int y) {
    QMimeData data;
    data.setData(QString::fromLatin1(CardList::mimeType), card->id().toUtf8());
    const QPointF at(list->width() / 2.0, y);
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &move);
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
}

// Holds every worker thread while it lives, so that work a form hands to a worker (reading package.json)
// cannot finish before the test has done what it must do meanwhile, such as closing the form.
class WorkerGate {
public:
    WorkerGate() {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        for (int i = 0; i < m_threads; ++i) {
            pool->start([this]() {
                m_started.release();
                m_open.acquire();
            });
        }
        m_started.acquire(m_threads);
    }
    ~WorkerGate() { open(); }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    void open() { m_open.release(std::exchange(m_threads, 0)); }

private:
    int m_threads = 0;
    QSemaphore m_started;
    QSemaphore m_open;
};

// What a form's callbacks were called with.
struct FormCallbacks {
    int cancels = 0;
    int closes = 0; // forms that close themselves after a save without handing anything back
    QList<Project> saved;

    std::function<void()> onCancel() {
        return [this]() { ++cancels; };
    }
    std::function<void()> onClosed() {
        return [this]() { ++closes; };
    }
    std::function<QCoro::Task<>(Project)> onSaved() {
        return [this](Project project) -> QCoro::Task<> {
            saved.append(std::move(project));
            co_return;
        };
    }
};

// The text package.json holds after the application writes `json`.
inline QByteArray packageJsonText(const char* json) {
    return JsonUtils::encodeJson(Json::parse(json)).toUtf8();
}
