#include "net/network_utils.h"

#include "net/proxy_environment.h"
#include "utils/async_utils.h"
#include "utils/data_size.h"

#include <QNetworkProxyFactory>
#include <QTimer>

namespace NetworkUtils {

WaitLimits::WaitLimits(AsyncUtils::Completer<WaitOutcome> outcome, const ReadOptions& options)
    : m_outcome(outcome)
    , m_limit(options.idleLimit)
    , m_answerLimit(options.answerLimit)
    , m_minAnswerRate(std::max<qint64>(options.minAnswerRate, 1))
    , m_watching(static_cast<bool>(options.isCancelled)) {
    m_idle.setSingleShot(true);
    m_answer.setSingleShot(true);
    m_watcher.setInterval(cancellationCheckInterval);
    connect(&m_idle, &QTimer::timeout, this, [this]() {
        if (!m_outcome.isCompleted()) {
            m_fired = m_limit;
            m_outcome.complete(WaitOutcome::timedOut);
        }
    });
    connect(&m_answer, &QTimer::timeout, this, [this]() { checkAnswer(); });
    if (m_watching) {
        connect(&m_watcher, &QTimer::timeout, this, [this, isCancelled = options.isCancelled]() {
            if (isCancelled()) {
                m_outcome.complete(WaitOutcome::cancelled);
            }
        });
    }
}

void WaitLimits::start() {
    m_idle.start(m_limit);
    if (m_watching) {
        m_watcher.start();
    }
}

void WaitLimits::progressed() {
    m_idle.start(m_limit);
}

void WaitLimits::requestSent() {
    if (m_answerLimit.count() <= 0 || m_sinceSent.isValid()) {
        return;
    }
    m_sinceSent.start();
    m_answer.start(m_answerLimit);
}

void WaitLimits::received(qint64 bytes) {
    m_received += bytes;
}

// The bound grows with what arrived, so a large answer on a slow link that keeps the minimum rate completes.
void WaitLimits::checkAnswer() {
    const qint64 allowed = m_answerLimit.count() + m_received * 1000 / m_minAnswerRate;
    const qint64 elapsed = m_sinceSent.elapsed();
    if (elapsed < allowed) {
        m_answer.start(std::chrono::milliseconds(allowed - elapsed));
    } else if (!m_outcome.isCompleted()) {
        m_fired = m_answerLimit;
        m_outcome.complete(WaitOutcome::timedOut);
    }
}

void WaitLimits::stop() {
    m_idle.stop();
    m_watcher.stop();
    m_answer.stop();
}

namespace {

// The desktop's proxies for `url`, as Qt's system query gives them. The library behind it reads the
// environment too, uppercase HTTP_PROXY included, which a CGI-style environment lets a request set ("Proxy:"
// becomes HTTP_PROXY): the variable is hidden from it for the query. Only the event loop's thread changes
// the environment, and only for the query's length.
QList<QNetworkProxy> desktopProxies(const QUrl& url) {
    static constexpr const char* cgiSettable = "HTTP_PROXY";
    const bool hidden = qEnvironmentVariableIsSet(cgiSettable);
    const QByteArray value = hidden ? qgetenv(cgiSettable) : QByteArray();
    if (hidden) {
        qunsetenv(cgiSettable);
    }
    QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (hidden) {
        qputenv(cgiSettable, value);
    }
    return proxies;
}

} // namespace

QNetworkProxy proxyFor(const QUrl& url) {
    // With the system's configuration on, the environment's variables come first (a shell's or a CI job's
    // choice for this process), then the desktop's settings.
    if (QNetworkProxyFactory::usesSystemConfiguration()) {
        if (const auto fromEnvironment =
                ProxyEnvironment::proxyFor(url, ProxyEnvironment::Variables::read())) {
            return *fromEnvironment;
        }
    }
    const QList<QNetworkProxy> proxies = desktopProxies(url);
    for (QNetworkProxy proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            // A socket reaches the origin through a tunnel; a caching proxy would see the request itself.
            proxy.setType(QNetworkProxy::HttpProxy);
            return proxy;
        case QNetworkProxy::Socks5Proxy:
        case QNetworkProxy::NoProxy:
            return proxy;
        case QNetworkProxy::DefaultProxy:
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

void useSystemProxies() {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QString secondsText(std::chrono::milliseconds duration) {
    const auto millis = duration.count();
    if (millis % 1000 == 0) {
        return QString::number(millis / 1000);
    }
    return QString::number(static_cast<double>(millis) / 1000.0, 'g', 6);
}

QString answerTooLargeMessage(qint64 limit) {
    return QStringLiteral("Answer too large: more than ") + DataSize::limitText(limit);
}

} // namespace NetworkUtils
