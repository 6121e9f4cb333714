#include "widgets/launch_status/launch_status_style.h"

#include "app/theme.h"
#include "widgets/spinner.h"

#include <QFontDatabase>
#include <QWidget>

namespace LaunchStatusStyle {

QColor role(const QString& name, qreal opacity) {
    QColor colour = Theme::current().role(name);
    colour.setAlphaF(colour.alphaF() * static_cast<float>(opacity));
    return colour;
}

Spinner* makeSpinner() {
    auto* spinner = new Spinner(indicatorSize, 2.5);
    spinner->setTrackVisible(true);
    return spinner;
}

QString cssColour(const QColor& colour) {
    // Style sheets read an alpha percentage unambiguously.
    return QStringLiteral("rgba(%1, %2, %3, %4%)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(qRound(colour.alphaF() * 100));
}

QFont smallFont(const QFont& base) {
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * 0.88);
    } else {
        font.setPixelSize(std::max(9, base.pixelSize() * 88 / 100));
    }
    return font;
}

QFont smallMonospaceFont(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont small = smallFont(base);
    if (small.pointSizeF() > 0) {
        font.setPointSizeF(small.pointSizeF());
    } else {
        font.setPixelSize(small.pixelSize());
    }
    return font;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

} // namespace LaunchStatusStyle
