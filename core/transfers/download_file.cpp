#include "core/transfers/download_file.h"

#include "core/api/api_caller.h"
#include "core/api/byte_range.h"
#include "core/api/http_stream_client.h"
#include "core/common/error.h"
#include "core/common/timer_source.h"
#include "core/log/file_logger.h"
#include "core/transfers/file_write_queue.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

#include <exception>
#include <optional>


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

constexpr int kWaitStepMs = 100;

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
                              DownloadControl* control, qint64 resumeFrom)
{
    QPointer<DownloadControl> watch(control);
    // Set when the failure is not the connection's: trying again would fail the same way.
    bool final = false;
    QFile file(path);
    // The bytes go to the disk on a writer thread; `written` tells where they start.
    std::optional<FileWriteQueue> writer;
    qint64 writeStart = 0;
    std::exception_ptr failure;
    try {
        if (watch && watch->isAborted())
            throw TandrelError(watch->abortReason());
        qint64 total = -1; // unknown
        qint64 received = 0;
        double lastReported = -1.0;
        const auto fileFailure = [&file] { return TandrelError(QString("%1: %2").arg(file.fileName(), file.errorString())); };
        const auto finalOnThrow = [&final](auto&& step) {
            try {
                step();
            } catch (...) {
                final = true;
                throw;
            }
        };

        QList<QByteArray> headers;
        if (resumeFrom > 0)
            headers.append("Range: bytes=" + QByteArray::number(resumeFrom) + '-');
        // Silence for this long ends the download; a slow but moving one goes on.
        HttpStreamPost post(QUrl(url), "application/json; charset=utf-8",
                            QByteArray::fromStdString(JsonUtil::dumpUtf8(body)), ApiCaller::transferTimeoutMs, headers);
        if (watch)
            QObject::connect(watch, &DownloadControl::abortRequested, &post, &HttpStreamPost::abort);
        // The body is read straight into the writer's blocks; a writer behind the network
        // pauses the socket instead of holding the event loop.
        post.setReadSpace([&writer] { return writer ? writer->space() : std::pair<char*, qint64>{nullptr, 0}; });
        const auto startWriter = [&writer, &file, p = QPointer<HttpStreamPost>(&post)] {
            writer.emplace(&file);
            writer->setRoomCallback([p] {
                if (p)
                    p->resumeReading();
            });
        };
        co_await post.run(
            [&](const HttpAnswerHead& head) {
                finalOnThrow([&] {
                    qint64 keep = 0;
                    if (head.status == 206 && resumeFrom > 0) {
                        ContentRange range;
                        if (!ContentRange::parse(head.contentRange, range) || range.first != resumeFrom
                            || range.last != range.total - 1
                            || (head.contentLength >= 0 && head.contentLength != range.last - range.first + 1))
                            throw TandrelError("Unexpected range in the answer: " + QString::fromLatin1(head.contentRange));
                        keep = resumeFrom;
                        total = range.total;
                    } else if (head.status == 416 && resumeFrom > 0) {
                        throw TandrelError(QString("Range not satisfiable: the offered file is shorter than the %1 bytes "
                                                   "already received (%2)")
                                               .arg(resumeFrom)
                                               .arg(QString::fromLatin1(head.contentRange)));
                    } else if (head.status != 200) { // not the file: the target is left alone
                        throw TandrelError(QString("Status Code %1").arg(head.status));
                    } else {
                        total = head.contentLength; // the whole file again, from zero
                    }
                    received = keep;
                    if (watch) {
                        watch->setAnnouncedLength(total);
                        watch->setBytesReceived(received);
                    }
                    requireFreeSpace(path, total < 0 ? total : total - keep);
                    writeStart = keep;
                    if (keep == 0) {
                        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
                            throw fileFailure();
                        startWriter();
                        return;
                    }
                    // The kept part stays; whatever lies past it is written over.
                    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
                        throw fileFailure();
                    if (file.size() < keep)
                        throw TandrelError(QString("%1: only %2 of the %3 kept bytes are there")
                                               .arg(path).arg(file.size()).arg(keep));
                    if (!file.resize(keep) || !file.seek(keep))
                        throw fileFailure();
                    startWriter();
                });
            },
            [&](const char* data, qint64 size) {
                finalOnThrow([&] {
                    received += size;
                    if (watch)
                        watch->addFetched(size);
                    if (total > 0) {
                        const double fraction = std::min(1.0, double(received) / double(total));
                        if (fraction > lastReported + 0.01) {
                            lastReported = fraction;
                            progress(fraction);
                        }
                    }
                    writer->write(data, size);
                    if (writer->full())
                        post.pauseReading();
                    if (watch)
                        watch->setBytesReceived(received);
                });
            });

        final = true; // the answer is complete: only the disk can fail now
        if (writer)
            co_await writer->flush();
        file.close();
        progress(1.0);
    } catch (const std::exception& e) {
        Utils::log(QString("Failed to download file %1: %2").arg(path, errorText(e)));
        if (final || (watch && watch->isAborted()) || dynamic_cast<const DownloadBroken*>(&e))
            failure = std::current_exception();
        else
            failure = std::make_exception_ptr(DownloadBroken(errorText(e)));
    }
    if (!failure)
        co_return;
    if (writer) {
        // A broken connection keeps what arrived, so that the next attempt asks only for the
        // rest; anything else drops what the disk has not taken yet.
        bool kept = false;
        if (!final && !(watch && watch->isAborted())) {
            try {
                co_await writer->flush();
                kept = true;
            } catch (const std::exception&) {
                failure = std::current_exception(); // the disk failed: trying again cannot help
            }
        }
        if (!kept)
            writer->cancel();
        if (watch)
            watch->setBytesReceived(writeStart + writer->written());
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> getDownloadFileResuming(OJson body, std::function<void(double)> progress, QString path, QString url,
                                      DownloadControl* control, std::function<void(int attempt)> resuming,
                                      ResumePolicy policy)
{
    DownloadControl own;
    QPointer<DownloadControl> watch(control ? control : &own);
    int delayMs = policy.firstDelayMs;
    for (int attempt = 0;; ++attempt) {
        // What an earlier attempt wrote is kept; before any answer nothing at `path` is ours.
        const qint64 kept = watch ? watch->bytesReceived() : 0;
        try {
            co_await getDownloadFile(body, progress, path, url, watch, kept);
            co_return;
        } catch (const DownloadBroken&) {
            // A stop that came while the broken attempt still wrote out what it had wins.
            if (watch && watch->isAborted())
                throw TandrelError(watch->abortReason());
            if (attempt >= policy.retries || !watch)
                throw;
        }
        // Waited in short steps: a stop during the wait ends it at once.
        for (int waited = 0; waited < delayMs && watch && !watch->isAborted(); waited += kWaitStepMs)
            co_await TimerSource::delay(std::min(kWaitStepMs, delayMs - waited));
        if (!watch)
            throw TandrelError("Transfer stopped");
        if (watch->isAborted())
            throw TandrelError(watch->abortReason());
        delayMs *= 2;
        if (resuming)
            resuming(attempt + 1);
    }
}

} // namespace FileTransferUtils
