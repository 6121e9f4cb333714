/*
 * Handles help and version requests before the window opens. answer scans the arguments after the
 * program name and, on the first help or version flag, writes usage() or version() to standard
 * output and returns an exit code; otherwise startup goes on.
 */
#include "app/app_command_line.h"

#include "base/app_config.h"

#include <cstdio>
#include <cstring>

namespace AppCommandLine {

// The manual page (docs/man/master-vorn.1) describes the same options; a test holds the two together.
QString usage() {
    return QStringLiteral("Usage:\n"
                          "  master-vorn [Qt options]\n"
                          "      Opens the window: the list of site projects, their tasks and launches.\n"
                          "  master-vorn --help | --version\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Prints this help and exits.\n"
                          "  -V, --version  Prints the version and exits.\n"
                          "Qt's own options, such as -platform <name>, are taken as well.");
}

QString version() {
    return QStringLiteral("master-vorn ") + AppConfig::version();
}

std::optional<int> answer(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const bool help = std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
        const bool asksVersion = std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0;
        // The first matching flag decides, and the rest are ignored: for "-V --help" only the
        // version is printed.
        if (help || asksVersion) {
            const QByteArray text = (help ? usage() : version()).toLocal8Bit() + '\n';
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
            // Exit code 0 if the flush succeeded, 1 if it failed, so a failed write can be
            // reported.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    // No help or version flag was found, including when there are no arguments at all.
    return std::nullopt;
}

} // namespace AppCommandLine
