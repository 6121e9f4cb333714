/*
 * Builds the header strip over the right pane from an icon label and two ElidingLabel lines set
 * side by side. setTexts hands each line its full text, the line cuts it to its own width, and
 * title() and subtitle() return the full text rather than what is shown. Colours come only from
 * applyTheme, which Style::followTheme is given: the two text palettes and the icon pixmap use
 * onPrimaryContainer. paintEvent draws the background and a one-pixel divider along the bottom
 * edge.
 */
#include "widgets/pane_header.h"

#include "base/style.h"
#include "base/theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr int iconSize = 24;

// A one-line label that cuts its text with an ellipsis rather than growing the pane.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent)
        : QLabel(parent) {
        // An Ignored horizontal policy lets the layout make the label narrower than its text, so
        // long text is cut instead of widening the pane.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    void setFullText(const QString& text) {
        // Same text is skipped, so the tooltip and the shown text are not reset for nothing.
        if (text == m_full) {
            return;
        }
        m_full = text;
        setToolTip(text);
        elide();
    }
    [[nodiscard]] const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Elision depends on width and font, so it is redone whenever either changes.
        elide();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            elide();
        }
    }

private:
    // setText overwrites what is shown, so the uncut text lives only in m_full; a label that grows
    // later can then show more of it again. Text that already fits is shown unchanged.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }

    QString m_full;
};

} // namespace

PaneHeader::PaneHeader(Icons::Name icon, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_iconLabel(new QLabel(this))
    , m_title(new ElidingLabel(this))
    , m_subtitle(new ElidingLabel(this)) {
    setObjectName(QStringLiteral("paneHeader"));
    m_title->setObjectName(QStringLiteral("headerTitle"));
    m_subtitle->setObjectName(QStringLiteral("headerSubtitle"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The subtitle is a little smaller than the widget's own font: a 10 pt widget font gives 9.2
    // pt.
    mono.setPointSizeF(font().pointSizeF() * 0.92);
    m_subtitle->setFont(mono);
    m_iconLabel->setFixedSize(iconSize, iconSize);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 18, 11);
    layout->setSpacing(14);
    layout->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);

    // Nothing sets colours before this point; applyTheme is handed to Style::followTheme.
    Style::followTheme(this, [this] { applyTheme(); });
}

void PaneHeader::setTexts(const QString& title, const QString& subtitle) {
    // These casts hold only because the constructor creates both labels as ElidingLabel.
    static_cast<ElidingLabel*>(m_title)->setFullText(title);
    static_cast<ElidingLabel*>(m_subtitle)->setFullText(subtitle);
}

QString PaneHeader::title() const {
    return static_cast<ElidingLabel*>(m_title)->fullText();
}

QString PaneHeader::subtitle() const {
    return static_cast<ElidingLabel*>(m_subtitle)->fullText();
}

void PaneHeader::applyTheme() {
    const QColor on = Style::colour(ColourRole::onPrimaryContainer);
    QPalette titleColours = m_title->palette();
    titleColours.setColor(QPalette::WindowText, on);
    m_title->setPalette(titleColours);
    QPalette subtitleColours = m_subtitle->palette();
    // The subtitle takes the title's role with the 0.7 factor, so it stands apart from the title.
    subtitleColours.setColor(QPalette::WindowText, Style::colour(ColourRole::onPrimaryContainer, 0.7));
    m_subtitle->setPalette(subtitleColours);
    m_iconLabel->setPixmap(Icons::get(m_icon, on).pixmap(QSize(iconSize, iconSize)));
    update();
}

void PaneHeader::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), Style::colour(ColourRole::primaryContainer));
    // The last pixel row gets the divider: with a height of 56 that is row 55, across the full
    // width.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Style::colour(ColourRole::outlineVariant));
}
