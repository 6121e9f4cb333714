#pragma once

#include "models/launch_history_entry.h"
#include "protocol/bundle.h"

#include <QtGlobal>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class S3Client;

// Sends files of a launch to a bucket as objects, a few at a time: each file whole with one PUT, or, from
// `multipartThreshold` bytes on, as a multipart upload of `partSize` parts that is aborted when it fails or
// is cancelled (the store would otherwise keep, and bill, the parts). Every byte is read from disk once and
// checked against its BLAKE3 hash from the scan: a file that changed since fails the upload, and a multipart
// upload is then not completed. At most `parallel` bodies are held in memory at once.
namespace S3Upload {

struct Settings {
    int parallel = 4;
    qint64 multipartThreshold = qint64(16) * 1024 * 1024;
    qint64 partSize = qint64(8) * 1024 * 1024; // S3's least is 5 MiB (the last part excepted)
};

using Progress = std::function<void(qint64 done, qint64 total)>;
// An object was written, of `bytes` bytes: counted as it happens, so a launch that fails later still counts
// what it sent.
using Uploaded = std::function<void(qint64 bytes)>;

// Uploads `files` (their content found through `parts`); `progress` follows the bytes of all of them. The
// first failure stops the uploads not yet begun and is thrown once those under way have ended.
QCoro::Task<> run(std::shared_ptr<S3Client> client, FileTable files, BundleBuilder::PartsTable parts,
                  Settings settings, Progress progress, Uploaded uploaded);

} // namespace S3Upload
