#include "core/api/tandrel_notification_listener.h"

#include "core/api/api_caller.h"
#include "core/api/device_lookup.h"
#include "core/common/build_settings.h"
#include "core/log/file_logger.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {
// A reply is resumed from inside its own signal; it goes once that returns.
struct DeleteLater {
    void operator()(QObject* o) const { o->deleteLater(); }
};
} // namespace

TandrelNotificationListener& TandrelNotificationListener::instance()
{
    static TandrelNotificationListener listener;
    return listener;
}

quint16 TandrelNotificationListener::devicePort()
{
    if constexpr (BuildSettings::developmentBuild) {
        bool ok = false;
        const uint port = qEnvironmentVariable("TANDREL_DEVICE_PORT").toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            return quint16(port);
    }
    return kDevicePort;
}

QString TandrelNotificationListener::getBaseUrlForDevice(const Device& device)
{
    return "http://[" + device.ipv6.value_or(QString()) + "]:" + QString::number(devicePort());
}

QNetworkAccessManager& TandrelNotificationListener::client()
{
    static QNetworkAccessManager* shared = new QNetworkAccessManager();
    return *shared;
}

QCoro::Task<bool> TandrelNotificationListener::sendMapEventToDevice(QString toDeviceID, OJson map)
{
    if (!isRunning) {
        Utils::log(QString("sendEventToDevice - Failed to send event to %1 - Not running").arg(toDeviceID));
        co_return false;
    }
    try {
        const QByteArray body = QByteArray::fromStdString(JsonUtil::dumpUtf8(map));
        const auto device = co_await Utils::getUpdatedDeviceById(toDeviceID);
        if (!device || !device->ipv6 || device->ipv6->isEmpty()) {
            Utils::log(QString("sendEventToDevice - Failed to send event to %1 - deviceAddress is null").arg(toDeviceID));
            co_return false;
        }
        QNetworkRequest request(QUrl(getBaseUrlForDevice(*device) + "/event/add"));
        // The type a plain text body goes with; the endpoint reads the body as JSON whatever it says.
        request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain; charset=utf-8");
        request.setTransferTimeout(ApiCaller::transferTimeoutMs);
        std::unique_ptr<QNetworkReply, DeleteLater> reply(client().post(request, body));
        co_await reply.get();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw TandrelError(reply->errorString());
        co_return status.toInt() == 200;
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to send event to device %1 error = %2").arg(toDeviceID, errorText(e)));
    }
    co_return false;
}
