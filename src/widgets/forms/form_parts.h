#pragma once

#include "base/icons.h"
#include "utils/logging.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <optional>

class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QMimeData;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The pieces the four forms of the right pane are built from, so they look and behave alike.

// The bar at the top of a form: an icon, the bold title and, for forms that close from it, a close button
// (objectName "closeButton").
class FormHeader : public QFrame {
    Q_OBJECT
public:
    FormHeader(Icons::Name icon, const QString& title, bool closable, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    [[nodiscard]] QString title() const;

Q_SIGNALS:
    void closeClicked();

private:
    QLabel* m_title;
};

// What every form stands on: the header bar and, below it, either a centred busy indicator or the form's
// content, which scrolls vertically as one.
class FormFrame : public QWidget {
    Q_OBJECT
public:
    FormFrame(Icons::Name icon, const QString& title, bool closable, QWidget* parent = nullptr);

    [[nodiscard]] FormHeader* header() const { return m_header; }
    // The scrolled column the form fills.
    [[nodiscard]] QVBoxLayout* contentLayout() const { return m_content; }
    // While busy, the busy indicator replaces everything below the header.
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const;

protected:
    // Tab goes through the form in the order it reads: the header's close button, then the content top to
    // bottom. Rows added later would otherwise come last; forms call this after every change of their rows.
    void updateTabOrder();
    // Puts the keyboard focus in the first text field of the content, else on its first button.
    void focusFirstField();
    // Scrolls `widget` into view and gives it the keyboard focus.
    void revealAndFocus(QWidget* widget);

private:
    [[nodiscard]] QList<QWidget*> focusableInReadingOrder() const;

    FormHeader* m_header;
    QStackedWidget* m_pages;
    QWidget* m_busyPage;
    QScrollArea* m_contentPage = nullptr;
    QVBoxLayout* m_content = nullptr;
};

// An information, warning or error box: icon and a wrapped, selectable message. Hidden while it has no
// message. objectNames: "informationBox", "warningBox", "errorBox"; the text's the same + "Text".
class NoticeBox : public QFrame {
    Q_OBJECT
public:
    enum class Kind { information, warning, error };
    explicit NoticeBox(Kind kind, QWidget* parent = nullptr);
    void setMessage(const std::optional<QString>& message);
    [[nodiscard]] QString message() const;
    // Room for a button under the message (the configuration form's Reload).
    void addAction(QWidget* action);

private:
    QLabel* m_text;
    QHBoxLayout* m_actions;
};

// A section title with its icon and an add button (plus icon, tooltip "Add") at the far end.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    // `addName` is what the Add button is called for a screen reader ("Add task"): its tooltip says "Add".
    SectionHeader(std::optional<Icons::Name> icon, const QString& title, const QString& addName,
                  QWidget* parent = nullptr);
    [[nodiscard]] QToolButton* addButton() const { return m_add; }

Q_SIGNALS:
    void addClicked();

private:
    QToolButton* m_add;
};

// A validation message under its field, in the error colour; hidden while there is none. The message is
// also the field's accessible description, so a screen reader says it with the field.
class FieldError : public QLabel {
    Q_OBJECT
public:
    explicit FieldError(QWidget* parent = nullptr);
    // The editor the message is about.
    void setField(QWidget* field);
    void setError(const std::optional<QString>& message);

private:
    QPointer<QWidget> m_field;
};

// A muted, wrapping line of help text.
[[nodiscard]] QLabel* mutedLabel(const QString& text, QWidget* parent);
// A bold heading inside a form.
[[nodiscard]] QLabel* headingLabel(const QString& text, QWidget* parent);
// A field label that names its editor for the keyboard and screen readers.
[[nodiscard]] QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent);
// Fields with their labels. While the grid is wide, each label stands beside its field (rows) or above it
// with the fields side by side (columns); when it is narrow (a small window, a large scale) every label goes
// above its field and the fields one under the other, so that no field is squeezed to a sliver of its text.
class FieldGrid : public QWidget {
    Q_OBJECT
public:
    // How the fields stand where the width allows: a label beside each field, one row under the other; the
    // fields side by side with their labels above; or one under the other with their labels above, at any
    // width.
    enum class Wide { rows, columns, stacked };
    // Below this width the fields are stacked.
    static constexpr int stackBelowWidth = 440;

    explicit FieldGrid(Wide wide, QWidget* parent = nullptr);
    // `field` is the editor or a widget holding it; `stretch` is its share of the width in columns.
    void addRow(QLabel* label, QWidget* field, int stretch = 1);
    [[nodiscard]] bool isStacked() const { return m_stacked; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool stacked);

