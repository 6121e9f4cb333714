/*
 * Checks CardList reordering and its empty state on a shown window of three cards, A, B and C,
 * each with a line edit named "field" holding its letter. order() reads those letters in list
 * order, so it shows where every card sits after a drop, a key press or a removal. Drops go
 * through dropCard with a y position 2 pixels inside a card's edge, and the reordered signal is
 * watched with a QSignalSpy. The list pointer is owned by the window once the layout takes it.
 */
#include "form_test_support.h"

#include <QHBoxLayout>
#include <QSignalSpy>

namespace {

// A list of three cards A, B and C, each with a text field holding its letter.
class CardListTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        layout->addStretch();
        for (const char* letter : {"A", "B", "C"}) {
            auto* card = new CardRow(QStringLiteral("card_") + QString::fromLatin1(letter));
            auto* field = new QLineEdit(QString::fromLatin1(letter), card);
            field->setObjectName(QStringLiteral("field"));
            card->body()->addWidget(field);
            list->appendCard(card);
        }
        showForm(&window);
    }

    [[nodiscard]] QString order() const {
        QString letters;
        for (const CardRow* card : list->cards()) {
            letters += child<QLineEdit>(card, "field")->text();
        }
        return letters;
    }
    [[nodiscard]] int top(int index) const { return list->cardAt(index)->geometry().top(); }
    [[nodiscard]] int bottom(int index) const { return list->cardAt(index)->geometry().bottom(); }

    QWidget window;
    CardList* list = new CardList(QStringLiteral("Nothing here"));
};

TEST_F(CardListTest, ADropMovesTheCardToWhereItIsDropped) {
    // A drop 2 pixels inside the top or bottom edge of a card.
    enum class Edge { top, bottom };
    struct Case {
        const char* label;
        int card;
        int target;
        Edge edge;
        const char* order;
        QList<int> reported; // the (oldIndex, newIndex) reported, empty when nothing moved
    };
    // The reported new index counts slots before the card leaves its place. A dropped below C ends
    // at index 2 but is reported as 3, and A dropped below B ends at 1 but is reported as 2. A
    // card dropped on either half of itself moves nothing and emits nothing.
    const Case cases[] = {
        {"first below the third", 0, 2, Edge::bottom, "BCA", {0, 3}},
        {"third above the first", 2, 0, Edge::top, "CAB", {2, 0}},
        {"first between the second and third", 0, 1, Edge::bottom, "BAC", {0, 2}},
        {"second onto its own upper half", 1, 1, Edge::top, "ABC", {}},
        {"second onto its own lower half", 1, 1, Edge::bottom, "ABC", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Back to A, B, C.
        while (order() != QStringLiteral("ABC")) {
            list->reorder(list->indexOf(list->findChild<CardRow*>("card_A")), 0);
            list->reorder(list->indexOf(list->findChild<CardRow*>("card_B")), 1);
        }
        QSignalSpy reordered(list, &CardList::reordered);
        dropCard(list, list->cardAt(c.card), c.edge == Edge::top ? top(c.target) + 2 : bottom(c.target) - 2);
        EXPECT_EQ(order(), QString::fromLatin1(c.order));
        if (c.reported.isEmpty()) {
            EXPECT_EQ(reordered.size(), 0);
        } else {
            ASSERT_EQ(reordered.size(), 1);
            EXPECT_EQ(reordered.first(), (QVariantList{c.reported.at(0), c.reported.at(1)}));
        }
    }
}

// The card belongs to another CardList. Dropped over C's lower half it is refused, and both lists
// keep their cards.
TEST_F(CardListTest, ADropFromAnotherListIsRefused) {
    CardList other(QStringLiteral("Other"));
    auto* stranger = new CardRow(QStringLiteral("stranger"));
    other.appendCard(stranger);
    dropCard(list, stranger, bottom(2) - 2);
    EXPECT_EQ(order(), QStringLiteral("ABC"));
    EXPECT_EQ(other.count(), 1);
}

// The same QLineEdit keeps its text and focus through the moves, so the card widget is moved, not
// rebuilt. The third Alt+Down, with A already last, changes nothing.
TEST_F(CardListTest, AltArrowsMoveTheCardAndKeepItsFieldAndFocus) {
    QLineEdit* a = child<QLineEdit>(list->cardAt(0), "field");
    a->setFocus();
    QTest::keyClick(a, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(order(), QStringLiteral("BAC"));
    QTest::keyClick(a, Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(a, Qt::Key_Down, Qt::AltModifier); // already last
    EXPECT_EQ(order(), QStringLiteral("BCA"));
    QTest::keyClick(a, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(order(), QStringLiteral("BAC"));
    EXPECT_TRUE(a->hasFocus());
    EXPECT_EQ(a->text(), QStringLiteral("A"));
}

// The empty-state widget stays hidden while any card exists. It shows the text given to the
// constructor once the last card is removed.
TEST_F(CardListTest, TheEmptyStateShowsOnlyWithoutCards) {
    const auto* empty = child<QWidget>(list, "emptyState");
    EXPECT_FALSE(empty->isVisible());
    for (CardRow* card : list->cards()) {
        list->removeCard(card);
    }
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(child<QLabel>(list, "emptyStateText")->text(), QStringLiteral("Nothing here"));
}

} // namespace
