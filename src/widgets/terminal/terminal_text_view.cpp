#include "widgets/terminal/terminal_text_view.h"

#include "base/theme.h"
#include "platform/url_opener.h"
#include "utils/ansi_parser.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <optional>

namespace {

constexpr int scrollMs = 100;
// Marks the block at the top of the view while the document changes, to find it again after.
constexpr int topBlockMark = 1;

QEasingCurve easeOut() {
    // The cubic Bézier (0, 0, 0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

quint64 styleKey(const AnsiStyle& style) {
    quint64 key = style.foreground.rgb() & 0xFFFFFFu;
    if (style.background) {
        key |= static_cast<quint64>(style.background->rgb() & 0xFFFFFFu) << 24 | 1ull << 48;
    }
    return key | (style.bold ? 1ull << 49 : 0) | (style.italic ? 1ull << 50 : 0) |
           (style.underline ? 1ull << 51 : 0);
}

} // namespace

TerminalTextView::TerminalTextView(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_scroll(new QVariantAnimation(this)) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(maxLines);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // A terminal pane has no caret; keyboard selection and copy still work.
    setCursorWidth(0);
    setMouseTracking(true);
    document()->setDocumentMargin(12);

    QFont font = this->font();
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Menlo"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    setFont(font);

    // The panel is black whatever the theme; the scroll bar and the selection take the dark theme's roles.
    const Theme dark = Theme::load(Theme::Brightness::dark);
    QPalette palette = dark.palette();
    palette.setColor(QPalette::Base, QColor(0x00, 0x00, 0x00));
    palette.setColor(QPalette::Text, AnsiParser::defaultForeground);
    palette.setColor(QPalette::PlaceholderText, AnsiParser::defaultForeground);
    palette.setColor(QPalette::Highlight, dark.colour(ColourRole::primaryContainer));
    palette.setColor(QPalette::HighlightedText, dark.colour(ColourRole::onPrimaryContainer));
    setPalette(palette);
    setPlaceholderText(QStringLiteral("Output will appear here..."));

    m_scroll->setDuration(scrollMs);
    m_scroll->setEasingCurve(easeOut());
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { scrollTo(value.toInt()); });
    // The last lines may be laid out only as they come into view, which can move the end once more.
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        scrollTo(verticalScrollBar()->maximum());
        Q_EMIT viewMoved();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TerminalTextView::readerScrolled);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { rangeChanged(maximum); });
}

QTextCharFormat TerminalTextView::formatFor(const AnsiStyle& style, bool isLink, QStringView text) {
    if (isLink) {
        ++m_linkFormats;
        QTextCharFormat format = formatFor(style, false, {});
        format.setAnchor(true);
        format.setAnchorHref(text.toString());
        return format;
    }
    const quint64 key = styleKey(style);
    if (const auto it = m_formats.constFind(key); it != m_formats.cend()) {
        return *it;
    }
    QTextCharFormat format;
    format.setForeground(style.foreground);
    if (style.background) {
        format.setBackground(*style.background);
    }
    format.setFontWeight(style.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(style.italic);
    format.setFontUnderline(style.underline);
    m_formats.insert(key, format);
    return format;
}

void TerminalTextView::clearText() {
    document()->clear();
    m_linkFormats = 0;
}

void TerminalTextView::changeKeepingPlace(const std::function<void()>& change, bool jump) {
    ++m_ownScrolls;
    if (m_following) {
        m_readerAway = false;
        change();
        --m_ownScrolls;
        followEnd(jump);
        return;
    }
    // The top block is found again by a mark, as lines dropped above it change its number; a cursor would
    // not tell whether the block itself was dropped.
    QScrollBar* bar = verticalScrollBar();
    QTextBlock top = firstVisibleBlock();
    const int lineInBlock = bar->value() - top.firstLineNumber();
    QTextCursor anchor(top);
    top.setUserState(topBlockMark);
    change();
    const QTextBlock kept = anchor.block();
    if (kept.userState() == topBlockMark) {
        document()->documentLayout()->blockBoundingRect(kept); // lays it out, so that its line count is known
        bar->setValue(kept.firstLineNumber() + lineInBlock);
        QTextBlock(kept).setUserState(-1);
    }
    --m_ownScrolls;
}

void TerminalTextView::jumpToEnd() {
    m_scroll->stop();
    animateToEnd();
    if (m_scroll->state() != QAbstractAnimation::Running) {
        Q_EMIT viewMoved(); // already there
    }
}

void TerminalTextView::setScrollLocked(bool locked) {
    setFollowing(!locked);
    if (!locked) {
        m_readerAway = false;
        followEnd(false);
    }
}

bool TerminalTextView::isAtEnd() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TerminalTextView::followEnd(bool jump) {
    if (jump) {
        m_scroll->stop();
        scrollTo(verticalScrollBar()->maximum());
    }
    if (m_endScheduled) {
        return;
    }
    m_endScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_endScheduled = false;
        if (m_following) {
            animateToEnd();
        }
    });
}

