#include "platform/memory_release.h"

#include <QFile>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace MemoryRelease {

namespace {

// One field of /proc/self/statm in bytes (1: resident, 2: resident and backed by a file or
// shared); 0 where unknown.
std::size_t statm(int field)
{
#if defined(__GLIBC__)
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > field ? std::size_t(fields[field].toULongLong()) * std::size_t(sysconf(_SC_PAGESIZE)) : 0;
#else
    Q_UNUSED(field);
    return 0;
#endif
}

// Resident pages not backed by a file, less what the heap hands out: freed pages not given back
// yet, plus stacks and other private mappings, which stay about the same from one look to the
// next. Negative when large blocks were handed out but not all written yet.
qint64 unusedResident()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return qint64(statm(1)) - qint64(statm(2)) - qint64(info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}

} // namespace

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
    return statm(1);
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
    if (retainedBytes() <= m_threshold || unusedResident() < m_unusedAfterRelease + qint64(m_threshold))
        return;
    if (!releaseNow())
        return;
    ++m_releases;
    m_unusedAfterRelease = unusedResident();
}

} // namespace MemoryRelease
