/*
 * Draws the hint as two children in a vertical layout with no spacing. A Tip widget holding the
 * triangle sits in a row where a stretch pushes it right. Below it is a Box holding the label. Tip
 * and Box read bubbleColour when they paint, so each repaint picks up the current theme.
 * applyTheme only recolours the text and asks for a repaint.
 */
#include "widgets/project_list/hint_bubble.h"

#include "base/style.h"
#include "base/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int tipWidth = 16;
constexpr int tipHeight = 8;
// With the outer 8 px right margin, the tip's right edge ends 48 px in from the bubble's right
// edge.
constexpr int tipRightOffset = 40;
constexpr qreal boxRadius = 8;

QColor bubbleColour() {
    return Style::colour(ColourRole::surfaceContainerHighest);
}

// The triangle, in its own small box.
class Tip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override {
        Q_UNUSED(event);
        QPainter painter(this);
        // The triangle fills the whole 16 by 8 Tip, so its point is at (8, 0).
        TrianglePainter(bubbleColour()).paint(painter, QSizeF(size()));
    }
};

// The rounded box behind the text.
class Box : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bubbleColour());
        // The box fills its widget completely; only the 8 px corners are left unpainted.
        painter.drawRoundedRect(QRectF(rect()), boxRadius, boxRadius);
    }
};

} // namespace

void TrianglePainter::paint(QPainter& painter, const QSizeF& size) const {
    QPainterPath path;
    // The apex sits at the top centre and the base runs along the bottom edge: a 16 by 8 size
    // gives (8, 0), (0, 8) and (16, 8).
    path.moveTo(size.width() / 2, 0);
    path.lineTo(0, size.height());
    path.lineTo(size.width(), size.height());
    path.closeSubpath();
    // save and restore stop the antialiasing hint from outlasting this call on the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, m_colour);
    painter.restore();
}

HintBubble::HintBubble(QWidget* parent)
    : QWidget(parent)
    , m_tip(new Tip(this))
    , m_box(new Box(this))
    , m_text(new QLabel(QStringLiteral("Create or import a project"), m_box)) {
    setObjectName(QStringLiteral("hintBubble"));
    m_text->setObjectName(QStringLiteral("hintText"));
    // The text sits right-aligned, toward the side where the tip points.
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_tip->setFixedSize(tipWidth, tipHeight);

    auto* tipRow = new QHBoxLayout;
    tipRow->setContentsMargins(0, 0, tipRightOffset, 0);
    tipRow->addStretch();
    tipRow->addWidget(m_tip);
    auto* boxLayout = new QHBoxLayout(m_box);
    boxLayout->setContentsMargins(16, 12, 16, 12);
    boxLayout->addWidget(m_text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    // Zero spacing keeps the triangle's base flush with the top of the box.
    layout->setSpacing(0);
    layout->addLayout(tipRow);
    layout->addWidget(m_box);

    Style::followTheme(this, [this] { applyTheme(); });
}

void HintBubble::applyTheme() {
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::WindowText, Style::colour(ColourRole::onSurfaceVariant));
    m_text->setPalette(colours);
    update();
}
