#include "platform/memory_release.h"

#include <QTest>

#include <cstdlib>
#include <vector>

namespace {

// A burst of parsing as a large answer makes it: many small blocks, a few of which stay (the
// records kept), so that the freed ones sit between live ones and the heap cannot shrink.
std::vector<void*> burst(std::size_t totalBytes, std::size_t keepEvery)
{
    constexpr std::size_t block = 4096;
    std::vector<void*> all, kept;
    all.reserve(totalBytes / block);
    for (std::size_t i = 0; i < totalBytes / block; ++i) {
        auto* p = static_cast<char*>(std::malloc(block));
        for (std::size_t b = 0; b < block; b += 512)
            p[b] = char(i); // resident, as written data is
        all.push_back(p);
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i % keepEvery == 0)
            kept.push_back(all[i]);
        else
            std::free(all[i]);
    }
    return kept;
}

} // namespace

class TestMemoryRelease : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        MemoryRelease::tuneAllocator();
        if (!MemoryRelease::releaseNow() || MemoryRelease::residentBytes() == 0)
            QSKIP("this allocator gives nothing back on request");
    }

    // The pages of a burst go back once, and a quiet program is then left alone until the next.
    void freedPagesOfABurstGoBackOnce()
    {
        constexpr std::size_t mib = 1u << 20;
        MemoryRelease::Watch watch(nullptr, 3600 * 1000, 8 * mib);
        std::vector<void*> kept = burst(64 * mib, 64);
        if (MemoryRelease::retainedBytes() == 0)
            QSKIP("this allocator tells nothing of the memory it keeps");
        const std::size_t beforeRelease = MemoryRelease::residentBytes();
        watch.check();
        QCOMPARE(watch.releases(), 1);
        const std::size_t afterRelease = MemoryRelease::residentBytes();
        QVERIFY2(afterRelease + 40 * mib < beforeRelease,
                 qPrintable(QString("resident %1 MiB before, %2 MiB after").arg(beforeRelease / mib).arg(afterRelease / mib)));

        // Nothing new to give back: the free pages are still counted free, but are gone.
        watch.check();
        QCOMPARE(watch.releases(), 1);

        std::vector<void*> more = burst(64 * mib, 64);
        watch.check();
        QCOMPARE(watch.releases(), 2);
        for (void* p : kept)
            std::free(p);
        for (void* p : more)
            std::free(p);
    }

    // A release while much is still in use (a large answer being read) is no reason to keep
    // that answer's pages once it is dropped.
    void aReleaseAtAPeakDoesNotHoldOffTheNext()
    {
        constexpr std::size_t mib = 1u << 20;
        MemoryRelease::Watch watch(nullptr, 3600 * 1000, 8 * mib);
        std::vector<void*> peak = burst(64 * mib, 1); // in use, below what follows
        std::vector<void*> kept = burst(64 * mib, 64);
        if (MemoryRelease::retainedBytes() == 0)
            QSKIP("this allocator tells nothing of the memory it keeps");
        watch.check();
        QCOMPARE(watch.releases(), 1);

        // The peak is dropped; the pages between the few blocks still held stay resident.
        for (std::size_t i = 0; i < peak.size(); ++i)
            if (i % 64 != 0)
                std::free(peak[i]);
        const std::size_t beforeRelease = MemoryRelease::residentBytes();
        watch.check();
        QCOMPARE(watch.releases(), 2);
        const std::size_t afterRelease = MemoryRelease::residentBytes();
        QVERIFY2(afterRelease + 40 * mib < beforeRelease,
                 qPrintable(QString("resident %1 MiB before, %2 MiB after").arg(beforeRelease / mib).arg(afterRelease / mib)));
        for (std::size_t i = 0; i < peak.size(); i += 64)
            std::free(peak[i]);
        for (void* p : kept)
            std::free(p);
    }
};

QTEST_GUILESS_MAIN(TestMemoryRelease)
#include "test_memory_release.moc"
