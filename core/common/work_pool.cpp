#include "core/common/work_pool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace WorkPool {

QThreadPool* shared()
{
    // Left to the end of the process, like the global pool: work may still be queued when
    // statics are destroyed.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("WorkPool"));
        // Some of it waits on the disk rather than the processor: at least two at once.
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

} // namespace WorkPool
