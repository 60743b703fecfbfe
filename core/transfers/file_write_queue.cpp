#include "core/transfers/file_write_queue.h"

#include "core/common/error.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

namespace FileTransferUtils {

namespace {

// Writers of their own: a download's writer or its flush may wait on the disk for seconds,
// which must not hold the shared pool that opens and seals things.
QThreadPool& writerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
}

} // namespace

FileWriteQueue::FileWriteQueue(QFile* file)
    : m_file(file)
{
}

FileWriteQueue::~FileWriteQueue()
{
    cancel();
}

void FileWriteQueue::throwIfFailed() const
{
    QString failure;
    {
        const std::lock_guard lock(m_lock);
        failure = m_failure;
    }
    if (!failure.isEmpty())
        throw TandrelError(failure);
}

void FileWriteQueue::write(const char* data, qint64 size)
{
    if (size <= 0)
        return;
    std::unique_lock lock(m_lock);
    if (!m_failure.isEmpty()) {
        const QString failure = m_failure;
        lock.unlock();
        throw TandrelError(failure);
    }
    m_queue.emplace_back(data, size);
    m_queued += size;
    if (!m_draining) {
        m_draining = true;
        writerPool().start([this] { drain(); });
    }
    if (m_queued > kMostQueued)
        m_progress.wait(lock, [this] { return m_queued <= kMostQueued / 2 || !m_draining; });
}

void FileWriteQueue::drain()
{
    std::unique_lock lock(m_lock);
    while (!m_queue.empty() && !m_cancelled && m_failure.isEmpty()) {
        const QByteArray chunk = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        const qint64 n = m_file->write(chunk.constData(), chunk.size());
        const QString error = n == chunk.size() ? QString() : QString("%1: %2").arg(m_file->fileName(), m_file->errorString());
        lock.lock();
        m_queued -= chunk.size();
        m_written += std::max<qint64>(n, 0);
        m_failure = error;
        m_progress.notify_all();
    }
    m_draining = false;
    m_progress.notify_all();
}

QCoro::Task<> FileWriteQueue::flush()
{
    co_await QtConcurrent::run(&writerPool(), [this] {
        std::unique_lock lock(m_lock);
        m_progress.wait(lock, [this] { return !m_draining; });
    });
    throwIfFailed();
}

void FileWriteQueue::cancel()
{
    std::unique_lock lock(m_lock);
    m_cancelled = true;
    for (const QByteArray& chunk : m_queue)
        m_queued -= chunk.size();
    m_queue.clear();
    m_progress.wait(lock, [this] { return !m_draining; });
}

qint64 FileWriteQueue::written() const
{
    const std::lock_guard lock(m_lock);
    return m_written;
}

} // namespace FileTransferUtils
