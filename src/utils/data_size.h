#pragma once

#include <QString>

// Byte counts as people read them, in decimal units (1 kB = 1000 bytes), with the C locale's digits so the
// same figure reads the same in the window and on a terminal.
namespace DataSize {

// "12.4 MB of 48.0 MB": both counts in the unit that suits `total`, one decimal ("512 B of 900 B" below a
// kilobyte). `done` is clamped to 0..total.
[[nodiscard]] QString progressText(qint64 done, qint64 total);

// One count in the unit that suits it, one decimal: "1.2 MB", "512 B".
[[nodiscard]] QString byteText(qint64 bytes);

// A limit as messages name it, in binary units since limits are powers of two: "64 MiB", "4 KiB", "1 GiB";
// a count that is no whole multiple of a unit in bytes ("100 bytes").
[[nodiscard]] QString limitText(qint64 bytes);

// The share of `total` that `done` is, 0 to `scale` (0 when `total` is not positive).
[[nodiscard]] int fraction(qint64 done, qint64 total, int scale);

} // namespace DataSize
