/*
 * Holds one process-wide folder picker, made as the desktop dialog on first use unless another was
 * registered. The dialog picker suspends its coroutine on a completer fed by the dialog's finished
 * or destroyed signal; the fixed picker answers at once and records each request.
 */
#include "platform/folder_picker.h"

#include "utils/async_utils.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

namespace {

std::shared_ptr<FolderPicker>& registeredPicker() {
    // Function-local static: empty until instance() or setInstance() fills it.
    static std::shared_ptr<FolderPicker> picker;
    return picker;
}

} // namespace

std::shared_ptr<FolderPicker> FolderPicker::instance() {
    std::shared_ptr<FolderPicker>& picker = registeredPicker();
    if (!picker) {
        // Also after setInstance(nullptr): the next call makes a fresh dialog picker.
        picker = std::make_shared<DialogFolderPicker>();
    }
    return picker;
}

void FolderPicker::setInstance(std::shared_ptr<FolderPicker> picker) {
    registeredPicker() = std::move(picker);
}

QCoro::Task<std::optional<QString>> DialogFolderPicker::pickFolder(QString title, QString startFolder) {
    // open() rather than exec(): a nested event loop would run other coroutines' continuations inside ours.
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title, startFolder);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const AsyncUtils::Completer<int> finished;
    QObject::connect(dialog, &QDialog::finished, [finished](int result) { finished.complete(result); });
    // A dialog taken down with its parent window counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed, [finished]() { finished.complete(QDialog::Rejected); });
    dialog->open();
    const int outcome = co_await finished;
    // The QPointer is null once the dialog was destroyed, so its selection can no longer be read.
    if (!dialog) {
        co_return std::nullopt;
    }
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    // A rejection and an empty selection both count as cancelled.
    if (outcome != QDialog::Accepted || chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.constFirst();
}

QCoro::Task<std::optional<QString>> FixedFolderPicker::pickFolder(QString title, QString startFolder) {
    m_titles.append(title);
    m_startFolders.append(startFolder);
    co_return m_answer;
}
