/*
 * Paints a turning arc over a faint full circle. A looping animation from 0 to 360 degrees every
 * 1.1 seconds asks for a repaint on each new value, and the show and hide events start and stop
 * it.
 */
#include "widgets/launch_status/busy_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

BusySpinner::BusySpinner(int diameter, QWidget* parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn->setStartValue(0);
    m_turn->setEndValue(360);
    m_turn->setDuration(1100);
    // A loop count of -1 repeats the turn until it is stopped.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this]() { update(); });
}

void BusySpinner::setColour(const QColor& colour) {
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

bool BusySpinner::isSpinning() const {
    return m_turn->state() == QAbstractAnimation::Running;
}

void BusySpinner::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the width but at least 2: a 24-pixel spinner gets 3 and a
    // 12-pixel one gets 2. The circle is inset by the stroke so the pen stays inside the widget.
    const qreal stroke = std::max(2.0, width() / 8.0);
    const QRectF circle = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = m_colour;
    track.setAlphaF(track.alphaF() * 0.18F);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(circle);
    painter.setPen(QPen(m_colour, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles are in sixteenths of a degree, counter-clockwise; the arc turns clockwise.
    const int start = -m_turn->currentValue().toInt() * 16;
    painter.drawArc(circle, start, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_turn->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_turn->stop();
}
