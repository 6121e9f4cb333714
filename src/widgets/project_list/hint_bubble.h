#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QPainter;

// Paints, in a box of the given size, a filled triangle with its tip up: (width / 2, 0), (0, height),
// (width, height).
class TrianglePainter {
public:
    explicit TrianglePainter(const QColor& colour)
        : m_colour(colour) {}
    void paint(QPainter& painter, const QSizeF& size) const;

private:
    QColor m_colour;
};

// The bubble shown over an empty list: a triangle pointing up at the Create and Import buttons, over a
// rounded box holding "Create or import a project".
class HintBubble : public QWidget {
    Q_OBJECT
public:
    explicit HintBubble(QWidget* parent = nullptr);

private:
    void applyTheme();

    QWidget* m_tip;
    QWidget* m_box;
    QLabel* m_text;
};
