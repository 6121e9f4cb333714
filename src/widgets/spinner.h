#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

class QPainter;

// The one indeterminate circular progress indicator of the application: an arc that turns and breathes,
// optionally over a faint ring. It animates only while shown, so hidden spinners cost nothing; every spinner
// turns in step with the others. Its accessible name is "Loading" until set.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter, qreal strokeWidth, QWidget* parent = nullptr);

    // The arc's colour; the theme's primary colour until set.
    void setColour(const QColor& colour);
    [[nodiscard]] QColor colour() const;
    // A faint full ring under the arc, in the arc's colour (the launch steps' indicators).
    void setTrackVisible(bool visible);
    [[nodiscard]] bool isSpinning() const { return m_frames.isActive(); }

    // Paints one frame into `rect` for the time `elapsedMs` since the animation began, so that views that
    // paint their own rows (the project list) draw the same spinner.
    static void paintFrame(QPainter& painter, const QRectF& rect, qreal strokeWidth, const QColor& colour,
                           qint64 elapsedMs);
    // The shared clock of every spinner, so that all of them turn in step.
    [[nodiscard]] static qint64 clockMs();

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    qreal m_strokeWidth;
    std::optional<QColor> m_colour;
    bool m_track = false;
    QTimer m_frames;
};
