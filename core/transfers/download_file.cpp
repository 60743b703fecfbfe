#include "core/transfers/download_file.h"

#include "core/api/api_caller.h"
#include "core/api/http_stream_client.h"
#include "core/common/error.h"
#include "core/log/file_logger.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

namespace FileTransferUtils {

void DownloadControl::abort(const QString& reason)
{
    if (m_aborted)
        return;
    m_aborted = true;
    m_reason = reason;
    Q_EMIT abortRequested(reason);
}

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
}

// A full disk is found before the first byte, not after most of them.
void requireFreeSpace(const QString& path, qint64 length)
{
    if (length <= 0)
        return;
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    if (!disk.isValid())
        return;
    const qint64 available = disk.bytesAvailable();
    if (available >= 0 && available < length)
        throw TandrelError(QString("Not enough free disk space: %1 needed, %2 available")
                               .arg(megabytes(length), megabytes(available)));
}

} // namespace

QCoro::Task<> getDownloadFile(OJson body, std::function<void(double)> progress, QString path, QString url,
                              DownloadControl* control)
{
    QPointer<DownloadControl> watch(control);
    try {
        if (watch && watch->isAborted())
            throw TandrelError(watch->abortReason());
        QFile file(path);
        qint64 total = -1; // unknown
        qint64 received = 0;
        double lastReported = -1.0;
        const auto fileFailure = [&file] { return TandrelError(QString("%1: %2").arg(file.fileName(), file.errorString())); };

        // Silence for this long ends the download; a slow but moving one goes on.
        HttpStreamPost post(QUrl(url), "application/json; charset=utf-8",
                            QByteArray::fromStdString(JsonUtil::dumpUtf8(body)), ApiCaller::transferTimeoutMs);
        if (watch)
            QObject::connect(watch, &DownloadControl::abortRequested, &post, &HttpStreamPost::abort);
        co_await post.run(
            [&](const HttpAnswerHead& head) {
                if (head.status != 200) // not the file: the target is left alone
                    throw TandrelError(QString("Status Code %1").arg(head.status));
                total = head.contentLength;
                if (watch)
                    watch->setAnnouncedLength(total);
                requireFreeSpace(path, total);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
                    throw fileFailure();
            },
            [&](const char* data, qint64 size) {
                received += size;
                if (total > 0) {
                    const double fraction = std::min(1.0, double(received) / double(total));
                    if (fraction > lastReported + 0.01) {
                        lastReported = fraction;
                        progress(fraction);
                    }
                }
                if (file.write(data, size) != size)
                    throw fileFailure();
                if (watch)
                    watch->setBytesReceived(received);
            });

        file.close();
        progress(1.0);
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to download file %1: %2").arg(path, errorText(e)));
        throw;
    }
}

} // namespace FileTransferUtils
