// What the benchmark measures with and how it reports: heap counters, order statistics over
// samples, and the table of figures against their targets.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench
{

// Bytes the allocator has handed out and not yet taken back: small blocks from the arenas of all
// threads plus blocks that got their own mapping. glibc's counters, not the resident size: a
// freed block counts as freed even while the allocator keeps its pages.
std::int64_t HeapInUse();
// Resident memory of the process in bytes.
std::int64_t ResidentBytes();

// Order statistics of a sample (copied and sorted). Nearest-rank percentiles; 0 for no samples.
struct Stats {
    explicit Stats(std::vector<double> samples);
    double min() const;
    double median() const;
    double percentile(double p) const; // p from 0 to 100
    double max() const;
    std::size_t count() const { return sorted_.size(); }

private:
    std::vector<double> sorted_;
};

enum class Verdict { Met, Missed, None };

// The figures, printed as one Markdown table at the end, with the conditions they were taken under
// above it.
class Report
{
public:
    void condition(const QString &text);
    void add(const QString &figure, const QString &measured, const QString &target = {},
             Verdict verdict = Verdict::None);
    // measured <= limit: met.
    void addAtMost(const QString &figure, double measured, double limit, const QString &unit,
                   int decimals);
    // measured >= limit: met.
    void addAtLeast(const QString &figure, double measured, double limit, const QString &unit,
                    int decimals);
    void print() const;
    int missed() const;

private:
    struct Row {
        QString figure, measured, target;
        Verdict verdict;
    };
    std::vector<QString> conditions_;
    std::vector<Row> rows_;
};

// A number with a fixed number of decimals and thin thousands separators (1,000,000).
QString Number(double value, int decimals = 0);

} // namespace bench
