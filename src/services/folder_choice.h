#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// Both folder pickers of the application (import, and the creation form's parent folder) go through here, so
// that they open where the user last was: the parent of the folder last chosen, else the home folder, never
// the process's working folder.
namespace FolderChoice {

// The parent of the folder last chosen, "" until one was chosen.
[[nodiscard]] QString rememberedFolder();
void remember(const QString& folder);
// The folder a picker opens in now.
QCoro::Task<QString> startFolder();
// Asks the registered FolderPicker under `title`; a chosen folder's parent is remembered for the next pick.
QCoro::Task<std::optional<QString>> choose(QString title);

} // namespace FolderChoice
