/*
 * Turns byte counts into short texts and shares. Progress and size texts use decimal units from
 * kilobytes up, limit texts use binary units, and fraction gives an integer share for progress
 * bars. progressText and byteText pick a unit through unitFor and format with inUnit. limitText
 * walks its own binary table, and fraction clamps before it scales.
 */
#include "utils/data_size.h"

#include <algorithm>
#include <array>

namespace DataSize {

namespace {

struct Unit {
    qint64 size;
    const char* name;
};

constexpr std::array units{Unit{1'000'000'000'000, "TB"}, Unit{1'000'000'000, "GB"}, Unit{1'000'000, "MB"},
                           Unit{1'000, "kB"}};

QString inUnit(qint64 bytes, const Unit* unit) {
    if (unit == nullptr) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    return QString::number(static_cast<double>(bytes) / static_cast<double>(unit->size), 'f', 1) +
           QLatin1Char(' ') + QLatin1String(unit->name);
}

// The largest unit that `bytes` fills at least once; none below a kilobyte.
const Unit* unitFor(qint64 bytes) {
    const auto* const found =
        std::find_if(units.begin(), units.end(), [bytes](const Unit& unit) { return bytes >= unit.size; });
    return found == units.end() ? nullptr : &*found;
}

} // namespace

QString progressText(qint64 done, qint64 total) {
    total = std::max<qint64>(total, 0);
    done = std::clamp<qint64>(done, 0, total);
    // Both counts take the unit chosen for total, so 500000 of 2000000 reads "0.5 MB of 2.0 MB"
    // and does not switch units partway.
    const Unit* unit = unitFor(total);
    return inUnit(done, unit) + QStringLiteral(" of ") + inUnit(total, unit);
}

QString byteText(qint64 bytes) {
    bytes = std::max<qint64>(bytes, 0);
    return inUnit(bytes, unitFor(bytes));
}

QString limitText(qint64 bytes) {
    constexpr std::array binaryUnits{Unit{qint64{1} << 30, "GiB"}, Unit{qint64{1} << 20, "MiB"},
                                     Unit{qint64{1} << 10, "KiB"}};
    for (const Unit& unit : binaryUnits) {
        // An exact multiple is required, so 2048 gives "2 KiB" but 1536 falls through to "1536
        // bytes".
        if (bytes >= unit.size && bytes % unit.size == 0) {
            return QString::number(bytes / unit.size) + QLatin1Char(' ') + QLatin1String(unit.name);
        }
    }
    return QString::number(bytes) + QStringLiteral(" bytes");
}

int fraction(qint64 done, qint64 total, int scale) {
    // A zero or negative total gives 0 instead of a division by zero.
    if (total <= 0) {
        return 0;
    }
    done = std::clamp<qint64>(done, 0, total);
    // Through long double: done * scale can overflow 64 bits for very large totals.
    return static_cast<int>(static_cast<long double>(done) * scale / static_cast<long double>(total));
}

} // namespace DataSize
