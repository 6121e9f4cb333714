#pragma once

#include <QString>
#include <optional>

// What `master-vorn --help` and `master-vorn --version` answer. They are answered before the application
// object exists, so that they work without a display (in a package's checks, over ssh).
namespace AppCommandLine {

[[nodiscard]] QString usage();
[[nodiscard]] QString version();

// When the arguments (argv without the program name) ask for help or the version, prints the answer on
// standard output and returns the exit code; otherwise returns nothing and the app starts.
[[nodiscard]] std::optional<int> answer(int argc, const char* const* argv);

} // namespace AppCommandLine
