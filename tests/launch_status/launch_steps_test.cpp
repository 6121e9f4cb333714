// The launch status view's step tiles, driven through the view's inputs and read from what it shows.

#include "launch_status_fixture.h"
#include "models/build_task.h"
#include "widgets/spinner.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QWheelEvent>

TEST_F(LaunchStatusTest, WithoutStepsOnlySaysTheLaunchHasNotStarted) {
    // With no steps only this centred label is shown, and there are no tiles.
    auto* notStarted = child<QLabel>(widget.get(), "launchNotStartedLabel");
    EXPECT_TRUE(notStarted->isVisible());
    EXPECT_EQ(notStarted->text(), QStringLiteral("Launch not started yet"));
    EXPECT_TRUE(notStarted->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(tiles().isEmpty());

    widget->setSteps({makeStep(QStringLiteral("Discovering protocol"), LaunchStepStatus::running)});
    EXPECT_FALSE(notStarted->isVisible());
    EXPECT_EQ(tiles().size(), 1);

    // A new launch of the target starts from no steps again.
    widget->setSteps({});
    // Without settling, the removed tiles could still be found as children until their deletion
    // runs.
    settle();
    EXPECT_TRUE(notStarted->isVisible());
    EXPECT_TRUE(tiles().isEmpty());
}

TEST_F(LaunchStatusTest, RunningStepShowsSpinnerAndBoldTitleThenCompletesWithCheckAndDuration) {
    LaunchStep step = makeStep(QStringLiteral("Creating bundle"), LaunchStepStatus::running);
    // The start time is set 2345 ms in the past. Completing with end = start + 2345 ms then gives
    // the title suffix "(2.3s)", with one decimal.
    step.startTime = QDateTime::currentDateTime().addMSecs(-2345);
    widget->setSteps({step});
    QWidget* tile = tiles().value(0);
    ASSERT_NE(tile, nullptr);
    auto* spinner = child<Spinner>(tile, "stepSpinner");
    auto* icon = child<QLabel>(tile, "stepIcon");
    auto* title = child<QLabel>(tile, "stepTitle");
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_EQ(spinner->colour(), Style::colour(ColourRole::primary));
    EXPECT_FALSE(icon->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Creating bundle"));
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(textColour(title), Style::colour(ColourRole::primary));

    widget->setSteps({step.copyWith(LaunchStepStatus::completed, std::nullopt, std::nullopt,
                                    step.startTime.addMSecs(2345))});
    // The update reuses the same tile widget, so the spinner, icon and title pointers taken
    // earlier stay valid.
    EXPECT_EQ(tiles().value(0), tile);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->isSpinning());
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->accessibleName(), QStringLiteral("Completed"));
    EXPECT_EQ(title->text(), QStringLiteral("Creating bundle (2.3s)"));
    EXPECT_FALSE(title->font().bold());
    EXPECT_EQ(textColour(title), Style::colour(ColourRole::tertiary));
}

