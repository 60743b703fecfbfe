#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

// How long the event loop of the thread it lives in goes without a turn. A precise timer
// asks for a turn every `interval`; the time between two of its ticks is what a click, a
// key press or a repaint would have waited. Gaps are kept per phase (setPhase), so that a
// benchmark can tell which of its steps stalled the loop. Wait with a plain QEventLoop while
// it runs: QTest's waits sleep between turns, which it rightly counts as stalls.
class EventLoopProbe : public QObject {
public:
    struct Stats {
        qint64 gaps = 0;     // ticks seen (and phase changes)
        double longestMs = 0;
        double p99Ms = 0;    // 99th percentile of the gaps
        double medianMs = 0;
        double spanMs = 0;   // time covered
    };

    explicit EventLoopProbe(std::chrono::milliseconds interval = std::chrono::milliseconds(1), QObject* parent = nullptr);

    void start();
    // Records the gap up to now; later stalls are not counted.
    void stop();
    bool running() const { return m_timer.isActive(); }

    // Closes the gap running now under the current phase; later gaps count for `phase`.
    void setPhase(const QString& phase);
    QStringList phases() const { return m_phaseNames; }

    // Over every phase when `phase` is empty.
    Stats stats(const QString& phase = {}) const;
    // One line per phase and one for all: gaps, longest, 99th percentile, median.
    QString report() const;

    // Told of every gap as it closes (in ms), for tools that name what ran in a long one.
    void setGapObserver(std::function<void(double gapMs)> observer) { m_observer = std::move(observer); }

    // The value below which `fraction` of `values` lie (nearest rank); 0 for none.
    static double percentile(std::vector<double> values, double fraction);

private:
    void tick();
    void record();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    int m_phase = 0;
    QStringList m_phaseNames{QStringLiteral("start")};
    struct Gap {
        double ms;
        int phase;
    };
    std::vector<Gap> m_gaps;
    std::function<void(double)> m_observer;
};
