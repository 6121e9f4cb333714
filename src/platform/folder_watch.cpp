#include "platform/folder_watch.h"

#include <QDir>
#include <QFileInfo>

FolderWatch::FolderWatch(const QString& folder, const QString& fileName, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
    , m_filePath(QDir(folder).filePath(fileName)) {
    m_watcher.addPath(m_folder);
    armFile();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FolderWatch::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::onDirectoryChanged);
}

void FolderWatch::armFile() {
    m_fileExists = QFileInfo::exists(m_filePath);
    if (m_fileExists && !m_watcher.files().contains(m_filePath)) {
        m_watcher.addPath(m_filePath);
    }
}

void FolderWatch::onFileChanged() {
    const bool existedBefore = m_fileExists;
    armFile(); // a file replaced on save drops out of the watcher: watch the new one
    if (!m_fileExists) {
        Q_EMIT changed(m_filePath, ChangeKind::deleted);
    } else {
        Q_EMIT changed(m_filePath, existedBefore ? ChangeKind::modified : ChangeKind::created);
    }
}

void FolderWatch::onDirectoryChanged() {
    // Only the file's own appearance or disappearance matters here; its edits arrive through fileChanged.
    const bool existedBefore = m_fileExists;
    armFile();
    if (m_fileExists && !existedBefore) {
        Q_EMIT changed(m_filePath, ChangeKind::created);
    } else if (!m_fileExists && existedBefore) {
        Q_EMIT changed(m_filePath, ChangeKind::deleted);
    }
}
