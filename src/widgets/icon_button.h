#pragma once

#include "base/colour_role.h"
#include "base/icons.h"

#include <QAbstractButton>
#include <QColor>

// A round button holding one monochrome icon, with the hover and press overlays of the theme. Its colour is
// given as a theme role and an opacity, so it follows the theme when it changes.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(Icons::Name icon, const QString& toolTip, QWidget* parent = nullptr);

    // The icon's colour: the theme role `role` at `opacity`.
    void setColourRole(ColourRole role, qreal opacity = 1.0);
    void setIconSize(int size);
    [[nodiscard]] ColourRole colourRole() const { return m_role; }
    [[nodiscard]] qreal colourOpacity() const { return m_opacity; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Icons::Name m_icon;
    ColourRole m_role = ColourRole::onSurface;
    qreal m_opacity = 1.0;
    int m_iconSize = 20;
    bool m_hovered = false;
};
