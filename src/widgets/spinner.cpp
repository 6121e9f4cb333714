/*
 * Draws an animated indeterminate progress arc. While the widget is shown, a 16 ms timer schedules
 * repaints. Each repaint optionally draws a faint full ring, then hands the shared clock's time to
 * the static paintFrame, which derives the arc's length and angle from elapsed time alone. Any
 * code holding a QPainter can therefore draw an identical frame.
 */
#include "widgets/spinner.h"

#include "base/style.h"
#include "base/theme.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <numbers>

namespace {
constexpr int frameMs = 16;
constexpr qreal turnMs = 1400;    // one full turn of the whole arc
constexpr qreal breatheMs = 1300; // the arc grows and shrinks once in this time
} // namespace

Spinner::Spinner(int diameter, qreal strokeWidth, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_strokeWidth(strokeWidth) {
    // The size is fixed to the diameter. Translucency leaves only the painted strokes visible, and
    // mouse transparency lets clicks reach the widget beneath.
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Loading"));
    m_frames.setInterval(frameMs);
    // qOverload selects the argument-free update(), since QWidget::update is overloaded.
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Spinner::setColour(const QColor& colour) {
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

QColor Spinner::colour() const {
    return m_colour.value_or(Style::colour(ColourRole::primary));
}

void Spinner::setTrackVisible(bool visible) {
    if (visible != m_track) {
        m_track = visible;
        update();
    }
}

qint64 Spinner::clockMs() {
    // A function-local static, started on the first call from any spinner, so every caller
    // measures from the same moment.
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return clock.elapsed();
}

void Spinner::paintFrame(QPainter& painter, const QRectF& rect, qreal strokeWidth, const QColor& colour,
                         qint64 elapsedMs) {
    const auto t = static_cast<qreal>(elapsedMs);
    // breathe swings from 0 to 1 and back each 1300 ms. At t=0 it is 0, giving a 40 degree arc; at
    // t=650 it is 1, giving 270 degrees.
    const qreal breathe = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / breatheMs);
    const qreal span = 40 + 230 * breathe;
    // The tail moves faster while the arc shrinks, so the arc never seems to run backwards.
    const qreal start = std::fmod(360 * t / turnMs + 120 * breathe, 360);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half the stroke width is inset so the pen stays inside rect.
    const qreal inset = strokeWidth / 2;
    const QRectF arc = rect.adjusted(inset, inset, -inset, -inset);
    // Qt counts angles counter-clockwise in 1/16 degree; the arc turns clockwise.
    painter.drawArc(arc, static_cast<int>(-start * 16), static_cast<int>(-span * 16));
    painter.restore();
}

QSize Spinner::sizeHint() const {
    return {m_diameter, m_diameter};
}

void Spinner::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    const QColor arc = colour();
    if (m_track) {
        QColor track = arc;
        // The ring uses 18% of the arc colour's own alpha.
        track.setAlphaF(track.alphaF() * 0.18F);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(track, m_strokeWidth));
        const qreal inset = m_strokeWidth / 2;
        painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
    paintFrame(painter, QRectF(rect()), m_strokeWidth, arc, clockMs());
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_frames.start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_frames.stop();
}
