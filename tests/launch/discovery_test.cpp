// Protocol discovery for launches, and the looser, cached metadata fetch of the settings form.

#include "base/app_config.h"
#include "launch_test_support.h"
#include "services/web_publication_service.h"

namespace {

// The well-known path that discovery fetches. The timeout and redirect cases attach their
// behaviour to it, and the metadata test counts requests made to it.
const QString discoveryPath = QStringLiteral("/.well-known/web-publication-protocol");
// discoverProtocol puts this text before the display text of every failure. Each case appends the
// inner message, so whole messages are compared rather than fragments.
const QString wrapped = QStringLiteral("Exception: Protocol discovery failed: ");

} // namespace

TEST_F(LaunchTest, DiscoveryRefusesServicesThatDoNotQualify) {
    struct Case {
        QByteArray document;
        int status;
        QString message; // the whole display text, or its beginning when `prefixOnly`
        bool prefixOnly = false;
    };
    // The cases cover an HTTP error, a document naming only an unknown protocol, a URL that is
    // absent, empty or null, protocols that are not a list or are an empty list, JSON that is not
    // an object or not JSON at all, 100000 levels of nesting (refused at 256), a number too large
    // for a double, and a URL of the wrong type.
    const QList<Case> cases = {
        {"", 404, wrapped + QStringLiteral("Exception: Failed to discover protocol: HTTP 404")},
        {R"({"protocols": ["tarv/1"], "url": "https://base.example"})", 200,
         wrapped + QStringLiteral("Exception: Unknown protocols: tarv/1. Expected tarv/0")},
        {R"({"protocols": ["tarv/0"]})", 200,
         wrapped + QStringLiteral("Exception: URL field missing or empty in discovery response")},
        {R"({"protocols": ["tarv/0"], "url": ""})", 200,
         wrapped + QStringLiteral("Exception: URL field missing or empty in discovery response")},
        {R"({"protocols": ["tarv/0"], "url": null})", 200,
         wrapped + QStringLiteral("Exception: URL field missing or empty in discovery response")},
        {R"({"protocols": "tarv/0", "url": "https://base.example"})", 200,
         wrapped + QStringLiteral("Exception: Protocols field missing or empty in discovery response")},
        {R"({"protocols": [], "url": "https://base.example"})", 200,
         wrapped + QStringLiteral("Exception: Protocols field missing or empty in discovery response")},
        {R"([1, 2])", 200,
         wrapped + QStringLiteral(
                       "Exception: Failed to parse protocol discovery response: Expected a JSON object but "
                       "found array")},
        {R"(not json)", 200,
         wrapped +
             QStringLiteral("Exception: Failed to parse protocol discovery response: Invalid JSON format: "
                            "parse error at line 1, column 2: "),
         true},
        {"{\"protocols\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + ", \"url\": \"u\"}", 200,
         wrapped +
             QStringLiteral("Exception: Failed to parse protocol discovery response: Invalid JSON format: "
                            "nested deeper than 256 levels")},
        {R"({"protocols": ["tarv/0"], "url": "https://base.example", "size": 1e400})", 200,
         wrapped +
             QStringLiteral("Exception: Failed to parse protocol discovery response: Invalid JSON format: "
                            "number overflow parsing '1e400'")},
        {R"({"protocols": ["tarv/0"], "url": 5})", 200, wrapped + QStringLiteral("type 'number'"), true},
    };
    for (const Case& c : cases) {
        // Only the first 80 bytes go into the trace, because one document is 200000 brackets long.
        SCOPED_TRACE(c.document.left(80).toStdString());
        // The fake answers discovery with this body and status. The 404 case has an empty body.
        server->setDiscoveryDocument(c.document, c.status);
        const QString error = awaitFailure(service->discoverProtocol(server->service()));
        // For the "not json" case the parser detail after "column 2: " is not compared.
        if (c.prefixOnly) {
            EXPECT_TRUE(error.startsWith(c.message)) << error.toStdString();
        } else {
            EXPECT_EQ(error, c.message);
        }
    }
}

