#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <optional>

// Paints the rows of the project list and their buttons, and turns presses on those buttons into signals
// (the pattern of Qt's star delegate: paint, sizeHint, editorEvent). A row's own tap is left to the view's
// selection; the delegate answers only for the buttons and the "Launch" row.
class ProjectListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button {
        none,
        toggle,  // play/stop of a task or launch target row
        menu,    // the project's actions
        retry,   // an error row's "Retry"
        dismiss, // an error row's "Dismiss"
    };

    explicit ProjectListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where `button` of the row at `rowRect` is; empty when the row has no such button.
    [[nodiscard]] static QRect buttonRect(const QRect& rowRect, const QModelIndex& index, Button button,
                                          const QFont& font);
    [[nodiscard]] static Button buttonAt(const QRect& rowRect, const QModelIndex& index,
                                         const QPoint& position, const QFont& font);
    // The buttons painted on the row, in reading order.
    [[nodiscard]] static QList<Button> buttons(const QModelIndex& index);
    // What a button does, as its tooltip and screen readers name it ("Start", "Project actions", ...), and
    // the key that does the same on the current row.
    [[nodiscard]] static QString buttonName(const QModelIndex& index, Button button);
    [[nodiscard]] static QString buttonKey(Button button);

    // Presses `button` of the row as a click would; Button::none on a "Launch" row is the row's own tap.
    // Keys and screen readers come through here.
    void press(const QModelIndex& index, Button button);

    // The mouse position over the view's viewport, for the hover look of buttons; the view keeps it current.
    void setMousePosition(const std::optional<QPoint>& position) { m_mouse = position; }

Q_SIGNALS:
    void buttonClicked(const QModelIndex& index, ProjectListDelegate::Button button);
    void addLaunchClicked(const QModelIndex& index);

private:
    void paintImporting(QPainter& painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const;
    void paintError(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintProject(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintRunnable(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintAddLaunch(QPainter& painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const;
    [[nodiscard]] bool hovers(const QRect& rect) const { return m_mouse && rect.contains(*m_mouse); }
    static void paintFocusFrame(QPainter& painter, const QStyleOptionViewItem& option);

    std::optional<QPoint> m_mouse;
    QPersistentModelIndex m_pressedIndex;
    Button m_pressedButton = Button::none;
};
