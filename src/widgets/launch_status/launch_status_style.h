#pragma once

class Spinner;

// The rail the tiles of the launch status view line up on: the step tiles and the team tile share it.
namespace LaunchStatusStyle {

inline constexpr int railWidth = 24;     // the left column holding a tile's indicator and connector line
inline constexpr int indicatorSize = 20; // status icon and spinner
inline constexpr int railGap = 12;       // between the rail and a tile's text
inline constexpr int tileGap = 20;       // below each tile's text, along the connector line

// The spinner of a running step or a waiting team tile: indicator-sized, over a faint ring.
[[nodiscard]] Spinner* makeSpinner();

} // namespace LaunchStatusStyle
