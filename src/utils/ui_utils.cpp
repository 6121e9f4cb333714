/*
 * Shows transient message bars at the bottom of a window in an error look or a primary look.
 * `replaceShownBar` resolves the window and removes any bar already shown there. A new
 * `ErrorSnackbar` is then built over it, styled from theme roles, and it places itself again on
 * each window resize. It deletes itself after its duration.
 */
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
    struct Style {
        QString name;       // the bar's objectName; its label's is name + "Text"
        QString background; // theme roles
        QString foreground;
    };

    // A child of the window rather than a top-level widget, so it floats over the window's
    // contents; `raise` puts it above siblings created earlier. The default style is the error
    // look.
    ErrorSnackbar(QWidget* window, const QString& message, std::chrono::milliseconds duration,
                  const Style& style = {QStringLiteral("errorSnackbar"), QStringLiteral("error"),
                                        QStringLiteral("onError")})
        : QFrame(window)
        , m_window(window) {
        setObjectName(style.name);
        const Theme& theme = Theme::current();
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, theme.role(style.background));
        colours.setColor(QPalette::WindowText, theme.role(style.foreground));
        setPalette(colours);
        setFrameShape(QFrame::NoFrame);
        auto* label = new QLabel(message, this);
        label->setObjectName(style.name + QStringLiteral("Text"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->addWidget(label);
        // The bar watches its window's events so that it can place itself again on a resize.
        window->installEventFilter(this);
        place();
        show();
        raise();
        // `this` is the timer's context, so a bar deleted earlier because another replaced it sets
        // off nothing later.
        QTimer::singleShot(duration, this, &QObject::deleteLater);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the window's resizes are acted on, and the event is still passed on, so the window
        // handles it as usual.
        if (watched == m_window && event->type() == QEvent::Resize) {
            place();
        }
        return QFrame::eventFilter(watched, event);
    }

private:
    void place() {
        constexpr int margin = 16;
        // Centred and at most 640 px wide, with 16 px margins: in a 500 px window the bar is 468
        // px wide at x = 16, and its bottom edge sits 16 px above the window's.
        const int width = std::min(m_window->width() - 2 * margin, 640);
        // The wrapping label's height for that width, when the layout gives one; the size hint
        // otherwise.
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        setGeometry((m_window->width() - width) / 2, m_window->height() - height - margin, width, height);
    }

    QWidget* m_window;
};

} // namespace

namespace UiUtils {

namespace {

// One message bar per window: a new one replaces whichever is on screen.
QWidget* replaceShownBar(QWidget* context) {
    // A null or hidden context shows nothing.
    if (!context || !context->isVisible()) {
        return nullptr;
    }
    QWidget* window = context->window();
    // Both names are looked for, so a bar of either look is replaced by one of either look.
    for (const QString& name : {QStringLiteral("errorSnackbar"), QStringLiteral("snackbar")}) {
        for (QFrame* old : window->findChildren<QFrame*>(name, Qt::FindDirectChildrenOnly)) {
            old->deleteLater();
            // Hidden at once, because `deleteLater` takes effect only when control returns to the
            // event loop.
            old->hide();
        }
    }
    return window;
}

} // namespace

void showErrorSnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (QWidget* window = replaceShownBar(context)) {
        // Owned by the window as its parent, and deletes itself when its timer fires.
        new ErrorSnackbar(window, message, duration);
    }
}

void showPrimarySnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (QWidget* window = replaceShownBar(context)) {
        // The primary look, under the name "snackbar".
        new ErrorSnackbar(
            window, message, duration,
            {QStringLiteral("snackbar"), QStringLiteral("primary"), QStringLiteral("onPrimary")});
    }
}

} // namespace UiUtils
