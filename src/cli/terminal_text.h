#pragma once

#include <QString>

// Text that came from a hosting service or from a project (messages, addresses, team names, build output)
// made safe to print: it must never drive the terminal. C0 and C1 controls (escape sequences, carriage
// return, line feed, backspace), DEL, and the invisible direction marks and overrides that reorder what is
// shown (U+061C, U+200E/F, U+202A–E, U+2066–9) and the line and paragraph separators become visible "\x1b"
// or "\u202e". A tab stays a tab.
[[nodiscard]] QString escapeForTerminal(const QString& text);

// A JSON document made safe to print the same way: DEL, C1 controls, the direction marks and overrides and
// the line and paragraph separators (all of which JSON lets through raw) become \u escapes, which a JSON
// reader decodes back to the same text. JSON escapes C0 controls itself.
[[nodiscard]] QString escapeJsonForTerminal(const QString& json);
