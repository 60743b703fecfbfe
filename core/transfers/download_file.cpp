#include "core/transfers/download_file.h"

#include "core/api/api_caller.h"
#include "core/common/error.h"
#include "core/log/file_logger.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace FileTransferUtils {

namespace {

// Reads the reply as it arrives; the first failure aborts the reply and is kept for the
// coroutine to raise.
class DownloadSink {
public:
    DownloadSink(QNetworkReply* reply, QString path, std::function<void(double)> progress)
        : m_reply(reply)
        , m_file(std::move(path))
        , m_progress(std::move(progress))
    {
    }

    void drain()
    {
        if (m_failure)
            return;
        try {
            if (!m_started) {
                if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                    return; // not the file: the coroutine reports the status
                start();
            }
            while (m_reply->bytesAvailable() > 0) {
                // Into one block reused for the whole download: fresh memory per read costs a
                // page fault per page, and that cost grows with every download running at once.
                const qint64 n = m_reply->read(m_block.data(), m_block.size());
                if (n <= 0)
                    break;
                m_received += n;
                if (m_total > 0) {
                    const double fraction = std::min(1.0, double(m_received) / double(m_total));
                    if (fraction > m_lastReported + 0.01) {
                        m_lastReported = fraction;
                        m_progress(fraction);
                    }
                }
                if (m_file.write(m_block.constData(), n) != n)
                    throw TandrelError(QString("%1: %2").arg(m_file.fileName(), m_file.errorString()));
            }
        } catch (...) {
            m_failure = std::current_exception();
            m_reply->abort();
        }
    }

    void rethrowFailure() const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    // Once the whole answer arrived.
    void finish()
    {
        drain();
        rethrowFailure();
        if (!m_started)
            start(); // an empty file
        if (m_total > 0 && m_received != m_total)
            throw TandrelError(QString("Incomplete download: %1 of %2 bytes").arg(m_received).arg(m_total));
        if (!m_file.flush())
            throw TandrelError(QString("%1: %2").arg(m_file.fileName(), m_file.errorString()));
        m_file.close();
        m_progress(1.0);
    }

private:
    // What the network thread may hold for this download before it waits for us. Unbounded,
    // it reads ahead into fresh memory whenever we fall behind (as with several downloads at
    // once), and that memory's page faults cost more than the bytes themselves.
    static constexpr qint64 kReadBuffer = 256 * 1024;

    void start()
    {
        m_started = true;
        // Only now: set before the network thread took the request up, the limit never reaches it.
        m_reply->setReadBufferSize(kReadBuffer);
        m_block.resize(kReadBuffer);
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_total = length.isValid() ? length.toLongLong() : -1;
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw TandrelError(QString("%1: %2").arg(m_file.fileName(), m_file.errorString()));
    }

    QNetworkReply* m_reply;
    QFile m_file;
    QByteArray m_block;
    std::function<void(double)> m_progress;
    bool m_started = false;
    qint64 m_total = -1; // unknown
    qint64 m_received = 0;
    double m_lastReported = -1.0;
    std::exception_ptr m_failure;
};

} // namespace

QCoro::Task<> getDownloadFile(OJson body, std::function<void(double)> progress, QString path, QString url)
{
    try {
        // One client for every download: each client runs a network thread of its own, and
        // eight of them side by side cost several times the processor time of one.
        static QNetworkAccessManager* client = new QNetworkAccessManager();
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        // Silence for this long ends the download; a slow but moving one goes on.
        request.setTransferTimeout(ApiCaller::transferTimeoutMs);
        std::unique_ptr<QNetworkReply> reply(client->post(request, QByteArray::fromStdString(JsonUtil::dumpUtf8(body))));
        DownloadSink sink(reply.get(), path, progress);
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&sink] { sink.drain(); });
        const auto unhook = qScopeGuard([&] { QObject::disconnect(reply.get(), nullptr, nullptr, nullptr); });
        co_await reply.get();

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200) {
            Utils::log(QString("Failed to download file %1: %2").arg(path).arg(status.toInt()));
            throw TandrelError(QString("Status Code %1").arg(status.toInt()));
        }
        sink.rethrowFailure(); // what failed while writing or reporting aborted the reply
        if (reply->error() != QNetworkReply::NoError)
            throw TandrelError(reply->errorString());
        sink.finish();
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to download file %1: %2").arg(path, errorText(e)));
        throw;
    }
}

} // namespace FileTransferUtils
