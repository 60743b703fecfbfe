#include "core/transfers/file_write_queue.h"

#include "core/common/error.h"

#include <QCoroTimer>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace FileTransferUtils {

namespace {

// Writers of their own: a write may wait on the disk for seconds, which must not hold the
// shared pool that opens and seals things. Each queue has one writer for its whole life,
// woken by the queue when bytes come: the caller's thread takes the pool's lock only once per
// download. Writers run at a lower priority, and one of them preempted while it held the
// pool's lock (taking its next task, every few blocks) kept the event loop waiting for it
// for 450 ms on a busy machine. With only two writers, eight parallel downloads on a busy
// two-core machine moved about a quarter fewer bytes per second than with eight.
QThreadPool& writerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // One per download running; an idle writer waits without using the processor.
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
}

// Writers yield to the event loop: eight of them copying into the page cache on two cores
// otherwise keep the UI thread waiting for a core. Their throughput is bound by the disk and
// the network, not by the processor, so a lower priority costs them little.
void lowerWriterPriority()
{
    thread_local bool lowered = false;
    if (std::exchange(lowered, true))
        return;
#ifdef Q_OS_LINUX
    // Under the default scheduler Qt's thread priorities have no effect; a thread's own nice value does.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

// Blocks are reused across all downloads: a fresh one costs a page fault per 4 KiB, and
// memory the allocator maps and unmaps for each. The spare ones are freed once no download
// runs.
class BlockPool {
public:
    QByteArray take()
    {
        {
            const std::lock_guard lock(m_lock);
            if (!m_spare.empty()) {
                QByteArray block = std::move(m_spare.back());
                m_spare.pop_back();
                return block;
            }
        }
        return QByteArray(FileWriteQueue::kBlock, Qt::Uninitialized);
    }
    void give(QByteArray&& block)
    {
        const std::lock_guard lock(m_lock);
        if (m_users > 0 && m_spare.size() < kMostSpare && block.size() == FileWriteQueue::kBlock)
            m_spare.push_back(std::move(block));
    }
    void join()
    {
        const std::lock_guard lock(m_lock);
        ++m_users;
    }
    void leave()
    {
        std::vector<QByteArray> freed;
        const std::lock_guard lock(m_lock);
        if (--m_users == 0)
            freed.swap(m_spare);
    }

private:
    static constexpr size_t kMostSpare = 32;
    std::mutex m_lock;
    std::vector<QByteArray> m_spare;
    int m_users = 0;
};

BlockPool& blockPool()
{
    static BlockPool pool;
    return pool;
}
} // namespace

FileWriteQueue::FileWriteQueue(QFile* file)
    : m_state(std::make_shared<State>())
{
    m_state->file = file;
    m_state->home = &m_news;
    blockPool().join();
    QObject::connect(&m_news, &WriterNews::room, &m_news, [this] {
        if (m_onRoom)
            m_onRoom();
    });
}

FileWriteQueue::~FileWriteQueue()
{
    cancel();
    if (!m_filling.bytes.isEmpty())
        blockPool().give(std::move(m_filling.bytes));
    blockPool().leave();
}

void FileWriteQueue::throwIfFailed() const
{
    if (!m_state->failed.load())
        return;
    QString failure;
    {
        const std::lock_guard lock(m_state->lock);
        failure = m_state->failure;
    }
    throw TandrelError(failure);
}

std::pair<char*, qint64> FileWriteQueue::space()
{
    if (m_filling.bytes.isEmpty()) {
        m_filling.bytes = blockPool().take();
        m_filling.size = 0;
    }
    return {m_filling.bytes.data() + m_filling.size, kBlock - m_filling.size};
}

void FileWriteQueue::write(const char* data, qint64 size)
{
    throwIfFailed();
    while (size > 0) {
        const auto [at, room] = space();
        const qint64 n = std::min(size, room);
        if (at != data) // not read into place; read further on into the block, it overlaps
            std::memmove(at, data, size_t(n));
        m_filling.size += n;
        data += n;
        size -= n;
        if (m_filling.size == kBlock)
            handOver();
    }
}