bool TerminalTextView::isScrollingToEnd() const {
    return m_endScheduled || m_scroll->state() == QAbstractAnimation::Running;
}

void TerminalTextView::animateToEnd() {
    QScrollBar* bar = verticalScrollBar();
    m_scroll->stop();
    if (bar->value() == bar->maximum()) {
        return;
    }
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(bar->maximum());
    m_scroll->start();
}

void TerminalTextView::setFollowing(bool following) {
    if (m_following == following) {
        return;
    }
    m_following = following;
    Q_EMIT followingChanged(following);
}

void TerminalTextView::scrollTo(int value) {
    ++m_ownScrolls;
    verticalScrollBar()->setValue(value);
    --m_ownScrolls;
}

void TerminalTextView::readerScrolled(int value) {
    if (m_ownScrolls > 0) {
        return;
    }
    // The wheel, the scroll bar or the keys: the reader's place wins over a scroll on its way, until the
    // next change brings the view to the end (unless the scroll lock is on).
    m_scroll->stop();
    m_readerAway = value < verticalScrollBar()->maximum();
    Q_EMIT viewMoved();
}

void TerminalTextView::rangeChanged(int maximum) {
    if (m_ownScrolls > 0 || !m_following || m_readerAway) {
        return;
    }
    // Lines laid out late, or a resize, moved the end while following: stay with it.
    if (m_scroll->state() == QAbstractAnimation::Running) {
        m_scroll->setEndValue(maximum);
    } else if (!m_endScheduled) {
        scrollTo(maximum);
    }
}

void TerminalTextView::keyPressEvent(QKeyEvent* event) {
    // The view scrolls; the caret (which a terminal does not show) stays, so these never select.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    QScrollBar* bar = verticalScrollBar();
    std::optional<QAbstractSlider::SliderAction> action;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_PageUp:
            action = QAbstractSlider::SliderPageStepSub;
            break;
        case Qt::Key_PageDown:
            action = QAbstractSlider::SliderPageStepAdd;
            break;
        case Qt::Key_Up:
            action = QAbstractSlider::SliderSingleStepSub;
            break;
        case Qt::Key_Down:
            action = QAbstractSlider::SliderSingleStepAdd;
            break;
        case Qt::Key_Home:
            action = QAbstractSlider::SliderToMinimum;
            break;
        case Qt::Key_End:
            action = QAbstractSlider::SliderToMaximum;
            break;
        default:
            break;
        }
    } else if (modifiers == Qt::ControlModifier) {
        if (event->key() == Qt::Key_Home) {
            action = QAbstractSlider::SliderToMinimum;
        } else if (event->key() == Qt::Key_End) {
            action = QAbstractSlider::SliderToMaximum;
        }
    }
    if (event->key() == Qt::Key_ScrollLock) {
        event->ignore(); // the terminal around the text toggles its lock
        return;
    }
    if (!action) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    bar->triggerAction(*action);
    event->accept();
}

void TerminalTextView::mousePressEvent(QMouseEvent* event) {
    m_pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    QPlainTextEdit::mousePressEvent(event);
}

void TerminalTextView::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QPlainTextEdit::mouseMoveEvent(event);
}

void TerminalTextView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    const QString pressed = std::exchange(m_pressedAnchor, QString());
    // A press that dragged out a selection is selecting text, not following the link.
    if (event->button() == Qt::LeftButton && !pressed.isEmpty() && !textCursor().hasSelection() &&
        anchorAt(event->position().toPoint()) == pressed) {
        UrlOpener::openWebUrl(QUrl(pressed));
    }
}
