#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The icons of the window. Each is monochrome and drawn in the colour its place asks for (the design gives
// icon colours as theme roles, often at an opacity). The platform's symbolic icon theme is used when it has
// the icon, else the one bundled in the resources (":/icons/<file>.svg"), so the app looks whole on a bare
// machine.
namespace Icons {

enum class Name {
    add,               // plus
    badge,             // name tag
    check,             // check mark
    checkCircle,       // check in a circle
    close,             // cross
    contentCopy,       // two sheets
    deleteIcon,        // bin
    deleteOutline,     // bin, outlined
    dragIndicator,     // six dots
    error,             // exclamation in a circle
    folder,            // closed folder
    folderOpen,        // open folder
    info,              // "i" in a circle
    key,               // key
    moreVert,          // three dots, vertical
    newFolder,         // folder with a plus
    openInBrowser,     // window with an arrow out
    pauseCircle,       // pause in a circle
    playArrow,         // triangle
    playCircle,        // triangle in a circle
    radioUnchecked,    // empty circle
    refresh,           // circular arrow
    settings,          // gear
    stopCircle,        // square in a circle
    subdirectoryArrow, // arrow down then right
    terminal,          // prompt in a window
    upload,            // arrow up onto a line
    visibility,        // eye
    visibilityOff,     // crossed eye
};

// The icon `name` in `colour` (alpha included).
[[nodiscard]] QIcon get(Name name, const QColor& colour);

// The bundled file's base name, e.g. "new_folder" (":/icons/new_folder.svg").
[[nodiscard]] QString fileName(Name name);

} // namespace Icons
