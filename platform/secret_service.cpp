/*
 * Stores and finds secrets in the desktop Secret Service over the session bus, each step an
 * awaited D-Bus call that throws on an error reply. find runs SearchItems, unlocks a locked match,
 * opens a plain session, runs GetSecret and closes the session. store reads the default
 * collection's alias, unlocks it, opens a session, runs CreateItem with replace set and then
 * completes any prompt. Unlocking and creating may answer with a prompt object, which runPrompt
 * runs until the keyring password is entered or the prompt is dismissed.
 */
#include "platform/secret_service.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <qcorodbuspendingcall.h>
#include <qcorosignal.h>

#include <stdexcept>

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceIface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kClose = QStringLiteral("Close");
const QString kCollection = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kCreateitem = QStringLiteral("CreateItem");
const QString kGetsecret = QStringLiteral("GetSecret");
const QString kItem = QStringLiteral("org.freedesktop.Secret.Item");
const QString kOpensession = QStringLiteral("OpenSession");
const QString kPrompt = QStringLiteral("Prompt");
const QString kPromptIface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kReadalias = QStringLiteral("ReadAlias");
const QString kSearchitems = QStringLiteral("SearchItems");
const QString kSession = QStringLiteral("org.freedesktop.Secret.Session");
const QString kUnlock = QStringLiteral("Unlock");
constexpr int kCallTimeoutMs = 5000;
// A prompt waits for a person to type the keyring password.
constexpr std::chrono::seconds kPromptTimeout{120};

struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The field order session, parameters, value, content type is the D-Bus structure (oayays);
// changing it breaks marshalling in both directions.
QDBusArgument& operator<<(QDBusArgument& arg, const Secret& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Secret& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

using SecretMap = QMap<QDBusObjectPath, Secret>;
using StringMap = QMap<QString, QString>;

} // namespace

// Declared so that Secret and SecretMap fit into QVariant, which the argument lists and qdbus_cast
// need.
Q_DECLARE_METATYPE(Secret)
Q_DECLARE_METATYPE(SecretMap)

