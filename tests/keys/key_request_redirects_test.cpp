// The key request and its poll stay on the service's origin: the poll address is built as a URL, and
// redirects elsewhere are refused before the secret or the key can travel.

#include "keys_test_support.h"
#include "support/scripted_http_server.h"

namespace {

// Builds a bodyless redirect answer with the given status. The key request below passes 307, which
// by HTTP's rules keeps the method and body, so following it would resend the request itself.
QByteArray redirectTo(const QString& location, int status = 302) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location.toUtf8() +
           "\r\nContent-Length: 0\r\n\r\n";
}

// A 200 answer carrying the key as plain text; Content-Length is the key's byte count, e.g. 18 for
// "key-from-elsewhere".
QByteArray keyAnswer(const QByteArray& key) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(key.size()) + "\r\n\r\n" + key;
}

} // namespace

// The poll path is appended to the service URL's path, never parsed as an authority, so "@evil…"
// and "//evil…" end up as path text and "poll/1" gains its leading slash. Each character of the
// secret "s&=+ %/" is percent-encoded in the query, e.g. "&" as %26 and the space as %20.
TEST(KeyPollUrl, ThePollPathStaysAPathOnTheServicesOrigin) {
    struct Case {
        const char* name;
        QString serviceUrl;
        QString pollPath;
        QString url;
    };
    const QList<Case> cases = {
        {"a plain path", "https://svc.example", "/api/0/request-key/req-1",
         "https://svc.example/api/0/request-key/req-1?secret=s%26%3D%2B%20%25%2F"},
        {"userinfo and another host", "https://svc.example", "@evil.example:8443/steal",
         "https://svc.example/@evil.example:8443/steal?secret=s%26%3D%2B%20%25%2F"},
        {"a second authority", "https://svc.example:8443", "//evil.example/steal",
         "https://svc.example:8443//evil.example/steal?secret=s%26%3D%2B%20%25%2F"},
        {"a path without its slash", "http://127.0.0.1:8080", "poll/1",
         "http://127.0.0.1:8080/poll/1?secret=s%26%3D%2B%20%25%2F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = KeyRequestService::pollUrl(
            {"https://svc.example/approve", c.pollPath, QStringLiteral("s&=+ %/"), {}, c.serviceUrl});
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.url);
        // Whatever the poll path holds, host, port and the empty userinfo must match the service
        // URL's own.
        EXPECT_EQ(url.host(), QUrl(c.serviceUrl).host());
        EXPECT_EQ(url.port(), QUrl(c.serviceUrl).port());
        EXPECT_TRUE(url.userInfo().isEmpty());
    }
}

TEST_F(KeyRequestTest, PollsStayOnTheServicesOrigin) {
    // Stands ready to hand out a key if reached; every case checks that it never receives a
    // request.
    ScriptedHttpServer elsewhere;
    elsewhere.setScripts({{keyAnswer("key-from-elsewhere")}});
    const QString away = elsewhere.origin() + QStringLiteral("/steal");
    struct Case {
        const char* name;
        QString pollPath;
        QList<ScriptedHttpServer::Script> serviceScripts;
        QString outcome; // the key, or the error's display text
        // Requests the service itself receives: 2 for the same-origin redirect, the original poll
        // plus the followed one to the moved path.
        int servicePolls;
    };
    const QList<Case> cases = {
        {"a redirect to another origin",
         "/api/0/request-key/req-1",
         {{redirectTo(away)}},
         QStringLiteral("Exception: Refused a redirect that leaves the service's address or its encryption"),
         1},
        {"a redirect on the same origin",
         "/api/0/request-key/req-1",
         {{redirectTo(QStringLiteral("/api/0/request-key/req-1/moved"))}, {keyAnswer("key-from-service")}},
         QStringLiteral("key-from-service"),
         2},
        {"a poll path naming another host as userinfo",
         "@127.0.0.1:" + QString::number(elsewhere.port()) + "/steal",
         {{keyAnswer("key-from-service")}},
         QStringLiteral("key-from-service"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer service;
        service.setScripts(c.serviceScripts);
        // Fields as in the pollUrl cases above: approval URL, poll path, secret, an empty value,
        // then the origin the poll must stay on.
        Pending<QString> key(keyRequests->awaitKey({QStringLiteral("http://x/approve"),
                                                    c.pollPath,
                                                    QStringLiteral("s3cr3t"),
                                                    {},
                                                    service.origin()}));
        QString outcome;
        // A thrown error becomes its display text, so success and refusal compare against one
        // expected string.
        try {
            outcome = key.get();
        } catch (const std::exception& error) {
            outcome = errorDisplayText(error);
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(service.requestHeads().size(), c.servicePolls);
        // "s3cr3t" needs no escaping, and the trailing space ends the request target before the
        // HTTP version, so the query holds exactly this secret.
        EXPECT_TRUE(service.requestHeads().value(0).contains("?secret=s3cr3t "));
        EXPECT_TRUE(elsewhere.requestHeads().isEmpty());
    }

    // The key request itself is not followed elsewhere either.
    ScriptedHttpServer service;
    // A 307 to another origin on the key request itself, which must be refused rather than resent.
    service.setScripts({{redirectTo(elsewhere.origin() + QStringLiteral("/api/0/request-key"), 307)}});
    Pending<KeyRequestResponse> request(keyRequests->requestKey(service.origin()));
    try {
        (void)request.get();
        // Reached only if get() returned, that is, if the redirect was not refused.
        ADD_FAILURE() << "a key request redirected elsewhere succeeded";
    } catch (const std::exception& error) {
        EXPECT_EQ(
            errorDisplayText(error),
            QStringLiteral("Exception: Failed to request key: Exception: Refused a redirect that leaves "
                           "the service's address or its encryption"));
    }
    EXPECT_TRUE(elsewhere.requestHeads().isEmpty());
}
