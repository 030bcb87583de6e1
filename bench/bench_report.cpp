/*
 * Reads memory counters, computes order statistics and collects benchmark results for a Markdown
 * table. Stats sorts its samples once, on construction, so its queries only index into them. The
 * addAtMost and addAtLeast methods format through Number and hand add a verdict; nothing is
 * written until print walks the stored conditions and rows in the order they were added.
 */
#include "bench_report.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace bench
{

std::int64_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return std::int64_t(info.uordblks) + std::int64_t(info.hblkhd);
}

std::int64_t ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm counts resident pages, hence the page size factor below.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE);
}

Stats::Stats(std::vector<double> samples) : sorted_(std::move(samples))
{
    std::sort(sorted_.begin(), sorted_.end());
}

double Stats::min() const
{
    return sorted_.empty() ? 0 : sorted_.front();
}
double Stats::max() const
{
    return sorted_.empty() ? 0 : sorted_.back();
}
double Stats::median() const
{
    // The result is a real sample, not an average: 1, 2, 3, 4 gives 2.
    return percentile(50);
}

double Stats::percentile(double p) const
{
    if (sorted_.empty())
        return 0;
    // Nearest rank: the smallest sample with at least p percent of the samples at or below it.
    const double rank = std::ceil(p / 100.0 * double(sorted_.size()));
    // Five samples at p = 50 give rank 3, index 2. Rank 0, from p = 0, takes the first sample; the
    // min keeps the index inside the vector.
    const std::size_t index = rank < 1 ? 0 : std::min(sorted_.size(), std::size_t(rank)) - 1;
    return sorted_[index];
}

QString Number(double value, int decimals)
{
    // A fixed locale keeps the separators independent of the machine's settings.
    QLocale locale(QLocale::English);
    return locale.toString(value, 'f', decimals);
}

void Report::condition(const QString &text)
{
    conditions_.push_back(text);
}

void Report::add(const QString &figure, const QString &measured, const QString &target,
                 Verdict verdict)
{
    rows_.push_back({figure, measured, target, verdict});
}

void Report::addAtMost(const QString &figure, double measured, double limit, const QString &unit,
                       int decimals)
{
    // The verdict uses the unrounded value: 32.04 against 32 prints as 32.0 at one decimal, yet is
    // missed.
    add(figure, Number(measured, decimals) + unit,
        QStringLiteral("<= ") + Number(limit, decimals) + unit,
        measured <= limit ? Verdict::Met : Verdict::Missed);
}

void Report::addAtLeast(const QString &figure, double measured, double limit, const QString &unit,
                        int decimals)
{
    add(figure, Number(measured, decimals) + unit,
        QStringLiteral(">= ") + Number(limit, decimals) + unit,
        measured >= limit ? Verdict::Met : Verdict::Missed);
}

int Report::missed() const
{
    // Rows added without a verdict don't count.
    return int(std::count_if(rows_.begin(), rows_.end(),
                             [](const Row &row) { return row.verdict == Verdict::Missed; }));
}

void Report::print() const
{
    std::printf("\n");
    for (const QString &text : conditions_)
        std::printf("%s\n", qPrintable(text));
    std::printf("\n| Figure | Measured | Target | |\n|---|---:|---|---|\n");
    for (const Row &row : rows_) {
        const char *verdict = row.verdict == Verdict::Met      ? "met"
                              : row.verdict == Verdict::Missed ? "**missed**"
                                                               : "";
        std::printf("| %s | %s | %s | %s |\n", qPrintable(row.figure), qPrintable(row.measured),
                    qPrintable(row.target), verdict);
    }
    std::fflush(stdout);
}

} // namespace bench
