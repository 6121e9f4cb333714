#pragma once

#include "base/icons.h"

#include <QWidget>

class QLabel;

// The strip over the right pane's launch status and terminal views: an icon, a bold title and below it a
// second line in a monospace face (a site's domain, a task's command), on the primary-container colour with a
// divider line under it.
class PaneHeader : public QWidget {
    Q_OBJECT
public:
    explicit PaneHeader(Icons::Name icon, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& subtitle);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    Icons::Name m_icon;
    QLabel* m_iconLabel;
    QLabel* m_title;
    QLabel* m_subtitle;
};
