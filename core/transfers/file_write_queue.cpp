#include "core/transfers/file_write_queue.h"

#include "core/common/error.h"

#include <QCoroSignal>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <cstring>

namespace FileTransferUtils {

namespace {

// Writers of their own: a write may wait on the disk for seconds, which must not hold the
// shared pool that opens and seals things. Writing into the page cache is processor work:
// more writers than processors only add thread switches and contention in the file system,
// so the downloads take turns on a few.
QThreadPool& writerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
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
// Blocks a writer task writes before it lets another file's writer have its thread.
constexpr int kBlocksPerTurn = 4;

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
    QString failure;
    {
        const std::lock_guard lock(m_state->lock);
        failure = m_state->failure;
    }
    if (!failure.isEmpty())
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
    const std::lock_guard lock(s.lock);
    if (s.cancelled) {
        m_filling.size = 0;
        return;
    }
    s.queued += m_filling.size;
    s.queue.push_back(std::exchange(m_filling, {}));
    if (!s.draining) {
        s.draining = true;
        writerPool().start([state = m_state] { drain(state); });
    }
}

bool FileWriteQueue::full()
{
    State& s = *m_state;
    const std::lock_guard lock(s.lock);
    if (s.queued < kMostQueued || !s.draining)
        return false;
    s.wantsRoom = true;
    return true;
}

void FileWriteQueue::setRoomCallback(std::function<void()> onRoom)
{
    m_onRoom = std::move(onRoom);
}

void FileWriteQueue::announce(State& s, bool idle)
{
    if (s.cancelled)
        return; // the queue may be gone
    // Queued: the news arrives on the queue's thread, and not at all once the queue is gone.
    if (s.wantsRoom) {
        s.wantsRoom = false;
        QMetaObject::invokeMethod(s.home, &WriterNews::room, Qt::QueuedConnection);
    }
    // Only to a flush that waits, once: a second emission would reach an awaiter that is gone.
    if (idle && s.wantsIdle) {
        s.wantsIdle = false;
        QMetaObject::invokeMethod(s.home, &WriterNews::idle, Qt::QueuedConnection);
    }
}

void FileWriteQueue::drain(const std::shared_ptr<State>& state)
{
    State& s = *state;
    std::unique_lock lock(s.lock);
    const auto more = [&s] { return !s.queue.empty() && !s.cancelled && s.failure.isEmpty(); };
    for (int turn = 0; turn < kBlocksPerTurn && more(); ++turn) {
        Block block = std::move(s.queue.front());
        s.queue.pop_front();
        s.inWrite = true;
        lock.unlock();
        const qint64 n = s.file->write(block.bytes.constData(), block.size);
        const QString error = n == block.size ? QString() : QString("%1: %2").arg(s.file->fileName(), s.file->errorString());
        lock.lock();
        s.inWrite = false;
        s.queued -= block.size;
        s.written += std::max<qint64>(n, 0);
        s.failure = error;
        blockPool().give(std::move(block.bytes));
        if (s.queued <= kMostQueued / 2)
            announce(s, false);
        s.writing.notify_all();
    }
    if (more()) {
        writerPool().start([state] { drain(state); }); // to the back of the line
        return;
    }
    s.draining = false;
    announce(s, true); // also after a failure: the producer learns of it from write()
}

QCoro::Task<> FileWriteQueue::flush()
{
    handOver();
    for (;;) {
        {
            const std::lock_guard lock(m_state->lock);
            if (!m_state->draining)
                break;
            m_state->wantsIdle = true;
        }
        co_await qCoro(&m_news, &WriterNews::idle);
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
    s.writing.wait(lock, [&s] { return !s.inWrite; });
}

qint64 FileWriteQueue::written() const
{
    const std::lock_guard lock(m_state->lock);
    return m_state->written;
}

} // namespace FileTransferUtils
