#pragma once

#include "providers/project_provider.h"
#include "screens/home_screen.h"
#include "services/preferences_service.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"
#include "widgets/project_list/left_pane.h"
#include "widgets/project_list/project_list_delegate.h"
#include "widgets/project_list/project_list_model.h"
#include "widgets/project_list/project_list_view.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// A hub over a temporary home, and the widgets under test shown on screen (offscreen). The list model is
// checked by QAbstractItemModelTester for the whole test: any inconsistency in its rows aborts the run.
class HomeTest : public ::testing::Test {
protected:
    using Button = ProjectListDelegate::Button;
    using RowKind = ProjectListModel::RowKind;

    void TearDown() override {
        // A creation held at the gate ends before the hub goes.
        openGate();
        if (hub) {
            waitUntil([this] { return hub->importingPaths().isEmpty(); }, 5000);
        }
    }

    QString makeProject(const QString& name, const QByteArray& packageJson) const {
        home.writeFile(name + QStringLiteral("/package.json"), packageJson);
        return QDir(home.path()).filePath(name);
    }

    // scripts/<script>.sh of a project folder, which the stand-in runtime runs for "run <script>".
    void writeScript(const QString& project, const QString& script, const QByteArray& body) const {
        home.writeFile(project + QStringLiteral("/scripts/") + script + QStringLiteral(".sh"), body);
    }

    void store(const QStringList& paths) const {
        QList<Project> projects;
        for (const QString& path : paths) {
            projects.append(Project(QDir(path).dirName(), path));
        }
        QCoro::waitFor(PreferencesService::instance().saveProjects(projects));
    }

    // The folders of the stored project list, in order.
    static QStringList storedFolders() {
        QStringList folders;
        for (const Project& project : QCoro::waitFor(PreferencesService::instance().getProjects())) {
            folders << QDir(project.path()).dirName();
        }
        return folders;
    }

    ProjectProvider& startHub() {
        hub = std::make_unique<ProjectProvider>();
        EXPECT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
        return *hub;
    }

    // The stand-in runtime, except that "install" waits until the gate opens and then fails: a creation from
    // the Hugo template stays under way (its project hidden behind an "Importing..." row) until openGate().
    void installGatedBun() {
        m_gate = QDir(home.path()).filePath(QStringLiteral("gate"));
        const QString path = installStandInBun();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\ncase \"$1\" in\n  install) while [ ! -e '" + m_gate.toUtf8() +
                   "' ]; do sleep 0.05; done; exit 1 ;;\n  run) exec /bin/sh \"./scripts/$2.sh\" "
                   ";;\nesac\nexit 64\n");
    }
    void openGate() const {
        if (!m_gate.isEmpty()) {
            QFile gate(m_gate);
            gate.open(QIODevice::WriteOnly);
        }
    }

    LeftPane& showLeftPane(int width = 340, int height = 900) {
        pane = std::make_unique<LeftPane>(hub.get());
        watchList(pane.get());
        pane->resize(width, height);
        pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        return *pane;
    }

    // The whole home screen; the row helpers below then read its list pane.
    HomeScreen& showScreen(int width = 1200, int height = 800) {
        screen = std::make_unique<HomeScreen>(hub.get());
        screen->resize(width, height);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        if (screen->leftPane() != nullptr) {
            watchList(screen->leftPane());
        }
        return *screen;
    }

    [[nodiscard]] ProjectListModel& model() const { return *m_list->model(); }
    [[nodiscard]] ProjectListView& view() const { return *m_list->view(); }

    // The top-level row whose first line reads `title`.
    [[nodiscard]] QModelIndex row(const QString& title) const {
        for (int i = 0; i < model().rowCount(); ++i) {
            const QModelIndex index = model().index(i, 0);
            if (index.data().toString() == title) {
                return index;
            }
        }
        ADD_FAILURE() << "no row " << title.toStdString();
        return {};
    }
    // The row `title` under the project row `project`.
    [[nodiscard]] QModelIndex row(const QString& project, const QString& title) const {
        const QModelIndex parent = row(project);
        for (int i = 0; i < model().rowCount(parent); ++i) {
            const QModelIndex index = model().index(i, 0, parent);
            if (index.data().toString() == title) {
                return index;
            }
        }
        ADD_FAILURE() << "no row " << title.toStdString() << " under " << project.toStdString();
        return {};
    }
    [[nodiscard]] QStringList topLevelTitles() const {
        QStringList titles;
        for (int i = 0; i < model().rowCount(); ++i) {
            titles << model().index(i, 0).data().toString();
        }
        return titles;
    }

    void clickRow(const QModelIndex& index) const {
        view().scrollTo(index);
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, view().visualRect(index).center());
    }
    [[nodiscard]] QPoint buttonCentre(const QModelIndex& index, Button button) const {
        view().scrollTo(index);
        return ProjectListDelegate::buttonRect(view().visualRect(index), index, button, view().font())
            .center();
    }
    void clickButton(const QModelIndex& index, Button button) const {
        const QPoint centre = buttonCentre(index, button);
        EXPECT_FALSE(centre.isNull());
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, centre);
    }

    // What the row looks like on screen.
    [[nodiscard]] QImage rowImage(const QModelIndex& index) const {
        view().scrollTo(index);
        return view().viewport()->grab(view().visualRect(index)).toImage();
    }
    // Whether some pixel of `image` is `colour`, give or take a little anti-aliasing.
    [[nodiscard]] static bool shows(const QImage& image, const QColor& colour, int tolerance = 6) {
        const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < pixels.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                if (std::abs(qRed(line[x]) - colour.red()) <= tolerance &&
                    std::abs(qGreen(line[x]) - colour.green()) <= tolerance &&
                    std::abs(qBlue(line[x]) - colour.blue()) <= tolerance) {
                    return true;
                }
            }
        }
        return false;
    }

    TempHome home;
    std::unique_ptr<ProjectProvider> hub;
    std::unique_ptr<LeftPane> pane;
    std::unique_ptr<HomeScreen> screen;
    std::unique_ptr<QAbstractItemModelTester> tester;

private:
    void watchList(LeftPane* list) {
        m_list = list;
        tester = std::make_unique<QAbstractItemModelTester>(
            list->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    QString m_gate;
    LeftPane* m_list = nullptr;
};
