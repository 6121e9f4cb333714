#include "services/folder_choice.h"

#include "platform/folder_picker.h"
#include "services/preferences_service.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QDir>
#include <QFileInfo>

namespace FolderChoice {

QCoro::Task<QString> startFolder() {
    QString remembered;
    try {
        remembered = co_await PreferencesService::instance().getPickerFolder();
    } catch (...) {
        qCWarning(lcForms) << "Reading where the pickers open failed:" << currentErrorDisplayText();
    }
    // A folder removed since is no place to start.
    co_return !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
}

QCoro::Task<std::optional<QString>> choose(QString title) {
    const QString start = co_await startFolder();
    const std::shared_ptr<FolderPicker> picker = FolderPicker::instance();
    std::optional<QString> chosen = co_await picker->pickFolder(title, start);
    if (chosen) {
        try {
            auto storing = PreferencesService::instance().setPickerFolder(
                QFileInfo(QDir::cleanPath(*chosen)).absolutePath());
            co_await std::move(storing);
        } catch (...) {
            // The folder is still used; only the next picker opens elsewhere.
            qCWarning(lcForms) << "Remembering where the pickers open failed:" << currentErrorDisplayText();
        }
    }
    co_return chosen;
}

} // namespace FolderChoice
