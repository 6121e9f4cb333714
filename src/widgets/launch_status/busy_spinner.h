#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A small circular progress spinner: an arc turning in one colour. It turns only while shown, so hidden
// spinners cost nothing.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int diameter, QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    [[nodiscard]] QColor colour() const { return m_colour; }
    [[nodiscard]] bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_colour;
    QVariantAnimation* m_turn;
};
