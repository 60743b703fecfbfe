#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <qcorotask.h>

class QFile;

namespace FileTransferUtils {

// Writes a download's bytes to its open file on a writer thread, so that copying into the
// page cache, or a disk journal that holds writes for a second, never stalls the event loop.
// The caller only waits when more than kMostQueued bytes are still on their way to the disk
// (a disk slower than the network), until half of them are written.
class FileWriteQueue {
public:
    static constexpr qint64 kMostQueued = 8 * 1024 * 1024;

    // `file` is open for writing at the place the bytes go; it must outlive the queue and is
    // not touched by the caller until flush() ended or the queue is gone.
    explicit FileWriteQueue(QFile* file);
    // Drops what is not written yet and waits for the write under way.
    ~FileWriteQueue();
    FileWriteQueue(const FileWriteQueue&) = delete;
    FileWriteQueue& operator=(const FileWriteQueue&) = delete;

    // Queues a copy of the bytes. Throws TandrelError ("{file}: {reason}") once a write failed.
    void write(const char* data, qint64 size);
    // Waits, off this thread, until everything queued is written; throws as write() does.
    QCoro::Task<> flush();
    // Stops writing: what is queued is dropped, the write under way ends. The bytes in the
    // file are then exactly written().
    void cancel();
    // Bytes that reached the file.
    qint64 written() const;

private:
    void drain();
    void throwIfFailed() const;

    QFile* m_file;
    mutable std::mutex m_lock;
    std::condition_variable m_progress;
    std::deque<QByteArray> m_queue;
    qint64 m_queued = 0;
    qint64 m_written = 0;
    bool m_draining = false;
    bool m_cancelled = false;
    QString m_failure;
};

} // namespace FileTransferUtils
