/*
 * Keeps one process-wide Settings value behind a mutex: settings() returns a copy taken under the
 * lock and setSettings() replaces it under the same lock.
 */
#include "services/launch_streaming.h"

#include <mutex>

namespace LaunchStreaming {

namespace {

std::mutex guard;

Settings& current() {
    static Settings value;
    return value;
}

} // namespace

Settings settings() {
    const std::lock_guard lock(guard);
    return current();
}

void setSettings(Settings settings) {
    const std::lock_guard lock(guard);
    current() = settings;
}

} // namespace LaunchStreaming
