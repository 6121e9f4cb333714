#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The platform's folder chooser. The application registers the desktop dialog; tests register a picker that
// answers on its own, so flows that ask the user for a folder run without a person.
class FolderPicker {
public:
    FolderPicker() = default;
    virtual ~FolderPicker() = default;
    FolderPicker(const FolderPicker&) = delete;
    FolderPicker& operator=(const FolderPicker&) = delete;

    // Asks for a folder under `title`, starting in `startFolder`; nullopt when the user cancels.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) = 0;

    // The registered picker; the desktop dialog until another one is registered.
    [[nodiscard]] static std::shared_ptr<FolderPicker> instance();
    // Registers `picker` for the whole process; nullptr goes back to the desktop dialog.
    static void setInstance(std::shared_ptr<FolderPicker> picker);
};

// The desktop's own folder dialog, shown window-modal over the active window while the event loop runs on.
class DialogFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) override;
};

// Answers every request at once with a fixed folder, or cancels when it has none; remembers the titles asked
// and the folders each request started in.
class FixedFolderPicker : public FolderPicker {
public:
    explicit FixedFolderPicker(std::optional<QString> answer)
        : m_answer(std::move(answer)) {}

    void setAnswer(std::optional<QString> answer) { m_answer = std::move(answer); }
    [[nodiscard]] const QStringList& titles() const { return m_titles; }
    [[nodiscard]] const QStringList& startFolders() const { return m_startFolders; }

    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) override;

private:
    std::optional<QString> m_answer;
    QStringList m_titles;
    QStringList m_startFolders;
};
