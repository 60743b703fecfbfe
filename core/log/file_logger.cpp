/*
 * Queues log lines from any thread for a single worker thread, which writes each batch to standard
 * output and then appends it to the log file. `post` numbers every entry under the mutex. The
 * worker swaps out the whole queue, writes it, and sends the batch's last sequence back to the
 * logger's thread, where `written` is emitted and `m_written` advances. `log` and `drain` await
 * `m_written` reaching a sequence, so they complete once the batch holding it was handled, whether
 * or not the file write succeeded.
 */
#include "core/log/file_logger.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

struct FileLogger::Worker {
    struct Entry {
        quint64 sequence;
        QByteArray line;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> queue;
    QString path;
    bool stopping = false;
    std::thread thread;
    FileLogger* owner = nullptr;

    void run()
    {
        for (;;) {
            std::deque<Entry> batch;
            QString file;
            {
                std::unique_lock lock(mutex);
                // The predicate guards against spurious wakeups. With `stopping` set, the loop
                // keeps draining and returns only once the queue is empty.
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                // The swap holds the mutex only for a constant-time exchange, so callers of `post`
                // are not blocked while the batch is written.
                batch.swap(queue);
                file = path;
            }
            writeBatch(file, batch);
            // The batch is non-empty because the wait returned with entries. Sequences grow in
            // queue order, so `back()` holds the highest one handled.
            quint64 done = batch.back().sequence;
            // Queued so that `written` fires and `m_written` advances on the logger's own thread
            // rather than on the worker.
            QMetaObject::invokeMethod(owner, [o = owner, done] { emit o->written(done); o->m_written.advance(done); },
                                      Qt::QueuedConnection);
        }
    }

    static void writeBatch(const QString& file, const std::deque<Entry>& batch)
    {
        for (const Entry& e : batch)
            std::fwrite(e.line.constData(), 1, size_t(e.line.size()), stdout);
        std::fflush(stdout);
        if (file.isEmpty())
            return;
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        qint64 size = f.size();
        for (const Entry& e : batch) {
            // Checked before each line. Once the file exceeds `kMaxBytes` it is truncated and
            // writing goes on, so the file can pass the limit by at most one line: at 5,242,881
            // bytes it is emptied before the next line.
            if (size > kMaxBytes) {
                if (!f.resize(0))
                    return;
                size = 0;
            }
            // A short write abandons the rest of the batch for the file; the console has already
            // received every line.
            if (f.write(e.line) != e.line.size())
                return;
            size += e.line.size();
        }
    }
};

FileLogger& FileLogger::instance()
{
    static FileLogger* logger = new FileLogger; // lives until exit; its thread is stopped by the destructor hook
    return *logger;
}

FileLogger::FileLogger() : m_worker(std::make_unique<Worker>())
{
    m_worker->owner = this;
    // The thread keeps a raw worker pointer. `shutdown` in the destructor joins it before
    // `m_worker` is destroyed.
    m_worker->thread = std::thread([w = m_worker.get()] { w->run(); });
}

FileLogger::~FileLogger()
{
    shutdown();
}

void FileLogger::shutdown()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
    }
    m_worker->wake.notify_one();
    // Once joined the thread is no longer joinable, so a second `shutdown` only sets the flag and
    // notifies.
    if (m_worker->thread.joinable())
        m_worker->thread.join();
}

void FileLogger::setFolder(const QString& folder)
{
    std::lock_guard lock(m_worker->mutex);
    // An empty folder gives an empty path, which `writeBatch` treats as console only. The worker
    // copies the path per batch, so a change applies from the next batch.
    m_worker->path = folder.isEmpty() ? QString() : QDir(folder).filePath(kFileName);
}

QString FileLogger::filePath() const
{
    std::lock_guard lock(m_worker->mutex);
    return m_worker->path;
}

quint64 FileLogger::post(const QString& message)
{
    QByteArray line = message.toUtf8();
    line.append('\n');
    quint64 sequence;
    {
        std::lock_guard lock(m_worker->mutex);
        // Incremented under the same lock as the push, so queue order matches sequence order,
        // which `run` relies on.
        sequence = ++m_posted;
        m_worker->queue.push_back({sequence, std::move(line)});
    }
    m_worker->wake.notify_one();
    return sequence;
}

QCoro::Task<> FileLogger::log(const QString& message)
{
    FileLogger& logger = instance();
    const quint64 sequence = logger.post(message);
    co_await logger.m_written.reached(sequence);
}

QCoro::Task<> FileLogger::drain()
{
    quint64 target;
    {
        std::lock_guard lock(m_worker->mutex);
        // Entries posted after this read are not awaited.
        target = m_posted;
    }
    co_await m_written.reached(target);
}

namespace Utils {

void log(const QString& message)
{
    FileLogger::instance().post(message);
}

void log(const std::exception& error)
{
    log(QString::fromUtf8(error.what()));
}

void debugLog(const QString& message)
{
#ifdef TANDREL_DEBUG_LOG
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
#else
    Q_UNUSED(message);
#endif
}

} // namespace Utils
