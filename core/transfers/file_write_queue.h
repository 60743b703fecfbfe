#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <qcorotask.h>
#include <vector>

class QFile;

namespace FileTransferUtils {

// The writer's news, delivered on the thread that made the queue.
class WriterNews : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void room();
};

// Writes a download's bytes to its open file on a writer thread, so that copying into the
// page cache, or a disk journal that holds writes for a second, never stalls the event loop.
//
// Bytes gather in blocks of kBlock that the writer takes whole: one wake-up and one write
// per block, not per socket read, and the blocks are reused by every download. A reader may read straight into
// space() and hand the same bytes to write(), which then copies nothing.
//
// The caller never waits on the disk: once kMostQueued bytes are on their way, full() says
// so and the caller stops producing (a paused socket); the room callback then runs on the
// caller's thread when the writer has brought the queue down to half of that.
class FileWriteQueue {
public:
    static constexpr qint64 kMostQueued = 4 * 1024 * 1024;
    static constexpr qint64 kBlock = 1024 * 1024;

    // `file` is open for writing at the place the bytes go; it must outlive the queue and is
    // not touched by the caller until flush() ended or the queue is gone.
    explicit FileWriteQueue(QFile* file);
    // Drops what is not written yet and waits for the write under way.
    ~FileWriteQueue();
    FileWriteQueue(const FileWriteQueue&) = delete;
    FileWriteQueue& operator=(const FileWriteQueue&) = delete;

    // Where the next bytes go, and how many fit there; valid until the next call.
    std::pair<char*, qint64> space();
    // Queues the bytes (copied unless they were read into space()). Never waits. Throws
    // TandrelError ("{file}: {reason}") once a write failed.
    void write(const char* data, qint64 size);
    // True when the producer should stop until the room callback runs.
    bool full();
    // Runs `onRoom` on the thread that made the queue, once after each full() that said
    // true, when the queue is down to half of kMostQueued (or the writer stopped).
    void setRoomCallback(std::function<void()> onRoom);
    // Waits (the event loop goes on) until everything queued is written; throws as write() does.
    QCoro::Task<> flush();
    // Stops writing: what is queued is dropped, the write under way ends. The bytes in the
    // file are then exactly written().
    void cancel();
    // Bytes that reached the file.
    qint64 written() const;

private:
    struct Block {
        QByteArray bytes;
        qint64 size = 0;
    };
    // What the writer tasks share with the queue; a task still waiting for a thread when the
    // queue is gone finds it cancelled and ends. The caller's thread never waits for a lock
    // that a writer holds across a system call or a wake-up: a writer preempted there (the
    // thread it wakes runs first) would stall the event loop.
    struct State {
        QFile* file;
        std::mutex lock;
        std::condition_variable writing; // `busy` went false
        std::condition_variable more;    // bytes queued, or the queue cancelled
        std::deque<Block> queue;
        bool writer = false;       // the queue's writer task was started
        bool busy = false;         // a writer is writing or announcing room: `home` must stay
        bool cancelled = false;
        QString failure;
        WriterNews* home = nullptr;
        std::atomic<qint64> queued{0};
        std::atomic<qint64> written{0};
        std::atomic<bool> failed{false};
        std::atomic<bool> wantsRoom{false};
    };

    void handOver();
    static void drain(const std::shared_ptr<State>& state);
    void throwIfFailed() const;

    WriterNews m_news;
    std::function<void()> m_onRoom;
    Block m_filling; // the caller's; handed over when full or flushed
    std::shared_ptr<State> m_state;
};

} // namespace FileTransferUtils
