/*
 * Measures event loop stalls by timing the ticks of a precise timer. Each tick, phase change or
 * stop closes a gap, which is stored in milliseconds under the phase current when it closes. stats
 * filters the gaps by phase and reduces them with a nearest-rank percentile. report prints one
 * line for each phase that has gaps, plus an "all" line.
 */
#include "tests/support/event_loop_probe.h"

#include <algorithm>
#include <cmath>

EventLoopProbe::EventLoopProbe(std::chrono::milliseconds interval, QObject* parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void EventLoopProbe::start()
{
    m_gaps.clear();
    // Reserves room for 65536 gaps, so pushing does not reallocate during a run until that many
    // have been recorded.
    m_gaps.reserve(1 << 16);
    m_clock.start();
    // The clock restarts at zero, so the first gap runs from start().
    m_lastNs = 0;
    m_timer.start();
}

void EventLoopProbe::stop()
{
    if (!m_timer.isActive())
        return;
    record();
    m_timer.stop();
}

void EventLoopProbe::setPhase(const QString& phase)
{
    // The gap so far is closed under the old phase before m_phase changes. While stopped, nothing
    // is recorded.
    if (m_timer.isActive())
        record();
    qsizetype index = m_phaseNames.indexOf(phase);
    // A name seen before reuses its index, so a repeated phase pools its gaps together.
    if (index < 0) {
        m_phaseNames.append(phase);
        index = m_phaseNames.size() - 1;
    }
    m_phase = int(index);
}

void EventLoopProbe::tick()
{
    record();
}

void EventLoopProbe::record()
{
    const qint64 now = m_clock.nsecsElapsed();
    const double gap = double(now - m_lastNs) / 1e6;
    m_gaps.push_back({gap, m_phase});
    m_lastNs = now;
    if (m_observer)
        m_observer(gap);
}

double EventLoopProbe::percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: for 200 values and 0.99, rank is ceil(198.0) = 198, the 198th smallest.
    // Clamping makes fraction 0 give the smallest value.
    const auto rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

EventLoopProbe::Stats EventLoopProbe::stats(const QString& phase) const
{
    const qsizetype wanted = phase.isEmpty() ? -1 : m_phaseNames.indexOf(phase);
    std::vector<double> gaps;
    for (const Gap& g : m_gaps)
        if (wanted < 0 ? phase.isEmpty() : g.phase == wanted)
            gaps.push_back(g.ms);
    Stats s;
    s.gaps = qint64(gaps.size());
    if (gaps.empty())
        return s;
    for (double g : gaps) {
        s.longestMs = std::max(s.longestMs, g);
        // Gaps adjoin one another, so their sum is the time covered.
        s.spanMs += g;
    }
    s.p99Ms = percentile(gaps, 0.99);
    s.medianMs = percentile(gaps, 0.5);
    return s;
}

QString EventLoopProbe::report() const
{
    QString out;
    const auto line = [&out](const QString& name, const Stats& s) {
        out += QString("%1: %2 gaps over %3 ms, longest %4 ms, 99th percentile %5 ms, median %6 ms\n")
                   .arg(name, -24)
                   .arg(s.gaps)
                   .arg(s.spanMs, 0, 'f', 0)
                   .arg(s.longestMs, 0, 'f', 1)
                   .arg(s.p99Ms, 0, 'f', 1)
                   .arg(s.medianMs, 0, 'f', 2);
    };
    for (const QString& phase : m_phaseNames)
        if (stats(phase).gaps > 0)
            line(phase, stats(phase));
    line("all", stats());
    return out;
}
