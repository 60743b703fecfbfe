#include "platform/memory_release.h"

#include <QFile>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace MemoryRelease {

void tuneAllocator()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
    // Setting it also ends glibc's habit of raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

std::size_t retainedBytes()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return mallinfo2().fordblks;
#else
    return 0;
#endif
}

std::size_t residentBytes()
{
#if defined(__GLIBC__)
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? std::size_t(fields[1].toULongLong()) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
#else
    return 0;
#endif
}

bool releaseNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}

Watch::Watch(QObject* parent, int intervalMs, std::size_t thresholdBytes)
    : QObject(parent)
    , m_threshold(thresholdBytes)
{
    // Coarse: waking an idle program more often than this is not worth the pages.
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Watch::check);
    m_timer.start(intervalMs);
}

void Watch::check()
{
    if (retainedBytes() <= m_threshold || residentBytes() < m_residentAfterRelease + m_threshold)
        return;
    if (!releaseNow())
        return;
    ++m_releases;
    m_residentAfterRelease = residentBytes();
}

} // namespace MemoryRelease
