#pragma once

#include <QString>

// How the command line speaks: errors as "master-vorn-cli: <message>" on standard error, in plain words.
namespace CliMessages {

inline constexpr auto toolName = "master-vorn-cli";

// An error's display text as a command-line message: the "Exception: " labels dropped (the outer one and the
// nested ones), and a file system error's "Cannot open file, path = '<p>' (<reason>)" said as
// "Cannot open file <p>: <reason>".
[[nodiscard]] QString fromDisplayText(const QString& displayText);

// Prints "master-vorn-cli: <message>" on standard error, escaped for the terminal.
void printError(const QString& message);
// Prints a line of text that may hold what a service sent, escaped for the terminal.
void printOut(const QString& line);

} // namespace CliMessages