    struct Row {
        QLabel* label;
        QWidget* field;
        int stretch;
    };
    Wide m_wide;
    QGridLayout* m_grid;
    QList<Row> m_rows;
    bool m_stacked = false;
};

// A row of widgets without margins, as one widget (a field with its buttons).
[[nodiscard]] QWidget* widgetRow(std::initializer_list<QWidget*> widgets, QWidget* parent);
// A field's label, the field (the editor, or a row holding it) and its validation message, as one column.
[[nodiscard]] QWidget* labeledField(const QString& label, QWidget* editor, QWidget* field, FieldError* error,
                                    QWidget* parent);
// An icon inside the start of a text field.
void addLeadingIcon(QLineEdit* field, Icons::Name icon);
// A borderless icon button with a tooltip (which is also its accessible name).
[[nodiscard]] QToolButton* iconButton(Icons::Name icon, const QString& toolTip, QWidget* parent);
// The form's main action, filled with the primary colour.
[[nodiscard]] QPushButton* primaryButton(const QString& text, QWidget* parent);
// Right-aligned buttons at the end of a form, in the order given.
[[nodiscard]] QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons);
// Opens a hosting provider's site as typed: "https://" goes in front unless the text starts with "http://" or
// "https://"; anything that is not then a web address is ignored, as is a browser that cannot be started.
// For a server, a bucket or a folder (a service written as an sftp://, s3:// or file:// address) it opens the
// site's `domain` instead.
void browseToHostingProvider(const QString& typed, const QString& domain);

class CardList;

// One row of a reorderable list: a card with a drag indicator at its start. A drag starts as soon as the
// pointer is pressed on the card (outside its editors) and moved; Alt+Up and Alt+Down move it with the
// keyboard. The card's objectName is the row's id, which stays with it when it moves.
class CardRow : public QFrame {
    Q_OBJECT
public:
    explicit CardRow(const QString& id, QWidget* parent = nullptr);
    [[nodiscard]] QString id() const { return objectName(); }
    // Where the row's own widgets go, right of the drag indicator.
    [[nodiscard]] QHBoxLayout* body() const { return m_body; }
    // Tinted background and a 2-pixel border in the primary colour.
    void setHighlighted(bool highlighted);
    [[nodiscard]] bool isHighlighted() const { return m_highlighted; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyStyle();
    [[nodiscard]] CardList* list() const;

    QHBoxLayout* m_body;
    std::optional<QPoint> m_pressPosition;
    bool m_highlighted = false;
};

// The cards of one reorderable list, one under the other; the list itself does not scroll. With no cards it
// shows a bordered box with a muted centred text instead ("emptyState").
class CardList : public QWidget {
    Q_OBJECT
public:
    static constexpr auto mimeType = "application/x-master-vorn-card-row";

    explicit CardList(const QString& emptyText, QWidget* parent = nullptr);

    [[nodiscard]] int count() const;
    [[nodiscard]] CardRow* cardAt(int index) const;
    [[nodiscard]] int indexOf(const CardRow* card) const;
    [[nodiscard]] QList<CardRow*> cards() const;
    void appendCard(CardRow* card);
    // Removes and deletes the card. When the keyboard focus was in it, the focus goes to the remove button
    // (objectName "removeButton") of the card that takes its place, else of the one above, else to the
    // section's add button: never into a text field, whose text would be selected and overwritten.
    void removeCard(CardRow* card);
    // Where the focus goes when the last card is removed.
    void setAddButton(QWidget* addButton);
    // Removes and deletes every card.
    void clear();
    // Moves a card: `newIndex` is the insertion position before the move, as a drop reports it, so a card
    // dropped below the last of three moves from 0 with newIndex 3 and ends at 2.
    void reorder(int oldIndex, int newIndex);
    // The insertion position (0 to count) that a drop at `y` (in this widget) means.
    [[nodiscard]] int dropIndexAt(int y) const;

Q_SIGNALS:
    // A card moved (by a drop or the keyboard); indexes as given to reorder().
    void reordered(int oldIndex, int newIndex);
    // A card was added, removed or moved.
    void cardsChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class CardRow;
    // The card a drag carries, when it is one of ours.
    [[nodiscard]] CardRow* draggedCard(const QMimeData* data) const;
    void updateEmptyState();

    QVBoxLayout* m_layout;
    QFrame* m_empty;
    QPointer<QWidget> m_addButton;
    int m_dropIndicator = -1;
};
