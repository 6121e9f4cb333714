/*
 * Maps each ColourRole to its key in the colour scheme by indexing a constant table of names. The
 * table has colourRoleCount entries and must list one name per enumerator, in the enumerator's
 * order. A name placed out of order still compiles but gives a role the wrong name.
 */
#include "base/colour_role.h"

#include <array>

namespace {

// In the order of the enum.
constexpr std::array<const char*, colourRoleCount> names{
    "primary",
    "onPrimary",
    "primaryContainer",
    "onPrimaryContainer",
    "inversePrimary",
    "primaryFixed",
    "primaryFixedDim",
    "onPrimaryFixed",
    "onPrimaryFixedVariant",
    "secondary",
    "onSecondary",
    "secondaryContainer",
    "onSecondaryContainer",
    "secondaryFixed",
    "secondaryFixedDim",
    "onSecondaryFixed",
    "onSecondaryFixedVariant",
    "tertiary",
    "onTertiary",
    "tertiaryContainer",
    "onTertiaryContainer",
    "tertiaryFixed",
    "tertiaryFixedDim",
    "onTertiaryFixed",
    "onTertiaryFixedVariant",
    "error",
    "onError",
    "errorContainer",
    "onErrorContainer",
    "background",
    "onBackground",
    "surface",
    "onSurface",
    "surfaceVariant",
    "onSurfaceVariant",
    "surfaceDim",
    "surfaceBright",
    "surfaceContainerLowest",
    "surfaceContainerLow",
    "surfaceContainer",
    "surfaceContainerHigh",
    "surfaceContainerHighest",
    "surfaceTint",
    "outline",
    "outlineVariant",
    "shadow",
    "scrim",
    "inverseSurface",
    "inverseOnSurface",
    "success",
};

} // namespace

QLatin1String colourRoleName(ColourRole role) {
    // The enum's position is the index: primaryContainer is 2, so names[2] gives
    // "primaryContainer".
    return QLatin1String(names[static_cast<std::size_t>(role)]);
}
