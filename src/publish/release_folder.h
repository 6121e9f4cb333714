#pragma once

#include "protocol/bundle.h"
#include "publish/release_set.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// A folder of this machine that a web server serves through its `current` entry, published in atomic
// releases (the layout and its rules are ReleaseSet's). Contents the live release already holds are hard
// links to it (copies where the file system has none).
class ReleaseFolder {
public:
    static constexpr int defaultKeep = ReleaseSet::defaultKeep;

    using Release = ReleaseSet::Release;
    using Outcome = ReleaseSet::Outcome;

    explicit ReleaseFolder(QString root, int keep = defaultKeep);

    // The releases that are whole, oldest first.
    [[nodiscard]] QList<Release> releases() const;
    // The release `current` points at, if it points at one.
    [[nodiscard]] std::optional<QString> currentId() const;

    // Publishes `bundle` (its files read from its parts table, each checked against its hash as it is
    // copied) as a new release and makes it live. `cancelled` is asked between files; a cancelled or failed
    // launch leaves the live release as it was and no partial release behind. Throws FileSystemException
    // (a folder that cannot be written, a `current` that is not a link) or Exception ("Launch cancelled",
    // "File changed since the bundle was made: ...").
    Outcome publish(const BundleBuilder::Bundle& bundle, const std::function<bool()>& cancelled = {});

    // Makes the newest release of that bundle live again. False when the folder no longer holds one.
    bool rollback(const QString& bundleHash);

private:
    ReleaseSet m_releases;
};
