#pragma once

#include <QColor>
#include <QStringList>
#include <QTextBrowser>

// The log lines of one launch step: small monospace text in one colour, every web address in it a link
// (underlined, in the link colour, with the pointing hand) that opens in the browser. Lines wrap, anywhere
// if they must, so a long address never widens the view; the view is as tall as its text and never
// scrolls itself. The lines can be selected and copied together.
class LogView : public QTextBrowser {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Shows `lines`. Lines that only grew at the end are appended; the lines already shown, and a
    // selection in them, stay.
    void setLines(const QStringList& lines);
    void setColours(const QColor& text, const QColor& link);

    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    // The view neither scrolls nor zooms itself: the wheel goes on to the list of steps.
    void wheelEvent(QWheelEvent* event) override;

private:
    void append(const QString& line);
    void removeAll();
    void fitHeight();

    QStringList m_lines;
    QColor m_text;
    QColor m_link;
};
