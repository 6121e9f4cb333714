/*
 * Sets up a fixture that builds on LaunchTest's fake service and temporary home and adds one
 * LaunchHistory store in the home's data folder, held by shared pointer. publishAndRecord runs a
 * launch, or a roll back when given a source entry, the way the app does. A LaunchRecorder follows
 * the steps and collects the figures, the result is recorded, and the stored entry is read back.
 */
#pragma once

#include "launch/launch_test_support.h"
#include "protocol/bundle.h"
#include "services/launch_history.h"
#include "services/launch_recorder.h"
#include "support/pending_task.h"

#include <memory>

// A fake service, a temporary home, and a launch history in the home's data folder.
class HistoryTest : public LaunchTest {
protected:
    // Launches (or, with `source`, rolls back) the project's only site and records it as the app does.
    LaunchHistoryEntry publishAndRecord(const Project& project, LaunchRecord& record,
                                        std::optional<LaunchHistoryEntry> source = std::nullopt) {
        // Only the project's first site is used, so the project must have at least one.
        const Site& site = project.sites().first();
        const LaunchRecorder recorder(history, keyOf(project), site.domain, source);
        LaunchService::StepCallback onStep =
            recorder.follow([&record](LaunchStep step) { record.add(step); });
        LaunchJob* job =
            source ? launcher->rollBack(project, site, QByteArray::fromHex(source->bundleHash.toLatin1()))
                   : launcher->launch(project, site);
        const LaunchResult result = runTask(startJob(job, apiKey, onStep, {}, recorder.collect()));
        // The entry is recorded only after the job has finished, using its success flag.
        const std::optional<qint64> id = runTask(recorder.record(result.success));
        EXPECT_TRUE(id.has_value());
        // A missing id reads as -1, and the lookup gives back an empty entry instead of throwing.
        return history->entryBlocking(id.value_or(-1)).value_or(LaunchHistoryEntry{});
    }
    LaunchHistoryEntry publishAndRecord(const Project& project,
                                        std::optional<LaunchHistoryEntry> source = std::nullopt) {
        LaunchRecord record;
        return publishAndRecord(project, record, std::move(source));
    }

    [[nodiscard]] QString databasePath() const { return path(QStringLiteral("data/launch-history.sqlite")); }

    std::shared_ptr<LaunchHistory> history = std::make_shared<LaunchHistory>(databasePath());
};
