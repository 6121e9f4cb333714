/*
 * Runs an S3Publisher to the end synchronously for tests. launchToBucket feeds a LaunchSteps
 * callback into an S3LaunchRun and gives the publisher its keys only through a fresh environment
 * and an empty temporary home. It then waits on prepare, followed by either rollback, or a folder
 * scan and publish. Each coroutine is wrapped by settled, which turns a throw into a false result
 * and a display text in run.error.
 */
#include "s3_launch_support.h"

#include "utils/errors.h"

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

namespace {

// QCoro::waitFor never returns from a task that throws: the error is caught here and kept, as the launch
// job would show it.
QCoro::Task<bool> settled(QCoro::Task<bool> task, QString* error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = currentErrorDisplayText();
    }
    // Reached only after a caught error, so a false result from here always comes with a set
    // error.
    co_return false;
}

} // namespace

// A linear search by title. The fallback is default-constructed apart from its title, which is
// what the header calls a pending step.
LaunchStep S3LaunchRun::step(const QString& title) const {
    for (const LaunchStep& candidate : steps) {
        if (candidate.title == title) {
            return candidate;
        }
    }
    LaunchStep missing;
    missing.title = title;
    return missing;
}

QString S3LaunchRun::allText() const {
    QStringList text;
    for (const LaunchStep& step : steps) {
        text << step.title << step.message.value_or(QString()) << step.logs.lines();
    }
    text << error;
    return text.join(QLatin1Char('\n'));
}

S3LaunchRun launchToBucket(const QString& service, const QString& folder, const S3LaunchOptions& options) {
    S3LaunchRun run;
    // A step reported again replaces its earlier value in place. Only a new title is appended, so
    // steps keep the order in which titles first appeared.
    auto steps = std::make_shared<LaunchSteps>([&run, &options](LaunchStep step) {
        if (options.onStep) {
            options.onStep(step);
        }
        for (LaunchStep& known : run.steps) {
            if (known.title == step.title) {
                known = std::move(step);
                return;
            }
        }
        run.steps.append(std::move(step));
    });
    PublishContext context;
    context.steps = steps;
    context.isCancelled = options.isCancelled;
    // Cancelling is driven only through isCancelled, so this hook does nothing.
    context.cancel = []() {};
    const QTemporaryDir home;
    S3Publisher::Settings settings;
    settings.upload = options.upload;
    settings.clock = options.clock;
    settings.home = home.path();
    // Starting from an empty environment and home keeps the machine's own AWS variables and
    // credentials file out of the run.
    settings.environment = QProcessEnvironment();
    settings.environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), options.accessKeyId);
    settings.environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), options.secret);
    S3Publisher publisher(PublishTarget::parse(service), context, settings);
    run.succeeded = QCoro::waitFor(settled(publisher.prepare(), &run.error));
    // A rollback skips the folder scan entirely, so neither bundleHash nor afterScan is touched
    // then.
    if (run.succeeded && options.rollbackTo) {
        run.succeeded = QCoro::waitFor(settled(publisher.rollback(*options.rollbackTo), &run.error));
    } else if (run.succeeded) {
        BundleBuilder::Bundle bundle = BundleBuilder::createBundleBlocking(folder, QString());
        run.bundleHash = bundle.hash;
        if (options.afterScan) {
            options.afterScan();
        }
        run.succeeded = QCoro::waitFor(settled(publisher.publish(std::move(bundle)), &run.error));
    }
    // Figures are copied after the last wait, so they hold everything the publisher counted.
    run.figures = steps->figures;
    return run;
}
