#pragma once

#include "publish/release_files.h"

// Releases in a folder of this machine (a mounted web root, a network share): hard links where the file
// system has them, copies where it has none.
class LocalReleaseFiles final : public ReleaseFiles {
public:
    [[nodiscard]] Kind kind(const QString& path) override;
    [[nodiscard]] QStringList list(const QString& folder) override;
    [[nodiscard]] std::optional<QString> readLink(const QString& path) override;
    [[nodiscard]] std::optional<QByteArray> read(const QString& path) override;
    void write(const QString& path, const QByteArray& content) override;
    void makeFolders(const QString& path) override;
    void removeAll(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void symlink(const QString& target, const QString& path) override;
    void replace(const QString& from, const QString& to) override;
    void writePart(const QString& hash, const BundleBuilder::PartSource& source, const QString& target,
                   const std::function<void(qint64)>& written) override;
    QList<CarryOver> carryOver(const QList<CarryOver>& files) override;
};