namespace Platform::SecretService {

namespace {

// Must run before any Secret or map is marshalled; the flag keeps the registration to one time.
void registerTypes()
{
    static bool done = false;
    if (done)
        return;
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<SecretMap>();
    qDBusRegisterMetaType<StringMap>();
    done = true;
}

QCoro::Task<QDBusMessage> call(QString path, QString iface, QString method, QVariantList args)
{
    auto msg = QDBusMessage::createMethodCall(kService, path, iface, method);
    msg.setArguments(args);
    // Waits up to 5 s for a reply. A prompt's wait for the person has its own longer limit.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(msg, kCallTimeoutMs);
    QDBusMessage reply = co_await pending;
    // An error reply becomes an exception naming the method, which unwinds the calling coroutines.
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error(("Secret Service " + method + ": " + reply.errorMessage()).toStdString());
    co_return reply;
}

// Receives the Completed signal of one prompt.
class PromptWaiter : public QObject {
    Q_OBJECT
public:
    // Stays true unless Completed arrives.
    bool dismissed = true;
    QDBusVariant result;
signals:
    void done();
public slots:
    void completed(bool wasDismissed, const QDBusVariant& value)
    {
        dismissed = wasDismissed;
        result = value;
        emit done();
    }
};

// Runs a prompt when the service asks for one; returns the prompt's result.
QCoro::Task<QVariant> runPrompt(QDBusObjectPath prompt)
{
    // A path of "/" means the service needs no prompt and the operation is already done.
    if (prompt.path() == "/")
        co_return QVariant();
    PromptWaiter waiter;
    auto bus = QDBusConnection::sessionBus();
    // Connected before Prompt is called, so a Completed signal sent at once is not missed.
    bus.connect(kService, prompt.path(), "org.freedesktop.Secret.Prompt", "Completed", &waiter,
                SLOT(completed(bool, QDBusVariant)));
    QVariantList promptArgs;
    // The window-id argument is empty, so the prompt has no parent window.
    promptArgs << QString();
    co_await call(prompt.path(), kPromptIface, kPrompt, promptArgs);
    // Empty when 120 s pass without Completed.
    auto fired = co_await qCoro(&waiter, &PromptWaiter::done, kPromptTimeout);
    bus.disconnect(kService, prompt.path(), "org.freedesktop.Secret.Prompt", "Completed", &waiter,
                   SLOT(completed(bool, QDBusVariant)));
    if (!fired || waiter.dismissed)
        throw std::runtime_error("The keyring prompt was dismissed");
    co_return waiter.result.variant();
}

QCoro::Task<QDBusObjectPath> openSession()
{
    QVariantList args;
    // The "plain" algorithm takes an empty input variant and needs no key exchange, so secrets
    // travel with empty parameters.
    args << QString("plain") << QVariant::fromValue(QDBusVariant(QString()));
    auto reply = co_await call(kServicePath, kServiceIface, kOpensession, args);
    // OpenSession answers with (output, session path); value(1) is the path.
    co_return qdbus_cast<QDBusObjectPath>(reply.arguments().value(1));
}

QList<QDBusObjectPath> paths(const QVariant& v)
{
    return qdbus_cast<QList<QDBusObjectPath>>(v);
}

QCoro::Task<> unlock(QList<QDBusObjectPath> objects)
{
    QVariantList args;
    args << QVariant::fromValue(objects);
    auto reply = co_await call(kServicePath, kServiceIface, kUnlock, args);
    // Unlock answers with (unlocked objects, prompt). Only the prompt's success matters here, not
    // its result.
    co_await runPrompt(qdbus_cast<QDBusObjectPath>(reply.arguments().value(1)));
}

} // namespace

bool available()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The service counts as available when it is registered now or when it is activatable, since
    // the bus starts it on the first call.
    if (bus.interface()->isServiceRegistered(kService))
        return true;
    auto activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

QCoro::Task<std::optional<QByteArray>> find(Attributes attributes)
{
    registerTypes();
    QVariantList searchArgs;
    searchArgs << QVariant::fromValue(attributes);
    auto reply = co_await call(kServicePath, kServiceIface, kSearchitems, searchArgs);
    // SearchItems answers with (unlocked items, locked items).
    auto unlocked = paths(reply.arguments().value(0));
    auto locked = paths(reply.arguments().value(1));
    if (unlocked.isEmpty() && locked.isEmpty())
        co_return std::nullopt;
    // Of several matches only the first is read, and an unlocked one is preferred.
    QDBusObjectPath item = unlocked.isEmpty() ? locked.first() : unlocked.first();
    if (unlocked.isEmpty())
        co_await unlock(QList<QDBusObjectPath>() << item);
    QDBusObjectPath session = co_await openSession();
    QVariantList getArgs;
    getArgs << QVariant::fromValue(session);
    auto secretReply = co_await call(item.path(), kItem, kGetsecret, getArgs);
    Secret secret = qdbus_cast<Secret>(secretReply.arguments().value(0));
    co_await call(session.path(), kSession, kClose, QVariantList());
    co_return secret.value;
}

QCoro::Task<> store(QString label, Attributes attributes, QByteArray secretValue)
{
    registerTypes();
    QVariantList aliasArgs;
    aliasArgs << QString("default");
    auto alias = co_await call(kServicePath, kServiceIface, kReadalias, aliasArgs);
    // ReadAlias answers "/" when no collection carries the alias.
    QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(alias.arguments().value(0));
    if (collection.path() == "/")
        throw std::runtime_error("The Secret Service has no default collection");
    // Unlocking an already unlocked collection answers with prompt "/", so runPrompt returns at
    // once.
    co_await unlock(QList<QDBusObjectPath>() << collection);
    QDBusObjectPath session = co_await openSession();
    QVariantMap properties{
        {"org.freedesktop.Secret.Item.Label", label},
        {"org.freedesktop.Secret.Item.Attributes", QVariant::fromValue(attributes)},
    };
    // Parameters are empty, as the plain session expects.
    Secret secret{session, QByteArray(), secretValue, "application/octet-stream"};
    QVariantList createArgs;
    // The final true tells CreateItem to replace an item with the same attributes instead of
    // adding a second.
    createArgs << properties << QVariant::fromValue(secret) << true;
    auto reply = co_await call(collection.path(), kCollection, kCreateitem, createArgs);
    // CreateItem answers with (item, prompt). When a prompt is needed, the item exists only after
    // it completes.
    co_await runPrompt(qdbus_cast<QDBusObjectPath>(reply.arguments().value(1)));
    co_await call(session.path(), kSession, kClose, QVariantList());
}

} // namespace Platform::SecretService

#include "secret_service.moc"