void FileWriteQueue::handOver()
{
    if (m_filling.size == 0)
        return;
    State& s = *m_state;
    bool start = false;
    {
        const std::lock_guard lock(s.lock);
        if (s.cancelled) {
            m_filling.size = 0;
            return;
        }
        s.queued += m_filling.size;
        s.queue.push_back(std::exchange(m_filling, {}));
        start = !std::exchange(s.writer, true);
    }
    if (start)
        writerPool().start([state = m_state] { drain(state); });
    else
        s.more.notify_one();
}

bool FileWriteQueue::full()
{
    State& s = *m_state;
    if (s.queued.load() < kMostQueued)
        return false;
    s.wantsRoom.store(true);
    // The writer may have gone below the mark, or failed, before it saw the wish: then the
    // wish is taken back, unless the writer took it and announces room anyway.
    if ((s.queued.load() <= kMostQueued / 2 || s.failed.load()) && s.wantsRoom.exchange(false))
        return false;
    return true;
}

void FileWriteQueue::setRoomCallback(std::function<void()> onRoom)
{
    m_onRoom = std::move(onRoom);
}

void FileWriteQueue::drain(const std::shared_ptr<State>& state)
{
    lowerWriterPriority();
    State& s = *state;
    // Room is announced while `busy` holds the queue (and its `home`) in place; posted, it
    // arrives on the queue's thread, and not at all once the queue is gone.
    const auto post = [&s](void (WriterNews::*news)()) {
        QMetaObject::invokeMethod(s.home, news, Qt::QueuedConnection);
    };
    const auto done = [&s] {
        {
            const std::lock_guard lock(s.lock);
            s.busy = false;
        }
        s.writing.notify_all();
    };
    for (;;) {
        Block block;
        {
            std::unique_lock lock(s.lock);
            s.more.wait(lock, [&s] { return !s.queue.empty() || s.cancelled || !s.failure.isEmpty(); });
            // Gone or failed: the writer ends (a failure leaves the rest unwritten).
            if (s.cancelled || !s.failure.isEmpty())
                return;
            block = std::move(s.queue.front());
            s.queue.pop_front();
            s.busy = true;
        }
        const qint64 n = s.file->write(block.bytes.constData(), block.size);
        if (n != block.size) {
            const QString error = QString("%1: %2").arg(s.file->fileName(), s.file->errorString());
            const std::lock_guard lock(s.lock);
            s.failure = error;
            s.failed = true;
        }
        s.written += std::max<qint64>(n, 0);
        s.queued -= block.size;
        blockPool().give(std::move(block.bytes));
        // Also after a failure: the producer then learns of it from write().
        if ((s.queued.load() <= kMostQueued / 2 || s.failed.load()) && s.wantsRoom.exchange(false))
            post(&WriterNews::room);
        done();
    }
}

QCoro::Task<> FileWriteQueue::flush()
{
    handOver();
    // Looked at now and then rather than announced by the writer: an announcement holds the
    // queue in place until it is posted, and the caller, which drops the queue as soon as it
    // hears it, then waited for a writer of low priority to get a core again (150 ms on a
    // busy machine at the end of a download).
    for (;;) {
        {
            const std::lock_guard lock(m_state->lock);
            if ((m_state->queue.empty() && !m_state->busy) || m_state->failed.load())
                break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    throwIfFailed();
}

void FileWriteQueue::cancel()
{
    m_filling.size = 0;
    State& s = *m_state;
    std::unique_lock lock(s.lock);
    s.cancelled = true;
    for (const Block& block : s.queue)
        s.queued -= block.size;
    s.queue.clear();
    s.more.notify_all(); // a writer waiting for bytes ends
    s.writing.wait(lock, [&s] { return !s.busy; });
}

qint64 FileWriteQueue::written() const
{
    return m_state->written.load();
}

} // namespace FileTransferUtils
