/*
 * Makes the indicator-sized spinner, with its background track shown, for the launch status tiles.
 */
#include "widgets/launch_status/launch_status_style.h"

#include "widgets/spinner.h"

namespace LaunchStatusStyle {

Spinner* makeSpinner() {
    auto* spinner = new Spinner(indicatorSize, 2.5);
    spinner->setTrackVisible(true);
    return spinner;
}

} // namespace LaunchStatusStyle
