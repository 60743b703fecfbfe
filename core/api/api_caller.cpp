#include "core/api/api_caller.h"

#include "core/api/api_detail.h"
#include "core/common/build_settings.h"
#include "core/crypto/device_keys.h"
#include "core/crypto/sealed_object.h"
#include "core/crypto/server_key.h"
#include "core/log/file_logger.h"
#include "core/state/app_state.h"
#include "core/records/sealed_object_json.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtDebug>

#include <memory>
#include <vector>

namespace ApiDetail {

std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    if (value && !value->isEmpty())
        return value;
    return std::nullopt;
}

std::optional<QString> myUserGroupID()
{
    const auto& own = AppState::myLocalUserGroupModel;
    return own ? nonEmpty(own->groupID) : std::nullopt;
}

QString renderText(const OJson& answer, const char* key)
{
    auto it = answer.find(key);
    if (it == answer.end())
        return QStringLiteral("null");
    if (it->is_string())
        return JsonUtil::qstr(it->get<std::string>());
    return JsonUtil::qstr(it->dump());
}

bool isSuccess(const OJson& answer) { return renderText(answer, "msg").toLower() == QLatin1String("success"); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace ApiDetail

namespace {

// The application's error report: the console, never the log file.
void reportError(const QString& error) { qWarning().noquote() << error; }

struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};

QNetworkAccessManager& sharedGetClient()
{
    static QNetworkAccessManager* client = new QNetworkAccessManager();
    return *client;
}

// Clients for POSTs: one per call in flight, so that concurrent calls never wait for each
// other's connections, and kept once the call is done. A client made per call started an HTTP
// thread of its own and joined it when deleted, which held the event loop for tens of
// milliseconds each on a busy machine (eight downloads report their progress by POSTs, and
// events to other devices go out meanwhile: more than eight at once were seen).
constexpr size_t kMostIdlePostClients = 16;

std::vector<QNetworkAccessManager*>& idlePostClients()
{
    // Kept for the process's life, as the GET client is: a list destroyed at exit would leave
    // the clients it holds unreachable, and the leak checker reports them.
    static auto* idle = new std::vector<QNetworkAccessManager*>();
    return *idle;
}

struct ReturnPostClient {
    void operator()(QNetworkAccessManager* client) const
    {
        if (idlePostClients().size() < kMostIdlePostClients)
            idlePostClients().push_back(client);
        else
            client->deleteLater();
    }
};

std::unique_ptr<QNetworkAccessManager, ReturnPostClient> takePostClient()
{
    auto& idle = idlePostClients();
    if (idle.empty())
        return std::unique_ptr<QNetworkAccessManager, ReturnPostClient>(new QNetworkAccessManager());
    QNetworkAccessManager* client = idle.back();
    idle.pop_back();
    return std::unique_ptr<QNetworkAccessManager, ReturnPostClient>(client);
}

// The status and body of a finished reply. Raises when no HTTP answer arrived whole
// (refused, reset, timed out, TLS failure); a status other than 200 is an answer too.
ApiResponse takeResponse(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Codes below 200 are transport failures; above are the HTTP layer's view of a status.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        throw TandrelError(reply->errorString());
    // Read in one piece of the size buffered: readAll grows its result step by step and
    // reallocates a large answer as it goes.
    QByteArray body = reply->read(reply->bytesAvailable());
    if (reply->bytesAvailable() > 0)
        body += reply->readAll();
    return {status.toInt(), std::move(body)};
}

// A 403 is reported; any non-200 body must be JSON, else the exchange counts as failed.
void checkNon200(const ApiResponse& response)
{
    if (response.statusCode == 200)
        return;
    if (response.statusCode == 403)
        reportError(QStringLiteral("SignInAgainException"));
    (void)JsonUtil::parseUtf8(response.body);
}

QNetworkRequest makeRequest(const QUrl& uri, const ApiCaller::HeaderMap& headers)
{
    QNetworkRequest request(uri);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setTransferTimeout(ApiCaller::transferTimeoutMs);
    return request;
}

} // namespace

ApiCaller& ApiCaller::shared()
{
    static ApiCaller instance;
    return instance;
}

QString ApiCaller::publicApiBaseUrl()
{
    if constexpr (BuildSettings::developmentBuild) {
        const QString overridden = qEnvironmentVariable("TANDREL_PUBLIC_API_URL");
        if (!overridden.isEmpty())
            return overridden;
    }
    return QString::fromUtf8(BuildSettings::publicApiBaseUrl);
}

