/*
 * Provides a fixture for hub tests: project folders are written under a temporary home, their
 * paths are saved as the stored project list, and a ProjectProvider is then started over them. The
 * helpers block on their QCoro tasks, so each call has finished when it returns. names() reads
 * from the hub, so startHub() must run first.
 */
#pragma once

#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "support/temp_home.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// A hub over a temporary home with the given project folders stored and loaded.
class HubTest : public ::testing::Test {
protected:
    // Writes name/package.json under the home and returns the folder's absolute path.
    QString makeProject(const QString& name, const QByteArray& packageJson) const {
        home.writeFile(name + QStringLiteral("/package.json"), packageJson);
        return QDir(home.path()).filePath(name);
    }

    void store(const QStringList& paths) const {
        QList<Project> projects;
        for (const QString& path : paths) {
            // Each project is named after its folder's last path component.
            projects.append(Project(QDir(path).dirName(), path));
        }
        QCoro::waitFor(PreferencesService::instance().saveProjects(projects));
    }

    QStringList storedPaths() const {
        QStringList paths;
        for (const Project& project : QCoro::waitFor(PreferencesService::instance().getProjects())) {
            paths << project.path();
        }
        return paths;
    }

    ProjectProvider& startHub() {
        // Replaces any earlier hub, then waits until it has finished loading the stored projects.
        hub = std::make_unique<ProjectProvider>();
        EXPECT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
        return *hub;
    }

    QStringList names() const {
        QStringList result;
        for (const Project& project : hub->projects()) {
            result << project.name();
        }
        return result;
    }

    TempHome home;
    std::unique_ptr<ProjectProvider> hub;
};
