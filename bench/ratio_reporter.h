/*
 * Records the items_per_second rate of each benchmark run as results arrive, then, after the usual
 * console output ends, pairs every name containing "/ours" with its "/baseline" twin and prints
 * their ratio. Pairs missing a baseline, or whose baseline rate is zero, print nothing.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Console output plus, at the end, one line per pair "<what>/ours" vs "<what>/baseline":
// ours divided by baseline in items per second (above 1 means ours is faster).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows (mean, median, spread) and failed runs are skipped, so only measured
            // iterations feed the ratios.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto it = run.counters.find("items_per_second");
            // With repetitions, a later run of the same name overwrites the earlier rate.
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (ours / baseline, items per second):\n");
        for (const auto& [name, rate] : m_rates) {
            const auto slash = name.find("/ours");
            if (slash == std::string::npos)
                continue;
            // For example "copy/ours/64" becomes "copy/baseline/64"; slash + 5 skips the five
            // characters of "/ours".
            const std::string baseline = name.substr(0, slash) + "/baseline" + name.substr(slash + 5);
            auto other = m_rates.find(baseline);
            if (other != m_rates.end() && other->second > 0)
                std::printf("  %-40s %8.3f  (%.0f vs %.0f per second)\n", name.substr(0, slash).c_str(),
                            rate / other->second, rate, other->second);
        }
    }

private:
    // Keyed by full benchmark name, so ratios print in name order.
    std::map<std::string, double> m_rates;
};
