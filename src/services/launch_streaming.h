#pragma once

#include <QtGlobal>
#include <chrono>

// When the upload of missing parts streams a chunk's body while it is compressed, for every launch of the
// process. Tests lower the threshold so that a few MiB stream.
namespace LaunchStreaming {

struct Settings {
    // A chunk of more content bytes than this streams its body while it is compressed, so that its first
    // bytes leave at once rather than after the whole part is compressed (about a second for this much on
    // two cores, a minute for 2 GiB). Smaller chunks are compressed first and sent with a length while the
    // chunk before them travels, which any service accepts and which costs them no wait.
    qint64 chunkBytes = qint64(64) * 1024 * 1024;
    // How long a streamed body waits for the service's "100 Continue" before it goes anyway.
    std::chrono::milliseconds continueWait{1000};
};

[[nodiscard]] Settings settings();
void setSettings(Settings settings);

} // namespace LaunchStreaming
