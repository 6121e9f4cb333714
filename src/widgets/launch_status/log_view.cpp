#include "widgets/launch_status/log_view.h"

#include "widgets/ui_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextCursor>
#include <QWheelEvent>
#include <cmath>

LogView::LogView(QWidget* parent)
    : QTextBrowser(parent) {
    setObjectName(QStringLiteral("stepLog"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setUndoRedoEnabled(false);
    setOpenLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Selected by mouse and copied; Tab skips the logs.
    setFocusPolicy(Qt::ClickFocus);
    document()->setDocumentMargin(0);
    // The tile's background shows through.
    viewport()->setAutoFillBackground(false);
    // Only web addresses are ever handed on; anything else in a log line stays text.
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { UiUtils::openWebUrlOrExplain(this, url); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &LogView::fitHeight);
    fitHeight();
}

void LogView::setLines(const QStringList& lines) {
    const bool grew =
        lines.size() >= m_lines.size() &&
        std::equal(m_lines.begin(), m_lines.end(), lines.begin(), lines.begin() + m_lines.size());
    if (!grew) {
        removeAll();
    }
    // Text inserted where the person's selection ends would join the selection: keep it as it was.
    const QTextCursor selection = textCursor();
    const int anchor = selection.anchor();
    const int position = selection.position();
    for (qsizetype i = m_lines.size(); i < lines.size(); ++i) {
        append(lines[i]);
    }
    if (grew && (textCursor().anchor() != anchor || textCursor().position() != position)) {
        QTextCursor kept(document());
        kept.setPosition(anchor);
        kept.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(kept);
    }
}

void LogView::setColours(const QColor& text, const QColor& link) {
    if (text == m_text && link == m_link) {
        return;
    }
    m_text = text;
    m_link = link;
    QPalette colours = palette();
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    // The colours live in the lines' formats: write the lines again.
    const QStringList lines = m_lines;
    removeAll();
    setLines(lines);
}

QSize LogView::sizeHint() const {
    return {QTextBrowser::sizeHint().width(), height()};
}

QSize LogView::minimumSizeHint() const {
    // Lines wrap: the view can be as narrow as a few characters.
    return {fontMetrics().horizontalAdvance(QLatin1Char('x')) * 8, height()};
}

void LogView::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void LogView::append(const QString& line) {
    static const QRegularExpression webAddress(QStringLiteral("https?://[^\\s]+"),
                                               QRegularExpression::CaseInsensitiveOption);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!m_lines.isEmpty()) {
        cursor.insertBlock();
    }
    QTextCharFormat plain;
    plain.setForeground(m_text);
    QTextCharFormat link = plain;
    link.setAnchor(true);
    link.setForeground(m_link);
    link.setFontUnderline(true);
    qsizetype plainFrom = 0;
    for (auto it = webAddress.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        cursor.insertText(line.mid(plainFrom, match.capturedStart() - plainFrom), plain);
        link.setAnchorHref(match.captured());
        cursor.insertText(match.captured(), link);
        plainFrom = match.capturedEnd();
    }
    cursor.insertText(line.mid(plainFrom), plain);
    m_lines.append(line);
}

void LogView::removeAll() {
    // Through a cursor, so the document, its layout and its margins stay as set up.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockCharFormat(QTextCharFormat());
    m_lines.clear();
}

void LogView::fitHeight() {
    const int contentHeight = static_cast<int>(std::ceil(document()->size().height()));
    const QMargins margins = contentsMargins();
    setFixedHeight(contentHeight + margins.top() + margins.bottom());
}
