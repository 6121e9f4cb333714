#pragma once

#include "models/launch_history_entry.h"
#include "protocol/bundle.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// The file table of a bundle, read back from its encoding: what a history entry keeps of a launch so a later
// one can say what changed without asking the service.
namespace BundleFiles {

// Every file of the bundle `bundleBytes` with its part's hash text and size (looked up in `partSizes`,
// hash text -> size), sorted by path. Throws FormatException when the bytes are not a bundle.
[[nodiscard]] FileTable fileTable(const QByteArray& bundleBytes, const QHash<QString, qint64>& partSizes);

// Hash text -> size of every distinct part of the bundle.
[[nodiscard]] QHash<QString, qint64> partSizes(const BundleBuilder::Bundle& bundle);
// The bundle's own file table.
[[nodiscard]] FileTable fileTable(const BundleBuilder::Bundle& bundle);

} // namespace BundleFiles
