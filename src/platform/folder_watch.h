#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

// A non-recursive watch of one folder that reports changes of one file in it, with the kind of change.
// QFileSystemWatcher alone loses a file that an editor replaces on save and says nothing about a file that
// appears; this watches the folder as well and re-arms the file watch whenever the file is there again.
class FolderWatch : public QObject {
    Q_OBJECT
public:
    enum class ChangeKind { created, modified, deleted };
    Q_ENUM(ChangeKind)

    FolderWatch(const QString& folder, const QString& fileName, QObject* parent = nullptr);

    [[nodiscard]] QString filePath() const { return m_filePath; }

Q_SIGNALS:
    void changed(const QString& path, FolderWatch::ChangeKind kind);

private:
    void onFileChanged();
    void onDirectoryChanged();
    void armFile();

    QFileSystemWatcher m_watcher;
    QString m_folder;
    QString m_filePath;
    bool m_fileExists = false;
};
