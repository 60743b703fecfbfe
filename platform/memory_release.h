#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>

// Gives the heap's free pages back to the OS after bursts of work. Answers of a large network
// (a few thousand devices, hundreds of groups) are parsed through tens of MiB of transient
// strings; the allocator keeps those pages once they are freed, so an idle program would go on
// holding several times what it uses. glibc only; elsewhere nothing happens.
namespace MemoryRelease {

// Before any thread starts: one heap for every thread (per-thread heaps keep their own free
// pages that a release cannot reach) and large blocks mapped on their own, so that a freed
// answer goes back at once instead of scattering the heap.
void tuneAllocator();

// Free bytes the heap keeps for reuse (0 where unknown).
std::size_t retainedBytes();

// The process's resident memory (0 where unknown).
std::size_t residentBytes();

// Returns the heap's free pages to the OS now; true when the allocator supports it.
bool releaseNow();

// Looks every `intervalMs` and releases when the heap keeps more than `thresholdBytes` free and
// the resident memory it does not use has grown by as much since the last release. Freed pages
// that were given back stay counted as free, so the free figure alone would release again and
// again for nothing; the process's size alone would wait, after a release at a peak, until it
// outgrew that peak.
class Watch : public QObject {
public:
    explicit Watch(QObject* parent = nullptr, int intervalMs = 3000, std::size_t thresholdBytes = 8u << 20);
    int releases() const { return m_releases; }
    void check();

private:
    QTimer m_timer;
    std::size_t m_threshold;
    qint64 m_unusedAfterRelease = 0;
    int m_releases = 0;
};

} // namespace MemoryRelease
