#pragma once

#include <QString>
#include <QUrl>

// Where a launch target publishes, read from its site's "service" text. Three kinds are written as URLs:
//
//   sftp://[user@]host[:port]/absolute/path[?keep=N]   a server over SSH, through SFTP only
//   s3://bucket[/prefix][?endpoint=URL&region=R&path-style=1]   an S3-compatible bucket
//   file:///absolute/path[?keep=N]                      a folder (a mounted web root, a share)
//
// Any other text names a hosting service of the web publication protocol, as it always has.
struct PublishTarget {
    enum class Kind { protocol, server, bucket, folder };
    static constexpr int defaultKeep = 5;
    static constexpr int maxKeep = 100;

    Kind kind = Kind::protocol;
    // What is wrong with a text that names one of the URL kinds but cannot be used; empty when it can.
    QString error;

    // server and folder: where the releases live, absolute; the releases kept.
    QString path;
    int keep = defaultKeep;
    // server: the account (empty: the local user name, as ssh takes it), the host and the port.
    QString user;
    QString host;
    int port = 22;
    // bucket: its name, the key prefix ("" or ending in "/"), the endpoint (scheme, host and port only) and
    // the region it signs for; path-style addressing puts the bucket in the path instead of the host name.
    QString bucket;
    QString prefix;
    QUrl endpoint;
    QString region;
    bool pathStyle = false;

    [[nodiscard]] static PublishTarget parse(const QString& service);

    // Whether publishing needs the API key stored for the service: only the protocol's targets do.
    [[nodiscard]] bool needsApiKey() const { return kind == Kind::protocol; }
    // bucket: the URL of the object with key `prefix + relative` (the bucket itself for an empty key).
    [[nodiscard]] QUrl objectUrl(const QString& relative) const;
};
