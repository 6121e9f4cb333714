#include "utils/ui_utils.h"

#include "app/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

// A message bar floating over the bottom of a window; it follows the window's size and removes itself.
class ErrorSnackbar : public QFrame {
public:
    ErrorSnackbar(QWidget* window, const QString& message, std::chrono::milliseconds duration)
        : QFrame(window)
        , m_window(window) {
        setObjectName(QStringLiteral("errorSnackbar"));
        const Theme& theme = Theme::current();
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, theme.role(QStringLiteral("error")));
        colours.setColor(QPalette::WindowText, theme.role(QStringLiteral("onError")));
        setPalette(colours);
        setFrameShape(QFrame::NoFrame);
        auto* label = new QLabel(message, this);
        label->setObjectName(QStringLiteral("errorSnackbarText"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->addWidget(label);
        window->installEventFilter(this);
        place();
        show();
        raise();
        QTimer::singleShot(duration, this, &QObject::deleteLater);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Resize) {
            place();
        }
        return QFrame::eventFilter(watched, event);
    }

private:
    void place() {
        constexpr int margin = 16;
        const int width = std::min(m_window->width() - 2 * margin, 640);
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        setGeometry((m_window->width() - width) / 2, m_window->height() - height - margin, width, height);
    }

    QWidget* m_window;
};

} // namespace

namespace UiUtils {

void showErrorSnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (!context || !context->isVisible()) {
        return;
    }
    QWidget* window = context->window();
    const QList<QFrame*> shown =
        window->findChildren<QFrame*>(QStringLiteral("errorSnackbar"), Qt::FindDirectChildrenOnly);
    for (QFrame* old : shown) {
        old->deleteLater();
        old->hide();
    }
    new ErrorSnackbar(window, message, duration);
}

} // namespace UiUtils
