#include "core/transfers/download_file.h"

#include "core/api/api_caller.h"
#include "core/api/http_stream_client.h"
#include "core/common/error.h"
#include "core/log/file_logger.h"

#include <QFile>

namespace FileTransferUtils {

QCoro::Task<> getDownloadFile(OJson body, std::function<void(double)> progress, QString path, QString url)
{
    try {
        QFile file(path);
        qint64 total = -1; // unknown
        qint64 received = 0;
        double lastReported = -1.0;
        const auto fileFailure = [&file] { return TandrelError(QString("%1: %2").arg(file.fileName(), file.errorString())); };

        // Silence for this long ends the download; a slow but moving one goes on.
        HttpStreamPost post(QUrl(url), "application/json; charset=utf-8",
                            QByteArray::fromStdString(JsonUtil::dumpUtf8(body)), ApiCaller::transferTimeoutMs);
        co_await post.run(
            [&](const HttpAnswerHead& head) {
                if (head.status != 200) // not the file: the target is left alone
                    throw TandrelError(QString("Status Code %1").arg(head.status));
                total = head.contentLength;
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
            });

        file.close();
        progress(1.0);
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to download file %1: %2").arg(path, errorText(e)));
        throw;
    }
}

} // namespace FileTransferUtils
