/*
 * Shows short messages in a bar floating over the bottom of a window: error colours for failures,
 * primary colours for good news. Each show first removes any bar already among the window's direct
 * children, found by object name. It then creates a MessageBar, which places itself, re-places
 * itself on every window resize through an event filter, and deletes itself after the given
 * duration. A failed attempt to open a web address becomes such a message.
 */
#include "widgets/ui_utils.h"

#include "base/style.h"
#include "base/theme.h"
#include "platform/url_opener.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int barMargin = 16;
constexpr int barMaxWidth = 640;
constexpr qreal barRadius = 8;

// A message bar floating over the bottom of a window, for failures and good news alike; it follows the
// window's size and removes itself.
class MessageBar : public QFrame {
public:
    struct Look {
        QString name; // the bar's objectName; its label's is name + "Text"
        ColourRole background;
        ColourRole foreground;
    };

    MessageBar(QWidget* window, const QString& message, std::chrono::milliseconds duration,
               const Look& look = {QStringLiteral("errorSnackbar"), ColourRole::error, ColourRole::onError})
        : QFrame(window)
        , m_window(window)
        , m_background(look.background)
        , m_label(new QLabel(message, this)) {
        // replaceShownBar finds earlier bars only by this name, so a Look must use "errorSnackbar"
        // or "snackbar" for a later bar to replace this one.
        setObjectName(look.name);
        setFrameShape(QFrame::NoFrame);
        // Painted by paintEvent (rounded, with a shadow); the palette says the same colour to whoever asks.
        QPalette background = palette();
        background.setColor(QPalette::Window, Style::colour(look.background));
        setPalette(background);
        m_label->setObjectName(look.name + QStringLiteral("Text"));
        m_label->setWordWrap(true);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette colours = m_label->palette();
        colours.setColor(QPalette::WindowText, Style::colour(look.foreground));
        m_label->setPalette(colours);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->addWidget(m_label);
        // The bar is the window's child, so it must follow the window's resizes itself to stay at
        // the bottom.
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

    void paintEvent(QPaintEvent* event) override {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A soft shadow lifts the bar off whatever it covers.
        painter.setBrush(Style::colour(ColourRole::shadow, 0.18));
        // The shadow sits 2 pixels lower than the bar, which leaves its bottom 2 pixels free, so
        // the shadow shows only along the bottom edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, 0), barRadius, barRadius);
        painter.setBrush(Style::colour(m_background));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), barRadius, barRadius);
    }

private:
    void place() {
        // For example, a 500-wide window gives a width of min(468, 640) = 468 at x = 16, and a
        // 1000-wide one gives 640 at x = 180.
        const int width = std::min(m_window->width() - 2 * barMargin, barMaxWidth);
        // The word-wrapped label makes the height depend on the width; where no such height is
        // given, the size hint's height is used.
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        setGeometry((m_window->width() - width) / 2, m_window->height() - height - barMargin, width, height);
    }

    QWidget* m_window;
    ColourRole m_background;
    QLabel* m_label;
};

} // namespace

namespace UiUtils {

namespace {

// One message bar per window: a new one replaces whichever is on screen.
QWidget* replaceShownBar(QWidget* context) {
    // A missing or hidden context shows no bar, and both show functions then do nothing.
    if (!context || !context->isVisible()) {
        return nullptr;
    }
    QWidget* window = context->window();
    for (const QString& name : {QStringLiteral("errorSnackbar"), QStringLiteral("snackbar")}) {
        for (QFrame* old : window->findChildren<QFrame*>(name, Qt::FindDirectChildrenOnly)) {
            old->deleteLater();
            // Deletion waits for the event loop, so the old bar is hidden at once rather than
            // showing beside the new one until then.
            old->hide();
        }
    }
    return window;
}

} // namespace

void showErrorSnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (QWidget* window = replaceShownBar(context)) {
        new MessageBar(window, message, duration);
    }
}

void showPrimarySnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (QWidget* window = replaceShownBar(context)) {
        new MessageBar(window, message, duration,
                       {QStringLiteral("snackbar"), ColourRole::primary, ColourRole::onPrimary});
    }
}

bool openWebUrlOrExplain(QWidget* context, const QUrl& url) {
    if (UrlOpener::openWebUrl(url)) {
        return true;
    }
    showErrorSnackbar(context, UrlOpener::whyNotOpened(url));
    return false;
}

std::function<void(const QString&)> errorBarOn(QWidget* context) {
    // The callback may outlive the widget; once the widget is gone it drops the message.
    return [context = QPointer<QWidget>(context)](const QString& text) {
        if (context) {
            showErrorSnackbar(context, text);
        }
    };
}

} // namespace UiUtils
