#include "utils/ui_utils.h"

#include "app/theme.h"
#include "utils/errors.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcUi, "vorn.ui")

namespace {

constexpr int barMargin = 16;
constexpr int barMaxWidth = 640;
constexpr qreal barRadius = 8;

// A message bar floating over the bottom of a window; it follows the window's size and removes itself.
class ErrorSnackbar : public QFrame {
public:
    struct Style {
        QString name;       // the bar's objectName; its label's is name + "Text"
        QString background; // theme roles
        QString foreground;
    };

    ErrorSnackbar(QWidget* window, const QString& message, std::chrono::milliseconds duration,
                  const Style& style = {QStringLiteral("errorSnackbar"), QStringLiteral("error"),
                                        QStringLiteral("onError")})
        : QFrame(window)
        , m_window(window)
        , m_background(style.background)
        , m_label(new QLabel(message, this)) {
        setObjectName(style.name);
        setFrameShape(QFrame::NoFrame);
        // Painted by paintEvent (rounded, with a shadow); the palette says the same colour to whoever asks.
        QPalette background = palette();
        background.setColor(QPalette::Window, Theme::current().role(style.background));
        setPalette(background);
        m_label->setObjectName(style.name + QStringLiteral("Text"));
        m_label->setWordWrap(true);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette colours = m_label->palette();
        colours.setColor(QPalette::WindowText, Theme::current().role(style.foreground));
        m_label->setPalette(colours);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->addWidget(m_label);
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
        painter.setBrush(Theme::current().role(QStringLiteral("shadow"), 0.18));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, 0), barRadius, barRadius);
        painter.setBrush(Theme::current().role(m_background));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), barRadius, barRadius);
    }

private:
    void place() {
        const int width = std::min(m_window->width() - 2 * barMargin, barMaxWidth);
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        setGeometry((m_window->width() - width) / 2, m_window->height() - height - barMargin, width, height);
    }

    QWidget* m_window;
    QString m_background;
    QLabel* m_label;
};

QCoro::Task<> reportFailures(QPointer<QWidget> context, QCoro::Task<> operation) {
    try {
        co_await std::move(operation);
    } catch (...) {
        const QString text = currentErrorDisplayText();
        qCWarning(lcUi) << "operation failed:" << text;
        if (context) {
            UiUtils::showErrorSnackbar(context, text);
        }
    }
}

} // namespace

namespace UiUtils {

namespace {

// One message bar per window: a new one replaces whichever is on screen.
QWidget* replaceShownBar(QWidget* context) {
    if (!context || !context->isVisible()) {
        return nullptr;
    }
    QWidget* window = context->window();
    for (const QString& name : {QStringLiteral("errorSnackbar"), QStringLiteral("snackbar")}) {
        for (QFrame* old : window->findChildren<QFrame*>(name, Qt::FindDirectChildrenOnly)) {
            old->deleteLater();
            old->hide();
        }
    }
    return window;
}

} // namespace

void showErrorSnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (QWidget* window = replaceShownBar(context)) {
        new ErrorSnackbar(window, message, duration);
    }
}

void showPrimarySnackbar(QWidget* context, const QString& message, std::chrono::milliseconds duration) {
    if (QWidget* window = replaceShownBar(context)) {
        new ErrorSnackbar(
            window, message, duration,
            {QStringLiteral("snackbar"), QStringLiteral("primary"), QStringLiteral("onPrimary")});
    }
}

void runReportingFailures(QWidget* context, QCoro::Task<> operation) {
    reportFailures(context, std::move(operation));
}

} // namespace UiUtils