QString ApiCaller::networkApiUrl() const
{
    if constexpr (BuildSettings::developmentBuild) {
        const QString overridden = qEnvironmentVariable("TANDREL_NETWORK_API_URL");
        if (!overridden.isEmpty())
            return overridden;
    }
    return "http://[" + AppState::serverAddress.value_or(QString()) + "]/api/";
}

QString ApiCaller::publicUrl(const QString& path) const { return publicApiBaseUrl() + path; }
QString ApiCaller::networkUrl(const QString& path) const { return networkApiUrl() + path; }

QCoro::Task<ApiCaller::HeaderMap> ApiCaller::_buildAuthHeader() { co_return HeaderMap(); }

void ApiCaller::_addJsonHeader(HeaderMap& headers) { headers.insert("Content-Type", "application/json"); }

QCoro::Task<std::optional<ApiResponse>> ApiCaller::postRequest(QUrl uri, EncryptedObject body)
{
    try {
        HeaderMap headers = co_await _buildAuthHeader();
        _addJsonHeader(headers);
        headers.insert("Content-Type", headers.value("Content-Type") + "; charset=utf-8");
        QNetworkRequest request = makeRequest(uri, headers);
        // A POST is never repeated at another address.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const auto client = takePostClient();
        // Gone before its client is given back, even when the call is dropped while it runs.
        const std::unique_ptr<QNetworkReply, DeleteLater> reply(client->post(request, encryptedObjectJsonUtf8(body)));
        co_await reply.get();
        ApiResponse response = takeResponse(reply.get());
        checkNon200(response);
        co_return response;
    } catch (const std::exception& e) {
        Utils::log("Error postRequest: " + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<ApiResponse> ApiCaller::getRequest(QUrl uri)
{
    HeaderMap headers = co_await _buildAuthHeader();
    _addJsonHeader(headers);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sharedGetClient().get(makeRequest(uri, headers)));
    co_await reply.get();
    ApiResponse response = takeResponse(reply.get());
    checkNon200(response);
    co_return response;
}

QCoro::Task<bool> ApiCaller::isNetworkServerReachable()
{
    try {
        const ApiResponse response = co_await getRequest(QUrl(networkApiUrl()));
        co_return response.statusCode == 200;
    } catch (const std::exception& e) {
        Utils::log(e);
    }
    co_return false;
}

QCoro::Task<std::optional<ApiResponse>> ApiCaller::send(QString url, OJson request)
{
    const EncryptedObject body = co_await Utils::encryptUsingTheServerKeyObject(JsonUtil::dump(request));
    co_return co_await postRequest(QUrl(url), body);
}

QCoro::Task<OJson> ApiCaller::openAnswer(ApiResponse response)
{
    const EncryptedObject sealed = encryptedObjectFromJsonUtf8(response.body);
    co_return co_await Utils::decryptOurObjectUsingOurPvtKey(sealed);
}

namespace ApiDetail {

QCoro::Task<AnswerKeys> answerKeys()
{
    // The keys decryptOurObjectUsingOurPvtKey opens with.
    const RsaKeyPair pair =
        AppState::deviceRsaKeyPair ? RsaKeyPair(*AppState::deviceRsaKeyPair) : co_await Utils::getDeviceRSAKeyPair();
    co_return AnswerKeys{pair.privateKey, Utils::apiServerRsaPublicKey()};
}

Utils::OpenedContent openSealedBodyContent(QByteArray body, const AnswerKeys& keys)
{
    // A large answer (a network's group list runs to tens of megabytes) is held once at a
    // time: the body until its members are read (no document is built), the payload's base64
    // until it is decrypted, the signed texts until they are checked.
    const EncryptedObjectTexts sealed = encryptedObjectTextsFromJsonUtf8(body);
    body = QByteArray();
    return Utils::openTandrelObjectContent(QString::fromStdString(sealed.password),
                                           QByteArrayView(sealed.payload.data(), qsizetype(sealed.payload.size())),
                                           keys.recipient, keys.signer);
}

QThreadPool& largeAnswerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(); // lives as long as the process
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace ApiDetail

OJson ApiCaller::membersMapJson(const QList<UserGroupModel>& members)
{
    OJson map = OJson::object();
    for (const auto& m : members) {
        if (!m.groupID)
            continue;
        OJson entry;
        entry["groupID"] = JsonUtil::text(m.groupID);
        entry["userGroupCreatorDeviceID"] = JsonUtil::text(m.userGroupCreatorDeviceID);
        entry["groupCurvePublicKey"] = JsonUtil::text(m.groupCurvePublicKey);
        entry["groupAesPassword"] = JsonUtil::text(m.groupAesPassword);
        map[JsonUtil::str(*m.groupID)] = entry;
    }
    return map;
}
