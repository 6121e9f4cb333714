#include "publish/publish_target.h"

#include <gtest/gtest.h>

namespace {

using Kind = PublishTarget::Kind;

TEST(PublishTarget, ServiceTextsNameTheirKindAndWhereTheyPublish) {
    struct Case {
        const char* service;
        Kind kind;
        const char* user;
        const char* host;
        int port;
        const char* path;
        int keep;
    };
    const QList<Case> cases = {
        {"example.com", Kind::protocol, "", "", 22, "", 5},
        {"https://host.example:8443", Kind::protocol, "", "", 22, "", 5},
        {"sftp://deploy@web.example/var/www/site", Kind::server, "deploy", "web.example", 22, "/var/www/site",
         5},
        {" SFTP://web.example:2222/srv/site?keep=10 ", Kind::server, "", "web.example", 2222, "/srv/site",
         10},
        {"file:///mnt/www/site?keep=1", Kind::folder, "", "", 22, "/mnt/www/site", 1},
        {"file:///home/me/My%20Site", Kind::folder, "", "", 22, "/home/me/My Site", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        const PublishTarget target = PublishTarget::parse(QString::fromUtf8(c.service));
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_EQ(target.error, QString());
        EXPECT_EQ(target.user, QString::fromUtf8(c.user));
        EXPECT_EQ(target.host, QString::fromUtf8(c.host));
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.path, QString::fromUtf8(c.path));
        EXPECT_EQ(target.keep, c.keep);
        EXPECT_EQ(target.needsApiKey(), c.kind == Kind::protocol);
    }
}

TEST(PublishTarget, BucketsAreAddressedByNameOrByPathAsTheirEndpointAllows) {
    struct Case {
        const char* service;
        const char* objectOfIndex; // the URL of "index.html"
        const char* region;
    };
    const QList<Case> cases = {
        {"s3://my-site", "https://my-site.s3.us-east-1.amazonaws.com/index.html", "us-east-1"},
        {"s3://my-site/blog?region=eu-west-3", "https://my-site.s3.eu-west-3.amazonaws.com/blog/index.html",
         "eu-west-3"},
        {"s3://my-site//docs/v2/?endpoint=https://acc.r2.example&region=auto",
         "https://my-site.acc.r2.example/docs/v2/index.html", "auto"},
        // An address as endpoint, or path-style asked for: the bucket goes in the path.
        {"s3://my-site?endpoint=http://127.0.0.1:9000", "http://127.0.0.1:9000/my-site/index.html",
         "us-east-1"},
        {"s3://my-site?endpoint=https://minio.lan&path-style=1", "https://minio.lan/my-site/index.html",
         "us-east-1"},
        // A dotted name over TLS would not match the store's certificate as a host name.
        {"s3://www.example.com", "https://s3.us-east-1.amazonaws.com/www.example.com/index.html",
         "us-east-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        const PublishTarget target = PublishTarget::parse(QString::fromUtf8(c.service));
        EXPECT_EQ(target.kind, Kind::bucket);
        EXPECT_EQ(target.error, QString());
        EXPECT_EQ(target.objectUrl(QStringLiteral("index.html")).toString(),
                  QString::fromUtf8(c.objectOfIndex));
        EXPECT_EQ(target.region, QString::fromUtf8(c.region));
        EXPECT_FALSE(target.needsApiKey());
    }
    // Keys are encoded on the way out and come back whole.
    const PublishTarget target = PublishTarget::parse(QStringLiteral("s3://my-site"));
    const QUrl odd = target.objectUrl(QStringLiteral("a b/ça?x#y.html"));
    EXPECT_EQ(odd.path(QUrl::FullyDecoded), QStringLiteral("/a b/ça?x#y.html"));
    EXPECT_FALSE(odd.hasQuery());
    EXPECT_FALSE(odd.hasFragment());
}

// A URL kind written wrong says what is wrong instead of being taken for a protocol service's address.
TEST(PublishTarget, UnusableAddressesSayWhy) {
    struct Case {
        const char* service;
        Kind kind;
        const char* error;
    };
    const QList<Case> cases = {
        {"sftp://web.example", Kind::server, "A server target needs the absolute path of its folder"},
        {"sftp://web.example/", Kind::server, "A server target needs the absolute path of its folder"},
        {"sftp:///var/www", Kind::server, "Not a server address"},
        {"sftp://me:hunter2@/var/www", Kind::server, "Not a server address (write"},
        {"sftp://me:hunter2@web.example/var/www", Kind::server, "A password does not belong in the address"},
        {"sftp://web.example/var/www?keep=0", Kind::server,
         "keep must be a number of releases from 1 to 100"},
        {"sftp://web.example/var/www?kepe=3", Kind::server, "Unknown setting \"kepe\""},
        {"file://relative/path", Kind::folder, "Not a folder address"},
        {"file:///", Kind::folder, "Not a folder address"},
        {"s3://My_Bucket", Kind::bucket, "Not a bucket name"},
        {"s3://ab", Kind::bucket, "Not a bucket name"},
        {"s3://AKIA:secret@bucket", Kind::bucket, "A key does not belong in the address"},
        {"s3://bucket?endpoint=ftp://host", Kind::bucket, "The endpoint must be an address"},
        {"s3://bucket?endpoint=https://host/path", Kind::bucket, "The endpoint must be an address"},
        {"s3://bucket?path-style=yes", Kind::bucket, "path-style must be 1 or 0"},
        {"s3://bucket?acl=public-read", Kind::bucket, "Unknown setting \"acl\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        const PublishTarget target = PublishTarget::parse(QString::fromUtf8(c.service));
        EXPECT_EQ(target.kind, c.kind);
        EXPECT_TRUE(target.error.startsWith(QString::fromUtf8(c.error))) << target.error.toStdString();
        // A password or key written into the address is never repeated where it would be shown.
        EXPECT_FALSE(target.error.contains(QLatin1String("hunter2")) ||
                     target.error.contains(QLatin1String("secret")));
    }
}

} // namespace