// A non-string entry is kept as its text ("7"), and order is kept. The unknown "tarv/1" does not
// fail discovery here because "tarv/0" is also listed.
TEST_F(LaunchTest, DiscoveryYieldsEveryProtocolInDocumentOrderOverHttps) {
    server->setDiscoveryDocument(
        R"({"protocols": ["tarv/1", "tarv/0", 7], "url": "https://base.example/x"})");
    // A bare address: fetched with https from its well-known path.
    const DiscoveryResult result = runTask(service->discoverProtocol(server->service()));
    EXPECT_EQ(result.baseUrl, QStringLiteral("https://base.example/x"));
    EXPECT_EQ(result.protocols,
              (QStringList{QStringLiteral("tarv/1"), QStringLiteral("tarv/0"), QStringLiteral("7")}));
    // Exactly one request is made, so discovery makes no second attempt and follows no fallback
    // path.
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_EQ(server->requests().first().path, discoveryPath);
    EXPECT_EQ(server->requests().first().method, QByteArrayLiteral("GET"));
}

TEST_F(LaunchTest, DiscoveryKeepsAGivenSchemeAndPort) {
    FakeHostingService plain(FakeHostingService::Tls::none);
    EXPECT_EQ(LaunchService::normalizeServiceUrl(plain.origin()), plain.origin());
    EXPECT_EQ(LaunchService::normalizeServiceUrl(QStringLiteral("publish.example")),
              QStringLiteral("https://publish.example"));
    const DiscoveryResult result = runTask(service->discoverProtocol(plain.origin()));
    EXPECT_EQ(result.baseUrl, plain.origin());
    // Without a scheme the same plain-HTTP service is spoken to with TLS, which it does not understand.
    EXPECT_TRUE(awaitFailure(service->discoverProtocol(plain.service())).startsWith(wrapped));
}

TEST_F(LaunchTest, DiscoveryNeverIgnoresCertificateErrors) {
    // The certificate is not trusted, so the TLS handshake fails before any request line reaches
    // the fake.
    FakeHostingService untrusted(FakeHostingService::Tls::untrusted);
    const QString error = awaitFailure(service->discoverProtocol(untrusted.service()));
    EXPECT_TRUE(error.startsWith(wrapped + QStringLiteral("Exception: "))) << error.toStdString();
    // An empty request list shows that the client stopped at the handshake instead of going on
    // past the certificate error.
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

TEST_F(LaunchTest, DiscoveryTimesOut) {
    // The limit is cut to 300 ms. The message reports it in seconds, as 0.3.
    service->setLimits({.discovery = std::chrono::milliseconds(300)});
    // With neverAnswer the request is held open, so only the timeout can end it.
    server->setBehaviour(discoveryPath, {.neverAnswer = true});
    EXPECT_EQ(awaitFailure(service->discoverProtocol(server->service())),
              wrapped + QStringLiteral("TimeoutException: Discovery request timed out after 0.3 seconds"));
}

// fromJson is the loose reading used by the settings form. Non-string protocol entries become
// text, a null page becomes an empty string, a protocols value that is not a list gives an empty
// list, and an absent URL gives no value. A URL or page of the wrong type still throws TypeError.
TEST(WebPublicationProtocol, FromJsonReadsLoosely) {
    const auto protocol = WebPublicationProtocol::fromJson(JsonUtils::decodeJson(
        QStringLiteral(R"({"protocols": ["tarv/0", 2], "url": "https://u", "apiKeyManagementUrl": null})")));
    EXPECT_EQ(protocol.protocols, (QStringList{QStringLiteral("tarv/0"), QStringLiteral("2")}));
    EXPECT_EQ(protocol.url, QStringLiteral("https://u"));
    EXPECT_EQ(protocol.apiKeyManagementUrl, QString());

    const auto empty =
        WebPublicationProtocol::fromJson(JsonUtils::decodeJson(QStringLiteral(R"({"protocols": "x"})")));
    EXPECT_TRUE(empty.protocols.isEmpty());
    // url is optional: when the key is absent it has no value rather than an empty string.
    EXPECT_FALSE(empty.url.has_value());

    for (const char* document : {R"({"url": 3})", R"({"apiKeyManagementUrl": true})"}) {
        EXPECT_THROW(
            (void)WebPublicationProtocol::fromJson(JsonUtils::decodeJson(QString::fromUtf8(document))),
            TypeError)
            << document;
    }
}

TEST_F(LaunchTest, MetadataIsFetchedOnceAndFailuresAreNotCached) {
    // A failure yields none and is not remembered...
    server->setDiscoveryDocument({}, 500);
    // A 500 answer yields an empty optional rather than a failed task.
    EXPECT_FALSE(runTask(WebPublicationService::getProtocolMetadata(server->service())).has_value());
    // ...so the next call asks again, and its success is kept: a third call sends nothing.
    server->setDiscoveryDocument(server->defaultDiscoveryDocument());
    const auto metadata = runTask(WebPublicationService::getProtocolMetadata(server->service()));
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->apiKeyManagementUrl, server->origin() + QStringLiteral("/account/keys"));
    // The service is made to fail again. The next call still returns the page, which it can only
    // get from the metadata kept by the successful call.
    server->setDiscoveryDocument({}, 500);
    EXPECT_EQ(runTask(WebPublicationService::getApiKeyManagementUrl(server->service())),
              server->origin() + QStringLiteral("/account/keys"));
    // Two requests were made, the failed one and the successful one. The third call sent nothing.
    EXPECT_EQ(server->requestCount(discoveryPath), 2);
}

TEST_F(LaunchTest, ApiKeyPageOfAServiceWithoutOneFails) {
    // %1 is filled with the address the caller passed, service(), not the origin.
    const QString expected = QStringLiteral("Exception: Service %1 does not support Master Vorn's protocol");
    // The document lacks the page.
    server->setDiscoveryDocument(
        QStringLiteral(R"({"protocols": ["tarv/0"], "url": "%1"})").arg(server->origin()).toUtf8());
    // The document has no apiKeyManagementUrl, so asking for the page fails even though discovery
    // itself is valid.
    EXPECT_EQ(awaitFailure(WebPublicationService::getApiKeyManagementUrl(server->service())),
              expected.arg(server->service()));

    // A service that does not answer within the limit (5 seconds, shortened here).
    FakeHostingService silent;
    silent.setBehaviour(discoveryPath, {.neverAnswer = true});
    // The timeout is set through a static setter, so it is saved here and restored at the end.
    // That keeps the 5-second limit for later tests.
    const auto limit = WebPublicationService::metadataTimeout();
    EXPECT_EQ(limit, std::chrono::seconds(5));
    WebPublicationService::setMetadataTimeout(std::chrono::milliseconds(300));
    // A timeout gives the same message as a service whose document lacks the page.
    EXPECT_EQ(awaitFailure(WebPublicationService::getApiKeyManagementUrl(silent.service())),
              expected.arg(silent.service()));
    WebPublicationService::setMetadataTimeout(limit);
}

// An HTTPS service could steer the key to plain HTTP in two ways: by naming a plain base URL, or
// by redirecting discovery to a plain address. Both are refused during discovery.
TEST_F(LaunchTest, AnHttpsServiceCannotMoveTheKeyToPlainHttp) {
    FakeHostingService plain(FakeHostingService::Tls::none);
    // The plain service knows the key and would accept it. So the only proof the key never
    // travelled is that the service received no requests.
    plain.addApiKey(apiKey);
    const QByteArray plainDocument =
        R"({"protocols": ["tarv/0"], "url": ")" + plain.origin().toUtf8() + R"("})";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
    };
    const QList<Case> cases = {
        {"a document naming a plain base URL", [&]() { server->setDiscoveryDocument(plainDocument); },
         wrapped +
             QStringLiteral("Exception: The service at %1 names a plain HTTP base URL (%2); refused, so "
                            "that the API key is never sent unencrypted")
                 .arg(server->origin(), plain.origin())},
        {"a redirect to a plain address",
         [&]() {
             // location makes the fake answer discovery with a redirect to the same path on the
             // plain service.
             server->setBehaviour(discoveryPath, {.location = (plain.origin() + discoveryPath).toUtf8()});
         },
         wrapped + QStringLiteral("Exception: Refused a redirect that leaves the service's address or its "
                                  "encryption")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's redirect and document are undone before this case arranges its own.
        server->clearBehaviours();
        server->setDiscoveryDocument(server->defaultDiscoveryDocument());
        c.arrange();
        EXPECT_EQ(awaitFailure(service->discoverProtocol(server->service())), c.message);

        // A whole launch stops at discovery: the plain service never sees a request, so never the key.
        home.writeFile(QStringLiteral("site/index.html"), "<p>hi</p>");
        LaunchRecord record;
        // The launch fails at the "Discovering protocol" step, with the same message that
        // discovery alone gave.
        const LaunchResult result = launch(makeProject(QStringLiteral("site")), record);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(record.last().title, QStringLiteral("Discovering protocol"));
        EXPECT_EQ(record.last().message, c.message);
        EXPECT_TRUE(plain.requests().isEmpty());
    }

    // Plain HTTP is for services the user named with http:// themselves.
    plain.setDiscoveryDocument(plainDocument);
    EXPECT_EQ(runTask(service->discoverProtocol(plain.origin())).baseUrl, plain.origin());
}
