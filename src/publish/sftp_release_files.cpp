/*
 * Carries out the release file operations over one shared SSH session. Each method holds the
 * session's Guard for the span of its libssh calls, and a failed request becomes an exception
 * through throwSftpError. kind and list report a missing path as Kind::none or an empty list,
 * while readLink and read return nullopt for any failure that is not a timeout. write sends whole
 * contents to a ".writing" sibling and renames it into place; writePart streams a bundle part
 * straight to its target in pieces and checks the abort flag between them. replace and carryOver
 * hand their rename-over and hard-link work to SftpBatch when the server announces the OpenSSH
 * extensions.
 */
#include "publish/sftp_release_files.h"

#include "net/sftp_batch.h"
#include "net/ssh_session.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <algorithm>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace {

// One SFTP write, at most. Each write waits for its answer, so fewer and larger ones go faster: a server
// that states its limits (OpenSSH's limits@openssh.com: 256 KiB a request) takes the larger piece, any other
// the size every server takes.
constexpr qsizetype writePiece = 64 * 1024;
constexpr qsizetype largeWritePiece = 240 * 1024;

// The array lives until the end of the full expression that calls constData(), so the pointer
// stays valid for the libssh call it is passed to.
QByteArray bytesOf(const QString& path) {
    return path.toUtf8();
}

// "/a/b" gives "/a". "/a" (slash at 0) gives "/", and so does a path with no slash (-1). "/" gives
// itself, which is where makeFolders stops recursing.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

void throwCancelled() {
    throw Exception(QStringLiteral("Launch cancelled"));
}

} // namespace

SftpReleaseFiles::SftpReleaseFiles(std::shared_ptr<SshSession> session, const std::atomic<bool>* aborted)
    : m_session(std::move(session))
    , m_aborted(aborted) {}

// lstat rather than stat, so a symlink is reported as Kind::link and not as what it points to;
// removeAll therefore unlinks a link instead of descending into its target.
ReleaseFiles::Kind SftpReleaseFiles::kind(const QString& path) {
    const SshSession::Guard guard(*m_session);
    sftp_attributes attributes = sftp_lstat(m_session->sftp(), bytesOf(path).constData());
    if (!attributes) {
        // Only "no such file" counts as absence. Any other failure throws, so an unreadable path
        // is never taken for a missing one.
        if (m_session->sftpError() == SSH_FX_NO_SUCH_FILE) {
            return Kind::none;
        }
        m_session->throwSftpError(QStringLiteral("Cannot read"), path);
    }
    // The type is copied out because the attributes are freed before the switch.
    const uint8_t type = attributes->type;
    sftp_attributes_free(attributes);
    switch (type) {
    case SSH_FILEXFER_TYPE_REGULAR:
        return Kind::file;
    case SSH_FILEXFER_TYPE_DIRECTORY:
        return Kind::folder;
    case SSH_FILEXFER_TYPE_SYMLINK:
        return Kind::link;
    default:
        return Kind::other;
    }
}

QStringList SftpReleaseFiles::list(const QString& folder) {
    const SshSession::Guard guard(*m_session);
    sftp_dir dir = sftp_opendir(m_session->sftp(), bytesOf(folder).constData());
    if (!dir) {
        if (m_session->sftpError() == SSH_FX_NO_SUCH_FILE) {
            return {};
        }
        m_session->throwSftpError(QStringLiteral("Cannot list"), folder);
    }
    QStringList names;
    // readdir returns null both at the end of the listing and on an error; sftp_dir_eof below
    // tells the two apart.
    while (sftp_attributes entry = sftp_readdir(m_session->sftp(), dir)) {
        const QString name = QString::fromUtf8(entry->name);
        sftp_attributes_free(entry);
        // "." and ".." are dropped so that removeAll never recurses into the folder itself or into
        // its parent.
        if (name != QLatin1String(".") && name != QLatin1String("..")) {
            names.append(name);
        }
    }
    // Read before closedir frees the handle; a listing cut short throws instead of returning part
    // of the names.
    const bool whole = sftp_dir_eof(dir) == 1;
    sftp_closedir(dir);
    if (!whole) {
        m_session->throwSftpError(QStringLiteral("Cannot list"), folder);
    }
    return names;
}

