#pragma once

// Ours next to a baseline doing the same work, measured in rounds. Within a round the two
// run one right after the other, the order alternating from round to round, so that load
// from elsewhere on the machine weighs on both alike; each round gives a ratio and the
// median ratio is what counts against the target.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace Bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU seconds (user and system) of the whole process so far, every thread counted.
inline double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double secondsOf(auto&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a then b in even rounds, b then a in odd ones.
inline void alternate(int round, auto&& a, auto&& b)
{
    if (round % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

class Comparison {
public:
    enum class Goal {
        FasterThan, // ratio = baseline seconds / our seconds: our speed as a share of the baseline's
        CostsAtMost // ratio = our figure / the baseline's (time to start, memory): lower is better
    };

    // `items` is the work done by each side in one round, for the rates printed; `unit` names it.
    Comparison(std::string title, Goal goal, double target, double items = 1, std::string unit = "")
        : m_title(std::move(title)), m_goal(goal), m_target(target), m_items(items), m_unit(std::move(unit))
    {
    }

    void add(double ours, double baseline)
    {
        m_ours.push_back(ours);
        m_baseline.push_back(baseline);
    }

    // One round: times both sides with a steady clock, in alternating order. The process's
    // CPU time is noted too: wall time far above it means the side waited (for the disk, for
    // a thread to be scheduled on a busy machine).
    void timeRound(int round, auto&& ours, auto&& baseline)
    {
        double o = 0, b = 0, oc = 0, bc = 0;
        const auto timed = [](auto&& work, double& wall, double& cpu) {
            const double c0 = processCpuSeconds();
            wall = secondsOf(work);
            cpu = processCpuSeconds() - c0;
        };
        alternate(round, [&] { timed(ours, o, oc); }, [&] { timed(baseline, b, bc); });
        add(o, b);
        m_oursCpu.push_back(oc);
        m_baselineCpu.push_back(bc);
    }

    double ratio(size_t round) const
    {
        if (m_goal == Goal::FasterThan)
            return m_ours[round] > 0 ? m_baseline[round] / m_ours[round] : 0;
        return m_baseline[round] > 0 ? m_ours[round] / m_baseline[round] : 0;
    }

    double medianRatio() const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < m_ours.size(); ++i)
            ratios.push_back(ratio(i));
        return median(ratios);
    }

    bool holds() const
    {
        if (m_ours.empty())
            return false;
        const double r = medianRatio();
        return m_goal == Goal::FasterThan ? r >= m_target : r <= m_target;
    }

    std::string verdict() const
    {
        char line[256];
        std::snprintf(line, sizeof line, "median ratio %.3f, target %s %.2f: %s", medianRatio(),
                      m_goal == Goal::FasterThan ? "at least" : "at most", m_target, holds() ? "holds" : "MISSED");
        return line;
    }

    const std::string& title() const { return m_title; }

    // Every round (figures and ratio; only the ratios when there are many rounds, with the
    // median figures of each side), then the verdict.
    void print(const char* oursName = "ours", const char* baselineName = "baseline") const
    {
        std::printf("\n%s\n", m_title.c_str());
        if (m_ours.size() > kRoundsShownInFull) {
            const double o = median(m_ours), b = median(m_baseline);
            if (m_goal == Goal::FasterThan)
                std::printf("  medians of %zu rounds: %s %.1f %s/s, %s %.1f %s/s\n", m_ours.size(), oursName,
                            m_items / o, m_unit.c_str(), baselineName, m_items / b, m_unit.c_str());
            else
                std::printf("  medians of %zu rounds: %s %.2f %s, %s %.2f %s\n", m_ours.size(), oursName, o,
                            m_unit.c_str(), baselineName, b, m_unit.c_str());
            std::printf("  ratio by round:");
            for (size_t i = 0; i < m_ours.size(); ++i)
                std::printf("%s%.3f", i % 10 == 0 ? "\n    " : " ", ratio(i));
            std::printf("\n  %s\n", verdict().c_str());
            std::fflush(stdout);
            return;
        }
        for (size_t i = 0; i < m_ours.size(); ++i) {
            if (m_goal == Goal::FasterThan && i < m_oursCpu.size())
                std::printf("  round %2zu: %s %10.1f %s/s (CPU %5.1f%%), %s %10.1f %s/s (CPU %5.1f%%), ratio %.3f\n",
                            i + 1, oursName, m_items / m_ours[i], m_unit.c_str(), 100 * m_oursCpu[i] / m_ours[i],
                            baselineName, m_items / m_baseline[i], m_unit.c_str(),
                            100 * m_baselineCpu[i] / m_baseline[i], ratio(i));
            else if (m_goal == Goal::FasterThan)
                std::printf("  round %2zu: %s %10.1f %s/s, %s %10.1f %s/s, ratio %.3f\n", i + 1, oursName,
                            m_items / m_ours[i], m_unit.c_str(), baselineName, m_items / m_baseline[i], m_unit.c_str(),
                            ratio(i));
            else
                std::printf("  round %2zu: %s %10.2f %s, %s %10.2f %s, ratio %.3f\n", i + 1, oursName, m_ours[i],
                            m_unit.c_str(), baselineName, m_baseline[i], m_unit.c_str(), ratio(i));
        }
        std::printf("  %s\n", verdict().c_str());
        std::fflush(stdout);
    }

private:
    static constexpr size_t kRoundsShownInFull = 16;
    std::string m_title;
    Goal m_goal;
    double m_target;
    double m_items;
    std::string m_unit;
    std::vector<double> m_ours;
    std::vector<double> m_baseline;
    std::vector<double> m_oursCpu;
    std::vector<double> m_baselineCpu;
};

// The closing lines of a benchmark: each comparison's verdict; true when every target holds.
inline bool summarize(const std::vector<const Comparison*>& comparisons)
{
    bool all = true;
    std::printf("\nSummary\n");
    for (const Comparison* c : comparisons) {
        std::printf("  %-58s %s\n", c->title().c_str(), c->verdict().c_str());
        all = all && c->holds();
    }
    std::printf("  %s\n", all ? "every target holds" : "a target is MISSED");
    std::fflush(stdout);
    return all;
}

} // namespace Bench
