/*
 * Sends HTTP requests to the development server and waits for each answer synchronously. Every
 * request goes through exchange, which runs a local event loop until the reply finishes or a
 * 20-second timer fires. On a timeout the status stays 0 and the body empty. postPublic and
 * postNetwork differ only in their base URL: both seal the JSON request with the device's private
 * key for the server's key, then hand it to postRaw with that device as the opener. postRaw parses
 * the body as JSON and opens it only for a 200 answer that has an opener; any exception from
 * parsing or opening is caught and kept in openError.
 */
#include "tests/devnet/devnet_test_client.h"

#include "core/crypto/sealed_object.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// Stays at status 0 with an empty body when the reply did not finish before the timer.
struct RawReply {
    int status = 0;
    QByteArray body;
};

// Waits on a local loop, so an in-process server keeps answering meanwhile.
RawReply exchange(const QString& url, const QByteArray* body)
{
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A null body selects GET and any non-null body selects POST, even an empty one; get passes
    // nullptr, and postRaw always passes an address.
    QNetworkReply* reply = body ? nam.post(request, *body) : nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Whichever comes first ends the loop, the finished signal or the 20000 ms timer; after a
    // timeout the reply is unfinished, and the check below leaves the result empty.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    RawReply out;
    if (reply->isFinished()) {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
    }
    // The reply is deleted later, once control reaches an event loop, not at this point.
    reply->deleteLater();
    return out;
}

} // namespace

QString TestDevice::publicPem() const { return Utils::rsaPublicKeyToPem(rsa.publicKey); }

TestApiClient::TestApiClient(QString publicBase, QString networkBase, RsaPublicKey serverPublicKey)
    : m_publicBase(std::move(publicBase)), m_networkBase(std::move(networkBase)),
      m_serverKey(std::move(serverPublicKey))
{
}

// Dumps the request, signs it with signer, seals it for recipient, and returns the sealed object's
// JSON as UTF-8 bytes; tests pass other keys here to build requests the server must refuse.
QByteArray TestApiClient::seal(const OJson& request, const RsaPrivateKey& signer, const RsaPublicKey& recipient)
{
    auto sealed = Utils::sealTandrelObject(JsonUtil::dump(request), signer, recipient);
    return QByteArray::fromStdString(JsonUtil::dumpUtf8(sealed.toJson()));
}

TestAnswer TestApiClient::postPublic(const QString& path, const OJson& request, const TestDevice& device) const
{
    // The device's private key signs the request, and the same device is passed on so postRaw can
    // open the sealed answer.
    return postRaw(m_publicBase + path, seal(request, device.rsa.privateKey, m_serverKey), &device);
}

TestAnswer TestApiClient::postNetwork(const QString& path, const OJson& request, const TestDevice& device) const
{
    return postRaw(m_networkBase + path, seal(request, device.rsa.privateKey, m_serverKey), &device);
}

TestAnswer TestApiClient::postRaw(const QString& url, const QByteArray& body, const TestDevice* opener) const
{
    RawReply raw = exchange(url, &body);
    // Content starts as null JSON and openError as empty; each is filled below only on its own
    // path.
    TestAnswer a{raw.status, raw.body, OJson(), QString()};
    try {
        OJson json = JsonUtil::parseUtf8(raw.body);
        // Non-200 answers and calls without an opener keep the parsed body as content, unopened;
        // this is how refusals expose their plain error JSON.
        if (raw.status != 200 || !opener) {
            a.content = json;
            return a;
        }
        // Opens with the device's private key and checks the signature against the server key held
        // since construction.
        a.content = Utils::openTandrelObject(EncryptedObject::fromJson(json), opener->rsa.privateKey, m_serverKey);
    } catch (const std::exception& e) {
        a.openError = QString::fromUtf8(e.what());
    }
    return a;
}

// Returns only the status: 0 after a timeout, otherwise the HTTP code.
int TestApiClient::get(const QString& url) const { return exchange(url, nullptr).status; }