std::optional<QString> SftpReleaseFiles::readLink(const QString& path) {
    const SshSession::Guard guard(*m_session);
    char* target = sftp_readlink(m_session->sftp(), bytesOf(path).constData());
    // A failure that is not a timeout, such as a path that is not a link, reads as "no link". A
    // timeout throws, so a dead connection is not taken for a missing link.
    if (!target) {
        if (m_session->timedOut()) {
            m_session->throwSftpError(QStringLiteral("Cannot read"), path);
        }
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(target);
    ssh_string_free_char(target);
    return text;
}

std::optional<QByteArray> SftpReleaseFiles::read(const QString& path) {
    const SshSession::Guard guard(*m_session);
    sftp_file file = sftp_open(m_session->sftp(), bytesOf(path).constData(), O_RDONLY, 0);
    if (!file) {
        if (m_session->timedOut()) {
            m_session->throwSftpError(QStringLiteral("Cannot read"), path);
        }
        return std::nullopt;
    }
    QByteArray content;
    // Reads until sftp_read returns 0 (end) or a negative value (error). The file is closed before
    // the error is thrown, so no handle stays open.
    char buffer[32 * 1024];
    ssize_t got = 0;
    while ((got = sftp_read(file, buffer, sizeof(buffer))) > 0) {
        content.append(buffer, qsizetype(got));
    }
    sftp_close(file);
    if (got < 0) {
        m_session->throwSftpError(QStringLiteral("Cannot read"), path);
    }
    return content;
}

void SftpReleaseFiles::write(const QString& path, const QByteArray& content) {
    // Written beside, then renamed into place: a reader finds all of it or nothing.
    const QString writing = path + QStringLiteral(".writing");
    // A leftover from an interrupted write would make the O_EXCL open below fail, so it is removed
    // first.
    removeAll(writing);
    {
        const SshSession::Guard guard(*m_session);
        sftp_file file =
            sftp_open(m_session->sftp(), bytesOf(writing).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (!file) {
            m_session->throwSftpError(QStringLiteral("Cannot write"), writing);
        }
        // In pieces: a server refuses a request longer than its packet limit (OpenSSH's: 256 KiB) and ends
        // the session, and a manifest of a few thousand files is longer than that.
        constexpr qsizetype piece = 32 * 1024;
        // whole turns false on the first write that returns 0 or less, which ends the loop. done
        // advances only by what the server accepted. 100 000 bytes go as 32768, 32768, 32768 and
        // 1696.
        bool whole = true;
        for (qsizetype done = 0; whole && done < content.size();) {
            const qsizetype size = std::min(piece, content.size() - done);
            const ssize_t written = sftp_write(file, content.constData() + done, size_t(size));
            whole = written > 0;
            done += whole ? qsizetype(written) : 0;
        }
        // The file is closed even after a failed write, then either failure throws. An empty
        // content skips the loop and yields an empty file.
        if (sftp_close(file) != SSH_OK || !whole) {
            m_session->throwSftpError(QStringLiteral("Cannot write"), writing);
        }
    }
    // Reached only after the whole content is written and closed; a throw above leaves the path
    // untouched.
    rename(writing, path);
}

void SftpReleaseFiles::makeFolders(const QString& path) {
    {
        const SshSession::Guard guard(*m_session);
        // The direct attempt is enough when the parent already exists, which costs a single
        // request.
        if (sftp_mkdir(m_session->sftp(), bytesOf(path).constData(), 0755) == SSH_OK) {
            return;
        }
    }
    // SFTP version 3 says only "failure" for a folder that exists and for one whose parent is missing.
    switch (kind(path)) {
    case Kind::folder:
        return;
    case Kind::none:
        break;
    // A file, link or other entry in the way cannot become a folder, so this is reported in plain
    // words rather than as an SFTP error.
    default:
        throw Exception(QStringLiteral("Cannot create folder %1 on %2: something else is there")
                            .arg(path, m_session->serverName()));
    }
    const QString parent = parentOf(path);
    // Only "/" is its own parent: nothing there and no mkdir success means the recursion cannot go
    // higher.
    if (parent == path) {
        m_session->throwSftpError(QStringLiteral("Cannot create folder"), path);
    }
    // Parents are made upward first. For "/srv/a/b" with only "/srv" present, the recursive call
    // makes "/srv/a" and the mkdir below makes "/srv/a/b".
    makeFolders(parent);
    const SshSession::Guard guard(*m_session);
    // This second attempt has no fallback: any failure now throws.
    if (sftp_mkdir(m_session->sftp(), bytesOf(path).constData(), 0755) != SSH_OK) {
        m_session->throwSftpError(QStringLiteral("Cannot create folder"), path);
    }
}

// Depth first: a folder's entries go before the folder, since rmdir removes only an empty one. A
// missing path returns quietly, so removing twice is harmless.
void SftpReleaseFiles::removeAll(const QString& path) {
    const Kind what = kind(path);
    if (what == Kind::none) {
        return;
    }
    if (what == Kind::folder) {
        for (const QString& name : list(path)) {
            removeAll(path + QLatin1Char('/') + name);
        }
        const SshSession::Guard guard(*m_session);
        if (sftp_rmdir(m_session->sftp(), bytesOf(path).constData()) != SSH_OK) {
            m_session->throwSftpError(QStringLiteral("Cannot remove"), path);
        }
        return;
    }
    const SshSession::Guard guard(*m_session);
    if (sftp_unlink(m_session->sftp(), bytesOf(path).constData()) != SSH_OK) {
        m_session->throwSftpError(QStringLiteral("Cannot remove"), path);
    }
}

void SftpReleaseFiles::rename(const QString& from, const QString& to) {
    const SshSession::Guard guard(*m_session);
    if (sftp_rename(m_session->sftp(), bytesOf(from).constData(), bytesOf(to).constData()) != SSH_OK) {
        m_session->throwSftpError(QStringLiteral("Cannot rename"), from);
    }
}

void SftpReleaseFiles::symlink(const QString& target, const QString& path) {
    const SshSession::Guard guard(*m_session);
    if (sftp_symlink(m_session->sftp(), bytesOf(target).constData(), bytesOf(path).constData()) != SSH_OK) {
        m_session->throwSftpError(QStringLiteral("Cannot create the link"), path);
    }
}

void SftpReleaseFiles::replace(const QString& from, const QString& to) {
    // Nothing to replace yet (a first launch): SFTP's own rename is the one step.
    if (kind(to) == Kind::none) {
        rename(from, to);
        return;
    }
    // Here the target exists, and the switch must overwrite it in one step. Refusing keeps the old
    // target in place.
    if (!m_session->hasExtension("posix-rename@openssh.com", "1")) {
        throw Exception(QStringLiteral("%1 cannot replace %2 in one step (its SFTP server lacks "
                                       "posix-rename@openssh.com): not switching it in two, which a visitor "
                                       "could fall between")
                            .arg(m_session->serverName(), to));
    }
    // quoted gives nullopt for a path it cannot put on a batch line; such a path is refused rather
    // than sent unquoted.
    const std::optional<QString> source = SftpBatch::quoted(from);
    const std::optional<QString> target = SftpBatch::quoted(to);
    if (!source || !target) {
        throw Exception(
            QStringLiteral("Cannot switch %1: its path holds a quote, a backslash or a line break").arg(to));
    }
    // The empty cancel check means the abort flag does not stop the switch once it has begun.
    SftpBatch::run(*m_session, {QStringLiteral("rename ") + *source + QLatin1Char(' ') + *target}, {});
}

void SftpReleaseFiles::writePart(const QString& hash, const BundleBuilder::PartSource& source,
                                 const QString& target, const std::function<void(qint64)>& written) {
    sftp_file file = nullptr;
    {
        const SshSession::Guard guard(*m_session);
        file = sftp_open(m_session->sftp(), bytesOf(target).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    }
    if (!file) {
        m_session->throwSftpError(QStringLiteral("Cannot write"), target);
    }
    const qsizetype most = m_session->hasExtension("limits@openssh.com", "1") ? largeWritePiece : writePiece;
    try {
        BundleBuilder::streamPart(hash, source, [&](const char* data, qsizetype size) {
            for (qsizetype at = 0; at < size; at += most) {
                // Checked before every piece, so a cancel takes effect within one piece.
                if (aborted()) {
                    throwCancelled();
                }
                const qsizetype piece = std::min(most, size - at);
                // The guard is taken per piece, so it is released between pieces.
                const SshSession::Guard guard(*m_session);
                // Any short write throws; unlike write, the rest is not sent again.
                if (sftp_write(file, data + at, size_t(piece)) != piece) {
                    m_session->throwSftpError(QStringLiteral("Cannot write"), target);
                }
                if (written) {
                    written(piece);
                }
            }
        });
    } catch (...) {
        const SshSession::Guard guard(*m_session);
        sftp_close(file);
        throw;
    }
    const SshSession::Guard guard(*m_session);
    if (sftp_close(file) != SSH_OK) {
        m_session->throwSftpError(QStringLiteral("Cannot write"), target);
    }
}

QList<ReleaseFiles::CarryOver> SftpReleaseFiles::carryOver(const QList<CarryOver>& files) {
    // Without the extension or the batch program, nothing is linked and every file is returned to
    // be sent again.
    if (!m_session->hasExtension("hardlink@openssh.com", "1") || !SftpBatch::available()) {
        return files;
    }
    QList<CarryOver> left;
    QList<CarryOver> linked;
    QStringList lines;
    for (const CarryOver& each : files) {
        const std::optional<QString> from = SftpBatch::quoted(each.from);
        const std::optional<QString> to = SftpBatch::quoted(each.to);
        if (from && to) {
            lines.append(QStringLiteral("ln ") + *from + QLatin1Char(' ') + *to);
            linked.append(each);
        } else {
            // A path that cannot be quoted is not linked and goes straight back to be sent.
            left.append(each);
        }
    }
    if (lines.isEmpty()) {
        return left;
    }
    try {
        // The batch is stopped by the same abort flag as writePart.
        SftpBatch::run(*m_session, lines, [this]() { return aborted(); });
    } catch (const TimeoutException&) {
        throw;
    } catch (const VornError& error) {
        // A failure after an abort is passed on as the cancel, without the per-file checks.
        if (aborted()) {
            throw;
        }
        // The links made stay; the others are sent again.
        qCWarning(lcLaunch).noquote() << "Carrying files over on" << m_session->serverName()
                                      << "failed, sending them again:" << error.displayText();
        for (const CarryOver& each : std::as_const(linked)) {
            // A target that now exists counts as carried over; only the absent ones go back to be
            // sent.
            if (kind(each.to) == Kind::none) {
                left.append(each);
            }
        }
    }
    return left;
}
