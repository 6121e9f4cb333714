// The team question under a launch's steps: its rows, the choice, the four answers and the connector line
// leading to it.

#include "launch_status_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>

namespace {

// The page used when a test names none; the no-teams test expects this exact address in its text,
// so changing it means changing that expectation too.
const QString adminUrl = QStringLiteral("https://publish.example/account");

// Passing no name and passing an empty QString are different inputs, and the first test uses both
// to check that each one shows the identifier alone.
Team team(const char* id, std::optional<QString> name = std::nullopt) {
    return Team{QString::fromLatin1(id), std::move(name)};
}

// Every test starts from two steps, a completed one and then a paused one waiting for a team, so
// the question always follows a step whose connector line can be checked.
class TeamSelectionTest : public LaunchStatusTest {
protected:
    void SetUp() override {
        LaunchStatusTest::SetUp();
        // This paused step is the last one, and the connector test depends on that: with no
        // question, the last step's connector is hidden.
        LaunchStep suggesting =
            makeStep(QStringLiteral("Suggesting bundle"), LaunchStepStatus::paused,
                     QStringLiteral("Waiting for team selection"),
                     {QStringLiteral("\U0001F510 Domain requires team ID authentication")});
        widget->setSteps(
            {makeStep(QStringLiteral("Creating bundle"), LaunchStepStatus::completed), suggesting});
    }

    // The widget settles after the question is set, so layout, visibility and painting are current
    // before a test reads positions or pixels.
    void ask(const QList<Team>& teams, const QString& page = adminUrl) {
        widget->setTeamQuestion(true, teams, page);
        settle();
    }

    // The team rows from top to bottom.
    [[nodiscard]] QList<QWidget*> rows() const {
        QList<QWidget*> found = teamTile()->findChildren<QWidget*>(QStringLiteral("teamRow"));
        // Sorting by y makes index 0 the topmost row, whatever order findChildren returns, so
        // indexes match the order the teams were passed in.
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return found;
    }

    // The lookup searches only inside the team tile, so buttons elsewhere in the widget with the
    // same name are never found.
    [[nodiscard]] QPushButton* button(const char* name) const { return child<QPushButton>(teamTile(), name); }

    // The colour behind a row, from what it paints (its right end holds no text).
    [[nodiscard]] static QColor background(QWidget* row) {
        // The sample is 4 pixels in from the right edge at half height. For example, a row 300
        // wide and 40 tall is read at (296, 20).
        return row->grab().toImage().pixelColor(row->width() - 4, row->height() / 2);
    }

    void clickRow(int index) {
        // QList::value gives nullptr for an index past the end, so a missing row fails the
        // assertion instead of crashing.
        QWidget* row = rows().value(index);
        ASSERT_NE(row, nullptr);
        // The click lands near the right end, away from the radio button, so it tests that
        // pressing the row itself chooses the team.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 8, row->height() / 2));
    }
};

} // namespace

TEST_F(TeamSelectionTest, RowsShowTheNameAndIdentifierOrTheIdentifierAlone) {
    // The three teams have no name, a real name, and an empty name. Only the real name gets a
    // separate "ID: " line.
    ask({team("team-7f3a"), team("t-42", QStringLiteral("Design Studio")), team("t-99", QString())});
    auto* tile = teamTile();
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->isVisible());
    EXPECT_EQ(child<QLabel>(tile, "teamSelectionHeading")->text(), QStringLiteral("Team selection required"));
    EXPECT_TRUE(child<QLabel>(tile, "teamSelectionHeading")->font().bold());
    EXPECT_EQ(child<QLabel>(tile, "teamSelectionPrompt")->text(),
              QStringLiteral("This domain requires team authentication. Please select a team:"));
    EXPECT_FALSE(child(tile, "noTeamsBox")->isVisible());

    struct Expected {
        const char* label;
        // nullptr means the row must have no teamId label at all; an empty label would fail the
        // EXPECT_EQ below.
        const char* idLine; // nullptr: no "ID: " line
    };
    const Expected expected[] = {{"team-7f3a", nullptr}, {"Design Studio", "ID: t-42"}, {"t-99", nullptr}};
    const QList<QWidget*> shown = rows();
    ASSERT_EQ(shown.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(child<QLabel>(shown[i], "teamName")->text(), QString::fromLatin1(expected[i].label));
        auto* idLine = shown[i]->findChild<QLabel*>(QStringLiteral("teamId"));
        if (expected[i].idLine == nullptr) {
            EXPECT_EQ(idLine, nullptr);
        } else {
            ASSERT_NE(idLine, nullptr);
            EXPECT_EQ(idLine->text(), QString::fromLatin1(expected[i].idLine));
        }
        // No row starts checked, even though the radios form an exclusive group.
        EXPECT_FALSE(child<QRadioButton>(shown[i], "teamRadio")->isChecked());
    }
}