TEST_F(LaunchStatusTest, EachStatusHasItsColourWeightAndIndicator) {
    struct Row {
        LaunchStepStatus status;
        QColor colour;
        bool bold;
        const char* indicator;
    };
    // Each status has its own colour and weight: pending is onSurface at 0.3 alpha, paused is
    // secondary and bold, and failed is error and not bold. The icon's accessible name names the
    // status, and the spinner is hidden for all three.
    const Row rows[] = {
        {LaunchStepStatus::pending, Style::colour(ColourRole::onSurface, 0.3), false, "Pending"},
        {LaunchStepStatus::paused, Style::colour(ColourRole::secondary), true, "Paused"},
        {LaunchStepStatus::failed, Style::colour(ColourRole::error), false, "Failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.indicator);
        widget->setSteps({makeStep(QStringLiteral("Suggesting bundle"), row.status)});
        QWidget* tile = tiles().value(0);
        ASSERT_NE(tile, nullptr);
        auto* title = child<QLabel>(tile, "stepTitle");
        auto* icon = child<QLabel>(tile, "stepIcon");
        EXPECT_EQ(textColour(title), row.colour);
        EXPECT_EQ(title->font().bold(), row.bold);
        EXPECT_TRUE(icon->isVisible());
        EXPECT_EQ(icon->accessibleName(), QString::fromLatin1(row.indicator));
        EXPECT_FALSE(child(tile, "stepSpinner")->isVisible());
    }
}

TEST_F(LaunchStatusTest, FailedStepShowsItsMessageSmallUnderATitleWithoutDuration) {
    LaunchStep step = makeStep(QStringLiteral("Running build task"), LaunchStepStatus::failed,
                               QStringLiteral("Build task failed"));
    // The step has a start time but no end time, so the failed title carries no duration even
    // though three seconds have passed.
    step.startTime = QDateTime::currentDateTime().addSecs(-3);
    widget->setSteps({step});
    QWidget* tile = tiles().value(0);
    ASSERT_NE(tile, nullptr);
    auto* title = child<QLabel>(tile, "stepTitle");
    auto* message = child<QLabel>(tile, "stepMessage");
    EXPECT_EQ(title->text(), QStringLiteral("Running build task"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QStringLiteral("Build task failed"));
    // The message is smaller than the title and sits below it.
    EXPECT_LT(message->font().pointSizeF(), title->font().pointSizeF());
    EXPECT_GT(message->y(), title->y());

    // An empty message shows nothing under the title.
    widget->setSteps({step.copyWith(std::nullopt, QString())});
    EXPECT_FALSE(message->isVisible());
}

TEST_F(LaunchStatusTest, OnlyAFailedBuildStepOffersItsTerminalByMouseAndKeyboard) {
    struct Case {
        const char* name;
        LaunchStep step;
        bool offered;
    };
    // Only a failed step with the build task's title offers the button; the build title alone, or
    // the failed status alone, is not enough.
    const Case cases[] = {
        {"a failed build", makeStep(BuildTask::stepTitle(), LaunchStepStatus::failed), true},
        {"a running build", makeStep(BuildTask::stepTitle(), LaunchStepStatus::running), false},
        {"a completed build", makeStep(BuildTask::stepTitle(), LaunchStepStatus::completed), false},
        {"another failed step", makeStep(QStringLiteral("Creating bundle"), LaunchStepStatus::failed), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widget->setSteps({c.step});
        settle();
        auto* button = child<QPushButton>(tiles().value(0), "showBuildOutput");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isVisible(), c.offered);
    }

    // The running build fails: its tile now offers the terminal.
    widget->setSteps({makeStep(BuildTask::stepTitle(), LaunchStepStatus::running)});
    widget->setSteps(
        {makeStep(BuildTask::stepTitle(), LaunchStepStatus::failed, QStringLiteral("Build task failed"))});
    settle();
    auto* button = child<QPushButton>(tiles().value(0), "showBuildOutput");
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Show build output"));
    // Tab focus lets keyboard users reach the button, and Space then emits the same signal as a
    // click, bringing the count to 2.
    EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

    int requests = 0;
    QObject::connect(widget.get(), &LaunchStatusWidget::buildOutputRequested, [&requests] { ++requests; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(requests, 2);
}

TEST_F(LaunchStatusTest, WebAddressesInLogLinesAreLinksThatOpenInTheBrowser) {
    // All three schemes are captured, so any link click lands in opened and the browser is never
    // started.
    UrlRecorder browser({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp")});
    struct Row {
        const char* line;
        const char* address; // the link in the line, or nullptr for a plain line
        const char* opened;  // what the browser is given
    };
    // Case differences: QUrl lowercases the scheme and host, and FullyEncoded turns < and > into
    // %3C and %3E, while the shown text stays as logged. A trailing comma stays part of the link.
    // An ftp address is not linked, even though its scheme is captured.
    const Row rows[] = {
        {"Create a team at https://publish.example/account", "https://publish.example/account",
         "https://publish.example/account"},
        {"See HTTPS://Docs.Example/Guide?a=1&b=<2> for more", "HTTPS://Docs.Example/Guide?a=1&b=<2>",
         "https://docs.example/Guide?a=1&b=%3C2%3E"},
        {"mirror http://127.0.0.1:8080/x, then stop", "http://127.0.0.1:8080/x,", "http://127.0.0.1:8080/x,"},
        {"\u2139\uFE0F  fetched ftp://files.example/site.zip", nullptr, nullptr},
        {"Uploading chunk 1/2 (1 parts)", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        browser.opened.clear();
        widget->setSteps({makeStep(QStringLiteral("Suggesting bundle"), LaunchStepStatus::running,
                                   std::nullopt, {QString::fromUtf8(row.line)})});
        settle();
        LogView* view = logView(tiles().value(0));
        ASSERT_NE(view, nullptr);
        // Log lines use the system's fixed-width font.
        EXPECT_EQ(view->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        EXPECT_EQ(view->toPlainText(), QString::fromUtf8(row.line)) << "blanks and text kept as logged";
        QTextCursor cursor(view->document());
        // The format read here is that of the line's first character. No line starts with an
        // address, so it must be plain text in onSurface at 0.5 alpha, with no anchor.
        cursor.setPosition(1);
        EXPECT_EQ(cursor.charFormat().foreground().color(), Style::colour(ColourRole::onSurface, 0.5));
        EXPECT_TRUE(cursor.charFormat().anchorHref().isEmpty()) << "the text before an address is plain";
        // A plain line has no href anywhere, and a click in the middle of the view opens nothing.
        if (row.address == nullptr) {
            EXPECT_FALSE(view->toHtml().contains(QStringLiteral("href")));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewport()->rect().center());
            EXPECT_TRUE(browser.opened.isEmpty());
            continue;
        }
        const QString address = QString::fromUtf8(row.address);
        // The address is found in the plain text; the format at at + 1 is that of the link's first
        // character.
        const int at = static_cast<int>(view->toPlainText().indexOf(address));
        cursor.setPosition(at + 1);
        const QTextCharFormat format = cursor.charFormat();
        EXPECT_EQ(format.anchorHref(), address);
        EXPECT_EQ(format.foreground().color(), Style::colour(ColourRole::primary));
        EXPECT_TRUE(format.fontUnderline());

        // A point in the middle of the link is surely on it. Hovering there shows a pointing hand,
        // and a click hands the address to the recorder exactly once.
        cursor.setPosition(at + static_cast<int>(address.size() / 2));
        const QPoint onLink = view->cursorRect(cursor).center();
        QTest::mouseMove(view->viewport(), onLink);
        EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onLink);
        ASSERT_EQ(browser.opened.size(), 1);
        // The comparison uses the fully encoded form, so the expected text already has the
        // lowercased host and the percent-escapes.
        EXPECT_EQ(browser.opened[0].toString(QUrl::FullyEncoded), QString::fromLatin1(row.opened));
    }
}

TEST_F(LaunchStatusTest, LongLogLinesWrapInsteadOfWideningTheView) {
    widget->resize(320, 400);
    // 24 characters of prefix plus 120 'a's give a 144-character address with no natural break,
    // far wider than a 320 px view.
    const QString address = QStringLiteral("https://publish.example/") + QString(120, QLatin1Char('a'));
    widget->setSteps({makeStep(QStringLiteral("Suggesting bundle"), LaunchStepStatus::running, std::nullopt,
                               {QStringLiteral("Create a team at ") + address})});
    settle();
    auto* scroll = child<QScrollArea>(widget.get(), "launchStepsScroll");
    // The scrolled content must not grow wider than its viewport to fit the line.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    LogView* view = logView(tiles().value(0));
    ASSERT_NE(view, nullptr);
    // Three line spacings minus one pixel allow for rounding: the wrapped address must take about
    // three lines or more.
    EXPECT_GT(view->document()->documentLayout()->documentSize().height(),
              3 * view->fontMetrics().lineSpacing() - 1)
        << "the address breaks over several lines";
    // The view must be at least as tall as its document, so no wrapped line is hidden behind an
    // inner scroll.
    EXPECT_GE(view->height(), static_cast<int>(view->document()->size().height())) << "nothing is cut off";
}

TEST_F(LaunchStatusTest, UploadProgressMovesTheBarOfItsStep) {
    const qint64 total = 48'000'000;
    LaunchStep step = makeStep(QStringLiteral("Uploading missing parts"), LaunchStepStatus::running,
                               QStringLiteral("12 parts"),
                               {QStringLiteral("Uploading 12 parts in 5 chunk(s)"),
                                QStringLiteral("Uploading chunk 1/5 (3 parts)")});
    // The step has a message and two log lines but no progress yet, so the progress row is hidden.
    widget->setSteps({step});
    QWidget* tile = tiles().value(0);
    ASSERT_NE(tile, nullptr);
    auto* row = child(tile, "stepProgressRow");
    auto* bar = child<QProgressBar>(tile, "stepProgress");
    auto* figure = child<QLabel>(tile, "stepProgressText");
    EXPECT_FALSE(row->isVisible()) << "no bar before the step reports progress";

    struct Moment {
        qint64 done;
        double shownFraction;
        const char* figure;
    };
    // The middle moment is 12.4 / 48 ≈ 0.2583. The bar's minimum and maximum are read back instead
    // of assumed, so any scale passes within 0.002.
    const Moment moments[] = {
        {0, 0.0, "0.0 MB of 48.0 MB"},
        {12'400'000, 12.4 / 48.0, "12.4 MB of 48.0 MB"},
        {total, 1.0, "48.0 MB of 48.0 MB"},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.figure);
        step.progress = LaunchProgress{moment.done, total};
        widget->setSteps({step});
        // Each progress update keeps the same tile, so the bar and label pointers stay valid.
        EXPECT_EQ(tiles().value(0), tile);
        EXPECT_TRUE(row->isVisible());
        const double fraction =
            static_cast<double>(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
        EXPECT_NEAR(fraction, moment.shownFraction, 0.002);
        EXPECT_EQ(figure->text(), QString::fromLatin1(moment.figure));
        // Progress updates leave the log alone: the same two lines stay shown.
        EXPECT_EQ(logView(tile)->lines().size(), 2) << "the log lines stay beside the bar";
    }

    // With progress cleared and the step completed, the bar row goes away.
    step.progress.reset();
    widget->setSteps({step.copyWith(LaunchStepStatus::completed, std::nullopt, std::nullopt,
                                    QDateTime::currentDateTime())});
    EXPECT_FALSE(row->isVisible());
}

TEST_F(LaunchStatusTest, UpdatesChangeOnlyTheirOwnTileAndKeepTheScrollPosition) {
    // A short window holding 13 tiles makes the list scroll, which the scroll-position check
    // needs.
    widget->resize(480, 260);
    QList<LaunchStep> steps;
    for (int i = 0; i < 12; ++i) {
        steps.append(makeStep(QStringLiteral("Step %1").arg(i), LaunchStepStatus::completed, std::nullopt,
                              {QStringLiteral("first line of %1").arg(i), QStringLiteral("second line")}));
        // Each completed step gets an end 400 ms after its start, so each title carries a
        // duration.
        steps.last().endTime = steps.last().startTime.addMSecs(400);
    }
    steps.append(makeStep(QStringLiteral("Uploading missing parts"), LaunchStepStatus::running, std::nullopt,
                          {QStringLiteral("Uploading chunk 1/3 (4 parts)")}));
    widget->setSteps(steps);
    settle();
    const QList<QWidget*> before = tiles();
    ASSERT_EQ(before.size(), 13);
    // The document's revision rises on any change to its text, so an unchanged value proves this
    // tile's log was not reset.
    const int untouchedRevision = logView(before[0])->document()->revision();
    // The person selects the first log line of the running step.
    LogView* running = logView(before[12]);
    QTextCursor selection(running->document());
    // Selects from the start to the end of the first block, which is the first log line.
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    running->setTextCursor(selection);
    auto* scrollBar = child<QScrollArea>(widget.get(), "launchStepsScroll")->verticalScrollBar();
    ASSERT_GT(scrollBar->maximum(), 0) << "the fixture must scroll";
    // The list is scrolled halfway, and the update must leave it there.
    scrollBar->setValue(scrollBar->maximum() / 2);
    const int position = scrollBar->value();

    // The hub replaces the running step by title and appends the next one.
    steps[12] = steps[12].addLog(QStringLiteral("Uploading chunk 2/3 (4 parts)"));
    steps.append(makeStep(QStringLiteral("Finalizing launch"), LaunchStepStatus::running));
    widget->setSteps(steps);
    settle();

    const QList<QWidget*> after = tiles();
    ASSERT_EQ(after.size(), 14);
    // The 13 existing tiles are the same widget objects in the same order; only the new step gets
    // a new tile.
    EXPECT_EQ(after.mid(0, 13), before) << "existing tiles are the same widgets";
    EXPECT_EQ(logView(after[0])->document()->revision(), untouchedRevision)
        << "an unchanged step is left alone";
    EXPECT_EQ(logView(after[12]), running);
    EXPECT_EQ(running->toPlainText(),
              QStringLiteral("Uploading chunk 1/3 (4 parts)\nUploading chunk 2/3 (4 parts)"));
    // The selection survives because the new line is appended to the document instead of replacing
    // the text.
    EXPECT_EQ(running->textCursor().selectedText(), QStringLiteral("Uploading chunk 1/3 (4 parts)"))
        << "the new line is appended; the selection in the old ones stays";
    EXPECT_EQ(child<QLabel>(after[13], "stepTitle")->text(), QStringLiteral("Finalizing launch"));
    EXPECT_EQ(scrollBar->value(), position);
}

TEST_F(LaunchStatusTest, TheWheelOverLogLinesIsLeftToTheListOfSteps) {
    widget->setSteps(
        {makeStep(QStringLiteral("Uploading bundle"), LaunchStepStatus::running, std::nullopt,
                  {QStringLiteral("Uploading 1.50KB bundle"), QStringLiteral("Upload complete")})});
    settle();
    LogView* view = logView(tiles().value(0));
    ASSERT_NE(view, nullptr);
    // The font is kept so the check after Ctrl+wheel can tell whether the view zoomed.
    const QFont font = view->font();
    // Qt hands a wheel event that a widget leaves unaccepted on to its parents, up to the scrolling list.
    // With Ctrl held a text view would zoom its own text: one step's lines growing alone.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        SCOPED_TRACE(modifiers.toInt());
        const QPoint inside = view->viewport()->rect().center();
        // An angle delta of 120 is one notch of a standard wheel.
        QWheelEvent wheel(inside, view->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        EXPECT_FALSE(wheel.isAccepted());
        // With or without Ctrl, the event stays unaccepted and the log's font is unchanged.
        EXPECT_EQ(view->font(), font);
    }
}

TEST_F(LaunchStatusTest, FollowsTheThemeWhenItChanges) {
    widget->setSteps({makeStep(QStringLiteral("Discovering protocol"), LaunchStepStatus::failed,
                               QStringLiteral("Exception: Protocol discovery failed"))});
    QWidget* tile = tiles().value(0);
    ASSERT_NE(tile, nullptr);
    // The original palette is kept so the test can switch back and leave the later tests in light
    // colours.
    const QPalette original = QApplication::palette();
    // The system turns dark: the application takes the dark roles.
    QApplication::setPalette(Theme::load(Theme::Brightness::dark).palette());
    Theme::applyToApplication();
    ASSERT_EQ(Theme::current().brightness(), Theme::Brightness::dark);
    settle();
    // The title follows the dark error role, and the message follows the dark onSurfaceVariant
    // role.
    EXPECT_EQ(textColour(child(tile, "stepTitle")),
              Theme::load(Theme::Brightness::dark).colour(ColourRole::error));
    EXPECT_EQ(textColour(child(tile, "stepMessage")),
              Theme::load(Theme::Brightness::dark).colour(ColourRole::onSurfaceVariant));

    // Restoring the palette and applying the theme again must bring the title back to the light
    // error colour.
    QApplication::setPalette(original);
    Theme::applyToApplication();
    settle();
    EXPECT_EQ(textColour(child(tile, "stepTitle")),
              Theme::load(Theme::Brightness::light).colour(ColourRole::error));
}
