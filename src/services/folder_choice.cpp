#include "services/folder_choice.h"

#include "platform/folder_picker.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace FolderChoice {

namespace {

// Where the pickers open is the window's own memory, not a setting of the user's: it is kept in a small
// file of the application's data folder, beside the launch history, and the preferences store keeps only
// what the user set.
QString memoryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/picker-folder");
}

} // namespace

QString rememberedFolder() {
    QFile file(memoryFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A path, not a document: anything longer is not ours.
    return QString::fromUtf8(file.read(64 * 1024)).trimmed();
}

void remember(const QString& folder) {
    const QString path = memoryFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(folder.toUtf8()) < 0 || !file.commit()) {
        // The folder is still used; only the next picker opens elsewhere.
        qCWarning(lcForms) << "Remembering where the pickers open failed:" << file.errorString();
    }
}

QCoro::Task<QString> startFolder() {
    const QString remembered = rememberedFolder();
    // A folder removed since is no place to start.
    co_return !remembered.isEmpty() && QFileInfo(remembered).isDir() ? remembered : QDir::homePath();
}

QCoro::Task<std::optional<QString>> choose(QString title) {
    const QString start = co_await startFolder();
    const std::shared_ptr<FolderPicker> picker = FolderPicker::instance();
    std::optional<QString> chosen = co_await picker->pickFolder(title, start);
    if (chosen) {
        remember(QFileInfo(QDir::cleanPath(*chosen)).absolutePath());
    }
    co_return chosen;
}

} // namespace FolderChoice
