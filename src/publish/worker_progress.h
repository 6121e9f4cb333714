#pragma once

#include "publish/publisher.h"
#include "utils/async_utils.h"

#include <atomic>
#include <chrono>
#include <memory>

// What a publisher's work on a worker thread shares with its launch on the GUI thread: whether the launch was
// cancelled, and how many bytes the work has done. The launch's own cancel check is a GUI-thread call; the
// worker reads only this.
struct WorkerProgress {
    std::atomic<bool> cancelled{false};
    std::atomic<qint64> done{0};
    // Set by work that finds out its total itself (what a release writes depends on what is there already);
    // it then replaces the caller's.
    std::atomic<qint64> total{0};
};

// Runs `work` (given the shared progress) on a worker thread. While it runs, every 50 ms on the GUI thread,
// passes the launch's cancel on to the work and reports its progress (of `total` bytes, once it has begun) on
// the current step.
// Resumes with the work's result, or rethrows what it threw.
template <typename F>
auto runReportingProgress(F work, PublishContext context, qint64 total)
    -> QCoro::Task<std::invoke_result_t<F, WorkerProgress&>> {
    using R = std::invoke_result_t<F, WorkerProgress&>;
    const auto progress = std::make_shared<WorkerProgress>();
    progress->cancelled = context.isCancelled();
    auto future = AsyncUtils::detail::startWorker(
        [work = std::move(work), progress]() mutable -> R { return work(*progress); });
    while (!future.isFinished()) {
        co_await AsyncUtils::sleepFor(std::chrono::milliseconds(50));
        if (!progress->cancelled && context.isCancelled()) {
            progress->cancelled = true;
        }
        const qint64 of = progress->total > 0 ? progress->total.load() : total;
        if (const qint64 done = progress->done; done > 0 && of > 0) {
            context.steps->progress(done, std::max(done, of));
        }
    }
    co_return co_await AsyncUtils::detail::awaitWorker(std::move(future));
}