TEST_F(TeamSelectionTest, SelectIsEnabledOnlyWithAChoiceAndAnswersWithTheIdentifier) {
    ask({team("t-1", QStringLiteral("Personal")), team("t-42", QStringLiteral("Design Studio"))});
    QSignalSpy selected(widget.get(), &LaunchStatusWidget::teamSelected);
    QPushButton* select = button("selectTeamButton");
    EXPECT_FALSE(select->isEnabled());
    // Clicking Select while it is disabled must emit nothing.
    QTest::mouseClick(select, Qt::LeftButton);
    EXPECT_EQ(selected.count(), 0);
    // The colour is recorded before any choice is made, so the row can be compared with it after
    // the choice moves away.
    const QColor unselected = background(rows()[1]);

    // A press on the row chooses its team.
    clickRow(1);
    EXPECT_TRUE(select->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(rows()[1], "teamRadio")->isChecked());
    EXPECT_TRUE(child<QLabel>(rows()[1], "teamName")->font().bold());
    EXPECT_EQ(background(rows()[1]), Style::colour(ColourRole::primaryContainer));
    // This guard keeps the check above meaningful: if the unselected colour were already
    // primaryContainer, that check would pass without a choice.
    EXPECT_NE(unselected, Style::colour(ColourRole::primaryContainer));

    // So does its radio button, and the choice moves.
    QTest::mouseClick(child<QRadioButton>(rows()[0], "teamRadio"), Qt::LeftButton);
    EXPECT_TRUE(child<QRadioButton>(rows()[0], "teamRadio")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(rows()[1], "teamRadio")->isChecked());
    EXPECT_FALSE(child<QLabel>(rows()[1], "teamName")->font().bold());
    EXPECT_EQ(background(rows()[1]), unselected);
    // Pressing the chosen radio button again keeps the choice.
    QTest::mouseClick(child<QRadioButton>(rows()[0], "teamRadio"), Qt::LeftButton);
    EXPECT_TRUE(child<QRadioButton>(rows()[0], "teamRadio")->isChecked());

    QTest::mouseClick(select, Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    // The signal carries the identifier "t-1", not the name "Personal".
    EXPECT_EQ(selected[0][0].toString(), QStringLiteral("t-1"));
}

TEST_F(TeamSelectionTest, TheChoiceSurvivesTheSameListAndIsClearedByANewOne) {
    const QList<Team> teams = {team("t-1", QStringLiteral("Personal")), team("t-2")};
    struct Case {
        const char* name;
        // This runs between making a choice and checking it; kept says whether the choice on t-2
        // should still be there afterwards.
        std::function<void(LaunchStatusWidget&)> next;
        bool kept;
    };
    const Case cases[] = {
        {"the same question redrawn",
         [&](LaunchStatusWidget& w) { w.setTeamQuestion(true, teams, adminUrl); }, true},
        {"the teams listed again with a new one",
         [&](LaunchStatusWidget& w) { w.setTeamQuestion(true, teams + QList<Team>{team("t-3")}, adminUrl); },
         false},
        {"the question answered, then asked again with the same teams",
         [&](LaunchStatusWidget& w) {
             // Hiding the question and asking again with identical teams also clears the choice,
             // so the choice lasts only as long as the question.
             w.setTeamQuestion(false, {}, QString());
             w.setTeamQuestion(true, teams, adminUrl);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a cleared question, so a choice left by the previous case cannot
        // carry over.
        widget->setTeamQuestion(false, {}, QString());
        ask(teams);
        clickRow(1);
        // This precondition makes sure a later false result comes from the case's action and not
        // from a click that failed.
        ASSERT_EQ(widget->selectedTeamId(), QStringLiteral("t-2"));
        c.next(*widget);
        settle();
        // Only the first case expects true, and then the selection, the enabled Select button and
        // the checked radio must all agree.
        EXPECT_EQ(widget->selectedTeamId().has_value(), c.kept);
        EXPECT_EQ(button("selectTeamButton")->isEnabled(), c.kept);
        EXPECT_EQ(child<QRadioButton>(rows()[1], "teamRadio")->isChecked(), c.kept);
    }
}

TEST_F(TeamSelectionTest, WithoutTeamsTheBoxPointsToTheAdminPageAndOnlyTheOtherButtonsAnswer) {
    // An empty team list shows the no-teams box in place of the list.
    ask({});
    auto* box = child(teamTile(), "noTeamsBox");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(child<QLabel>(box, "noTeamsText")->text(),
              QStringLiteral("No teams found. Create a team at https://publish.example/account"));
    // The sample is 3 pixels in from the box's right edge at half height, where no text is drawn.
    EXPECT_EQ(box->grab().toImage().pixelColor(box->width() - 3, box->height() / 2),
              Style::colour(ColourRole::errorContainer));
    EXPECT_FALSE(child(teamTile(), "teamList")->isVisible());
    EXPECT_FALSE(button("selectTeamButton")->isEnabled());

    QSignalSpy refresh(widget.get(), &LaunchStatusWidget::refreshTeamsRequested);
    QSignalSpy cancel(widget.get(), &LaunchStatusWidget::teamSelectionCancelled);
    QSignalSpy selected(widget.get(), &LaunchStatusWidget::teamSelected);
    // Select is pressed while disabled, so it counts nothing. Refresh and Cancel each emit their
    // own signal once.
    QTest::mouseClick(button("selectTeamButton"), Qt::LeftButton);
    QTest::mouseClick(button("refreshTeamsButton"), Qt::LeftButton);
    QTest::mouseClick(button("cancelTeamSelectionButton"), Qt::LeftButton);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(refresh.count(), 1);
    EXPECT_EQ(cancel.count(), 1);
}

TEST_F(TeamSelectionTest, ManageTeamsOpensTheWebPageWhenItCanAndAnswersTheHubEitherWay) {
    UrlRecorder browser({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                         QStringLiteral("javascript")});
    struct Row {
        const char* page;
        bool opens;
    };
    // Only the https page is expected to open. The empty, file and javascript pages expect no
    // browser call, but the hub signal must still fire once.
    const Row rows[] = {
        {"https://publish.example/account", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        // The recorder and the question are reset for each row, so counts from an earlier page
        // cannot carry over.
        browser.opened.clear();
        widget->setTeamQuestion(false, {}, QString());
        ask({}, QString::fromLatin1(row.page));
        // The handler stores opened.size() + 1 when the signal fires. A page already opened gives
        // 2; none gives 1.
        QList<int> order; // 1: the browser was given the page, 2: the hub was answered
        // The connection is destroyed with this local object at the end of each pass, so handlers
        // do not pile up across rows.
        QObject context;
        QObject::connect(widget.get(), &LaunchStatusWidget::createTeamRequested, &context,
                         [&]() { order.append(browser.opened.size() + 1); });
        QTest::mouseClick(button("manageTeamsButton"), Qt::LeftButton);
        ASSERT_EQ(order.size(), 1) << "the hub is answered exactly once";
        if (row.opens) {
            ASSERT_EQ(browser.opened.size(), 1);
            EXPECT_EQ(browser.opened[0], QUrl(QString::fromLatin1(row.page)));
            EXPECT_EQ(order[0], 2) << "the page opens before the hub is answered";
        } else {
            EXPECT_TRUE(browser.opened.isEmpty());
        }
    }
}

TEST_F(TeamSelectionTest, TheLastStepKeepsItsConnectorLineWhileTheQuestionFollows) {
    // Returns the visibility of each step tile's connector, from top to bottom.
    const auto connectors = [this]() {
        QList<bool> shown;
        for (QWidget* tile : tiles()) {
            shown.append(child(tile, "stepConnector")->isVisible());
        }
        return shown;
    };
    // Without a question, the first step shows its line and the last, paused step does not.
    EXPECT_EQ(connectors(), (QList<bool>{true, false}));
    EXPECT_EQ(teamTile(), nullptr);

    ask({team("t-1")});
    // Once the question is asked, the last step's line shows too, leading down to the team tile.
    EXPECT_EQ(connectors(), (QList<bool>{true, true}));
    ASSERT_NE(teamTile(), nullptr);
    QWidget* lastTile = tiles().last();
    EXPECT_GE(teamTile()->y(), lastTile->y() + lastTile->height()) << "the team tile follows the steps";

    // The answer removes the question; the hub says so on its next change.
    QSignalSpy selected(widget.get(), &LaunchStatusWidget::teamSelected);
    // This handler plays the hub's part by withdrawing the question as soon as a team is chosen.
    QObject::connect(widget.get(), &LaunchStatusWidget::teamSelected, widget.get(),
                     [this]() { widget->setTeamQuestion(false, {}, QString()); });
    clickRow(0);
    QTest::mouseClick(button("selectTeamButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(teamTile(), nullptr);
    // With the question gone, the last step drops its connector again.
    EXPECT_EQ(connectors(), (QList<bool>{true, false}));
}

TEST_F(TeamSelectionTest, ArrowKeysMoveTheChoiceThroughOneGroupOfTeams) {
    ask({team("t-1", QStringLiteral("One")), team("t-2", QStringLiteral("Two")),
         team("t-3", QStringLiteral("Three"))});
    widget->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    QList<QRadioButton*> radios;
    for (QWidget* row : rows()) {
        radios.append(child<QRadioButton>(row, "teamRadio"));
    }
    ASSERT_EQ(radios.size(), 3);
    // All three radios must share one exclusive group; otherwise the arrow keys would not move a
    // single choice between them.
    ASSERT_NE(radios[0]->group(), nullptr);
    EXPECT_TRUE(radios[0]->group()->exclusive());
    EXPECT_EQ(radios[0]->group()->buttons().size(), 3);

    struct Step {
        Qt::Key key;
        int checked; // the team chosen (and focused) after the key
    };
    radios[0]->setFocus(Qt::TabFocusReason);
    // Space checks the focused radio, so the arrow steps start with team 0 chosen.
    QTest::keyClick(radios[0], Qt::Key_Space);
    // Traced from team 0: Down goes to 1, Down to 2, Up back to 1, Up back to 0, which is why
    // Select later answers with "t-1".
    const QList<Step> steps{{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}};
    for (const Step& step : steps) {
        // Each key goes to the current focus widget, because focus moves along with the choice.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        settle();
        for (int i = 0; i < radios.size(); ++i) {
            EXPECT_EQ(radios[i]->isChecked(), i == step.checked) << "team " << i << " after key " << step.key;
        }
        EXPECT_EQ(QApplication::focusWidget(), radios[step.checked]);
    }
    // The choice is the view's: Select answers with the team the keys reached.
    QSignalSpy selected(widget.get(), &LaunchStatusWidget::teamSelected);
    QTest::mouseClick(button("selectTeamButton"), Qt::LeftButton);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toString(), "t-1");

    // A new question with no choice shows no team checked, though the group is exclusive.
    ask({team("t-8"), team("t-9")});
    for (QWidget* row : rows()) {
        EXPECT_FALSE(child<QRadioButton>(row, "teamRadio")->isChecked());
    }
}

// When the launch asks, the question comes into view with focus on the first team even in a small view full
// of steps; Tab goes through the teams before the buttons, as they show; Enter on a chosen team answers; the
// teams are radio buttons to a screen reader.
TEST_F(TeamSelectionTest, TheQuestionIsSeenFocusedAndAnsweredByTheKeyboard) {
    QList<LaunchStep> many;
    // Twelve steps in a view 300 pixels high push the question below the visible area, so it only
    // shows if the view scrolls to it.
    for (int i = 0; i < 12; ++i) {
        many.append(makeStep(QStringLiteral("Step %1").arg(i), LaunchStepStatus::completed));
    }
    widget->setSteps(many);
    widget->resize(560, 300);
    widget->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    ask({team("t-1", QStringLiteral("One")), team("t-2", QStringLiteral("Two"))});
    QList<QRadioButton*> radios;
    for (QWidget* row : rows()) {
        radios.append(child<QRadioButton>(row, "teamRadio"));
    }
    ASSERT_EQ(radios.size(), 2);
    // Focus may only arrive after the event loop runs, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return radios[0]->hasFocus(); }));
    // The focused team's row is ringed in the primary colour; the other is not.
    const auto edge = [](const QRadioButton* radio) {
        // The pixel at x = 1, half-way down the row, lies on the focus ring.
        const QImage row = radio->parentWidget()->grab().toImage();
        return row.pixelColor(1, row.height() / 2);
    };
    EXPECT_EQ(edge(radios[0]), Style::colour(ColourRole::primary));
    EXPECT_NE(edge(radios[1]), Style::colour(ColourRole::primary));
    auto* scroll = child<QScrollArea>(widget.get(), "launchStepsScroll");
    const QRect shown(QPoint(0, 0), scroll->viewport()->size());
    // The first radio's top-left corner, mapped into the viewport, must fall inside the viewport's
    // rectangle.
    EXPECT_TRUE(shown.contains(radios[0]->mapTo(scroll->viewport(), QPoint(0, 0))));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(radios[0])->role(), QAccessible::RadioButton);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(radios[0])->text(QAccessible::Name), "One");

    // Tab: the next team, then the buttons in their order.
    EXPECT_EQ(radios[0]->nextInFocusChain(), radios[1]);
    // Tab goes from the last team to the first button, then through the buttons in the order they
    // are shown, ending at Select.
    EXPECT_EQ(radios[1]->nextInFocusChain(), button("manageTeamsButton"));
    EXPECT_EQ(button("cancelTeamSelectionButton")->nextInFocusChain(), button("selectTeamButton"));

    // Enter with no choice does nothing; with one, it presses Select.
    QSignalSpy selected(widget.get(), &LaunchStatusWidget::teamSelected);
    // With no team chosen, Return emits nothing. After Space chooses the focused team, Return
    // answers with it.
    QTest::keyClick(radios[0], Qt::Key_Return);
    EXPECT_EQ(selected.size(), 0);
    QTest::keyClick(radios[0], Qt::Key_Space);
    settle();
    QTest::keyClick(radios[0], Qt::Key_Return);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toString(), "t-1");
}
