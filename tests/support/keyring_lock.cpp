/*
 * Locks the default collection of the session's Secret Service over D-Bus and unlocks it again
 * when the object is destroyed. The constructor resolves the "default" alias to a collection path
 * with ReadAlias, then calls Lock on that path. Any failure is kept in m_problem, which locked()
 * turns into a gtest failure. The destructor acts only once a collection path was found: it opens
 * a plain session, wraps the keyring password in a Secret structure and calls gnome-keyring's
 * internal UnlockWithMasterPassword. Built without D-Bus, the constructor only records why, and
 * the destructor does nothing.
 */
#include "support/keyring_lock.h"

#if defined(VORN_HAVE_DBUS)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#endif

namespace {

#if defined(VORN_HAVE_DBUS)
const QString secrets = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
constexpr auto keyringPassword = "master-vorn-tests"; // scripts/with-keyring

// Each call blocks for its reply for up to 10 seconds; a timeout or a refusal comes back as an
// error message, which callers tell apart by its type or its missing arguments.
QDBusMessage callService(const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(secrets, servicePath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}
#endif

} // namespace

LockedKeyring::LockedKeyring() {
#if defined(VORN_HAVE_DBUS)
    const QDBusMessage alias =
        callService(serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    // A reply without arguments leaves no path to read, so it counts as a failure too.
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty()) {
        m_problem = QStringLiteral("no default collection: ") + alias.errorMessage();
        return;
    }
    // The path is kept before Lock is tried, so the destructor attempts the unlock even when Lock
    // failed.
    m_collection = qdbus_cast<QDBusObjectPath>(alias.arguments().first()).path();
    const QDBusMessage lock =
        callService(serviceInterface, QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(m_collection)})});
    if (lock.type() != QDBusMessage::ReplyMessage) {
        m_problem = QStringLiteral("Lock failed: ") + lock.errorMessage();
    }
#else
    m_problem = QStringLiteral("built without D-Bus");
#endif
}

LockedKeyring::~LockedKeyring() {
#if defined(VORN_HAVE_DBUS)
    if (m_collection.isEmpty()) {
        return;
    }
    // The secret travels in a "plain" session, which lives as long as this connection.
    const QDBusMessage opened =
        callService(serviceInterface, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    // OpenSession answers with an output variant and then the session path, so fewer than two
    // arguments means there is no session to send the secret in.
    if (opened.arguments().size() < 2) {
        ADD_FAILURE() << "Could not open a Secret Service session to unlock the keyring again: "
                      << opened.errorMessage().toStdString();
        return;
    }
    const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
    QDBusArgument secret;
    secret.beginStructure();
    // The Secret structure: the session, empty parameters (the plain algorithm has none), the
    // password bytes and their content type.
    secret << session << QByteArray() << QByteArray(keyringPassword) << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage unlocked =
        callService(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"),
                    {QVariant::fromValue(QDBusObjectPath(m_collection)), QVariant::fromValue(secret)});
    if (unlocked.type() != QDBusMessage::ReplyMessage) {
        ADD_FAILURE() << "Could not unlock the keyring again: " << unlocked.errorMessage().toStdString();
    }
#endif
}

::testing::AssertionResult LockedKeyring::locked() const {
    if (m_problem.isEmpty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Could not lock the test keyring: " << m_problem.toStdString();
}
