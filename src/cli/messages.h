#pragma once

#include <QString>

// How the command line speaks: errors as "master-vorn-cli: <message>" on standard error, in plain words.
namespace CliMessages {

inline constexpr auto toolName = "master-vorn-cli";

// An error's display text as a command-line message: the "Exception: " labels dropped (the outer one and the
// nested ones), and a file system error's "Cannot open file, path = '<p>' (<reason>)" said as
// "Cannot open file <p>: <reason>".
[[nodiscard]] QString fromDisplayText(const QString& displayText);

// The text with control characters shown as "\x1b" and the like: what a service sends must never drive the
// terminal.
[[nodiscard]] QString forTerminal(const QString& text);

// Prints "master-vorn-cli: <message>" on standard error.
void printError(const QString& message);
// Prints a line of text that may hold what a service sent.
void printOut(const QString& line);

} // namespace CliMessages
