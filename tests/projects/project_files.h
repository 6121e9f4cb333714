#pragma once

#include "platform/folder_picker.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/resource.h>

// Registers a picker that answers on its own for the lifetime of the guard.
class PickerGuard {
public:
    explicit PickerGuard(std::optional<QString> answer)
        : m_picker(std::make_shared<FixedFolderPicker>(std::move(answer))) {
        FolderPicker::setInstance(m_picker);
    }
    ~PickerGuard() { FolderPicker::setInstance(nullptr); }
    PickerGuard(const PickerGuard&) = delete;
    PickerGuard& operator=(const PickerGuard&) = delete;

    [[nodiscard]] FixedFolderPicker& picker() const { return *m_picker; }

private:
    std::shared_ptr<FixedFolderPicker> m_picker;
};

// Refuses writes of regular files beyond `bytes` for this process, as a full disk would, root included
// (permission bits do not stop root). Restores the limit on destruction.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// The compact form of a JSON text, members in file order: what a test compares to see order and values.
QString compactJson(const QByteArray& text);
// The names of the entries in `folder` (files and folders, hidden ones too), sorted.
QStringList folderEntries(const QString& folder);
