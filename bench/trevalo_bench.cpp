// Figures of the real window driven over a pseudo-terminal by a player on threads of its own:
// receive throughput and CPU cost per frame, memory per listed line, key latency, replay pacing,
// idle cost, a soak, and the time to the first shown window. Prints one table.
//
//   trevalo_bench [--quick] [--only NAME,...]
//   NAME: throughput, memory, latency, flood-latency, replay, idle, soak, startup
#include "application.h"
#include "bench_report.h"
#include "form_child.h"
#include "framelist.h"
#include "keys.h"
#include "mainwindow.h"
#include "player_threads.h"
#include "receiver.h"
#include "recording_boxes.h"
#include "window_on_pty.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using bench::Number;
using bench::Report;
using bench::Stats;

namespace
{

const char kStartupChild[] = "--startup-child";

struct Options {
    bool quick = false;
    QStringList only; // empty: every measurement
    bool wants(const char *name) const
    {
        return only.isEmpty() || only.contains(QLatin1String(name));
    }
};

double Ms(std::int64_t ns)
{
    return double(ns) / 1e6;
}

QString ReaderNote(bool realTime)
{
    return realTime ? QStringLiteral(" (reader thread real-time)")
                    : QStringLiteral(" (reader thread at normal priority: not allowed real-time)");
}

// Waits for `count` bytes at the player and adds the gaps between them; false when they did not
// all come.
bool AddGaps(PlayerReader &reader, int count, std::vector<double> &gaps)
{
    if (!reader.waitForCount(std::size_t(count), 5s))
        return false;
    const auto arrivals = reader.arrivals();
    for (std::size_t i = 1; i < std::size_t(count); ++i)
        gaps.push_back(Ms(arrivals[i].ns - arrivals[i - 1].ns));
    return true;
}

// Runs the event loop until the list shows `lines` lines; false after `within`.
bool RunUntilListed(FrameListModel &model, int lines, std::chrono::milliseconds within)
{
    if (model.lineCount() >= lines)
        return true;
    QEventLoop loop;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (model.lineCount() >= lines)
            loop.quit();
    });
    QTimer::singleShot(within, &loop, &QEventLoop::quit);
    loop.exec();
    return model.lineCount() >= lines;
}

// Runs the event loop, with nothing else going on, for the time given.
void RunIdle(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A frame's list line, as the receiver formats it.
std::string HexLine(const QByteArray &bytes)
{
    std::string line;
    line.reserve(std::size_t(bytes.size()) * trevalo::kHexGroupLength);
    for (const char c : bytes)
        trevalo::AppendHexGroup(line, static_cast<std::uint8_t>(c));
    return line;
}

// The window on a fresh pseudo-terminal, shown, with the message boxes recorded.
struct Bench : WindowOnPty {
    Bench()
    {
        if (!ready()) {
            std::fprintf(stderr, "the window is not up on a pseudo-terminal (%s)\n",
                         qPrintable(pty.slavePath()));
            std::exit(2);
        }
    }
    ~Bench()
    {
        if (!boxes.boxes.isEmpty())
            std::fprintf(stderr, "note: %d message box(es), first: %s\n", int(boxes.boxes.size()),
                         qPrintable(boxes.boxes.first().text));
    }
};

// ---------------------------------------------------------------------------------------------
// Receive throughput and CPU per frame, with a list already holding `prefill` lines.

struct FloodResult {
    double framesPerSecond = 0;
    double processCpuUsPerFrame = 0; // the whole process, the player's writing thread included
    double windowCpuUsPerFrame = 0;  // the process less the player's thread
    double heapBytesPerFrame = 0;    // heap growth over the flood per listed frame
    double listBytesPerLine = 0;     // the model's own count per line
    bool complete = false;
};

FloodResult Flood(int prefill, int frames)
{
    Bench b;
    FrameListModel &model = b.form->ListModel();
    if (prefill > 0) {
        for (int i = 0; i < prefill; ++i)
            model.queueLine(HexLine(StatusFrame(std::size_t(i))));
        model.flush();
        QCoreApplication::processEvents();
    }
    const QByteArray flood = StatusFrames(std::size_t(frames));
    const std::size_t listBefore = model.memoryBytes();
    const std::int64_t heapBefore = bench::HeapInUse();
    const std::int64_t cpuBefore = ProcessCpuNs();

    FloodResult r;
    std::int64_t endNs = 0;
    std::int64_t writerCpu = 0;
    std::int64_t writerStart = 0;
    {
        PlayerWriter writer(b.pty.masterFd(), flood);
        r.complete = RunUntilListed(model, prefill + frames, 600s);
        endNs = MonotonicNs();
        writer.waitFinished(10s);
        writerCpu = writer.cpuNs();
        writerStart = writer.startNs();
    }
    const std::int64_t cpu = ProcessCpuNs() - cpuBefore;
    QCoreApplication::processEvents();
    const std::int64_t heapAfter = bench::HeapInUse();

    const int listed = model.lineCount() - prefill;
    r.framesPerSecond = listed / (double(endNs - writerStart) / 1e9);
    r.processCpuUsPerFrame = double(cpu) / 1e3 / listed;
    r.windowCpuUsPerFrame = double(cpu - writerCpu) / 1e3 / listed;
    r.heapBytesPerFrame = double(heapAfter - heapBefore) / listed;
    r.listBytesPerLine = double(model.memoryBytes() - listBefore) / listed;
    return r;
}

// The run with the median rate of a few: one run's rate swings by a third on this machine with
// whatever else the two cores are doing, which would decide a comparison between list sizes.
FloodResult MedianFlood(int prefill, int frames, int runs)
{
    std::vector<FloodResult> results;
    for (int i = 0; i < runs; ++i)
        results.push_back(Flood(prefill, frames));
    std::sort(results.begin(), results.end(), [](const FloodResult &a, const FloodResult &b) {
        return a.framesPerSecond < b.framesPerSecond;
    });
    return results[results.size() / 2];
}

void MeasureThroughput(const Options &options, Report &report)
{
    const int frames = options.quick ? 100000 : 1000000;
    const int runs = options.quick ? 1 : 3;
    report.condition(QStringLiteral("Throughput: %1 six-byte frames written by the player as fast "
                                    "as the pseudo-terminal takes them, per list size; the run "
                                    "with the median rate of %2.")
                         .arg(Number(frames))
                         .arg(runs));
    double rateAtZero = 0;
    for (const int prefill : {0, 100000, 1000000}) {
        const FloodResult r = MedianFlood(prefill, frames, runs);
        const QString at = QStringLiteral(" (%1 lines listed before)").arg(Number(prefill));
        if (!r.complete)
            report.add(QStringLiteral("Receive throughput") + at, QStringLiteral("incomplete"), {},
                       bench::Verdict::Missed);
        report.addAtLeast(QStringLiteral("Receive throughput, frames/s") + at, r.framesPerSecond,
                          250000, {}, 0);
        report.addAtMost(QStringLiteral("Window CPU per frame (process less player thread)") + at,
                         r.windowCpuUsPerFrame, 3.7, QStringLiteral(" us"), 2);
        report.add(QStringLiteral("Process CPU per frame, player thread included") + at,
                   Number(r.processCpuUsPerFrame, 2) + QStringLiteral(" us"));
        if (prefill == 0)
            rateAtZero = r.framesPerSecond;
        else
            report.addAtLeast(QStringLiteral("Rate relative to an empty list") + at,
                              100.0 * r.framesPerSecond / rateAtZero, 80, QStringLiteral(" %"), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Heap per listed line: straight into the list, and through the whole receive path.

void MeasureMemory(const Options &options, Report &report)
{
    const int lines = options.quick ? 100000 : 1000000;
    {
        FrameListModel model;
        std::vector<std::string> texts;
        texts.reserve(100);
        for (int i = 0; i < 100; ++i)
            texts.push_back(HexLine(StatusFrame(std::size_t(i))));
        const std::int64_t before = bench::HeapInUse();
        for (int i = 0; i < lines; ++i)
            model.queueLine(texts[std::size_t(i % 100)]);
        model.flush();
        const std::int64_t after = bench::HeapInUse();
        report.addAtMost(QStringLiteral("Heap per listed six-byte line, lines put in the list "
                                        "directly (%1 lines)")
                             .arg(Number(lines)),
                         double(after - before) / lines, 32, QStringLiteral(" B"), 1);
        report.add(QStringLiteral("List's own count (memoryBytes) per line, same list"),
                   Number(double(model.memoryBytes()) / lines, 1) + QStringLiteral(" B"));
    }
    const FloodResult r = Flood(0, lines);
    report.addAtMost(QStringLiteral("Heap per listed six-byte frame through the receive path "
                                    "(%1 frames)")
                         .arg(Number(lines)),
                     r.heapBytesPerFrame, 32, QStringLiteral(" B"), 1);
}

// ---------------------------------------------------------------------------------------------
// Key latency: from the click on a key button to the byte at the player.

void MeasureLatency(const Options &options, Report &report)
{
    const int presses = options.quick ? 200 : 1000;
    Bench b;
    PlayerReader reader(b.pty.masterFd());
    const bool realTime = reader.setRealTimePriority();
    QAbstractButton *button = keyButton(*b.form, 47);
    std::vector<double> latencies;
    latencies.reserve(std::size_t(presses));
    for (int i = 0; i < presses; ++i) {
        QCoreApplication::processEvents();
        const std::int64_t start = MonotonicNs();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!reader.waitForCount(std::size_t(i) + 1, 5s))
            break;
        latencies.push_back(Ms(reader.arrivals()[std::size_t(i)].ns - start));
    }
    const Stats stats(latencies);
    report.condition(QStringLiteral("Key latency: %1 clicks on the Play key (QTest::mouseClick), "
                                    "time to the byte read at the player's end%2.")
                         .arg(presses)
                         .arg(ReaderNote(realTime)));
    report.addAtMost(QStringLiteral("Key click to byte at the player, median"), stats.median(), 1,
                     QStringLiteral(" ms"), 3);
    report.addAtMost(QStringLiteral("Key click to byte at the player, 99th percentile"),
                     stats.percentile(99), 5, QStringLiteral(" ms"), 3);
    report.add(QStringLiteral("Key click to byte at the player, maximum"),
               Number(stats.max(), 3) + QStringLiteral(" ms"));
    if (int(stats.count()) != presses)
        report.add(QStringLiteral("Key presses that reached the player"),
                   QStringLiteral("%1 of %2").arg(stats.count()).arg(presses), {},
                   bench::Verdict::Missed);
}

// Key presses while the player floods the line: each click is posted behind whatever the flood
// has queued, as an operator's click is.
void MeasureLatencyUnderFlood(const Options &options, Report &report)
{
    const int frames = options.quick ? 1000000 : 5000000;
    const int presses = 20;
    Bench b;
    PlayerReader reader(b.pty.masterFd());
    const bool realTime = reader.setRealTimePriority();
    QAbstractButton *button = keyButton(*b.form, 47);
    std::vector<double> latencies;
    {
        PlayerWriter writer(b.pty.masterFd(), StatusFrames(std::size_t(frames)));
        RunIdle(100ms);
        for (int i = 0; i < presses && !writer.finished(); ++i) {
            const std::int64_t start = MonotonicNs();
            postClick(button);
            const std::int64_t giveUp = start + 5'000'000'000LL;
            while (reader.count() < std::size_t(i) + 1 && MonotonicNs() < giveUp)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (reader.count() < std::size_t(i) + 1 || writer.finished())
                break; // lost, or the flood was over before the byte came
            latencies.push_back(Ms(reader.arrivals()[std::size_t(i)].ns - start));
            RunIdle(20ms);
        }
        writer.stop();
        writer.waitFinished(10s);
    }
    const Stats stats(latencies);
    report.condition(QStringLiteral("Key latency under flood: up to %1 posted clicks on the Play "
                                    "key while the player writes %2 frames as fast as it can%3.")
                         .arg(presses)
                         .arg(Number(frames))
                         .arg(ReaderNote(realTime)));
    report.addAtMost(QStringLiteral("Key click to byte at the player during a flood, median "
                                    "(%1 clicks)")
                         .arg(stats.count()),
                     stats.median(), 100, QStringLiteral(" ms"), 2);
    report.addAtMost(QStringLiteral("Key click to byte at the player during a flood, maximum"),
                     stats.max(), 100, QStringLiteral(" ms"), 2);
}

// ---------------------------------------------------------------------------------------------
// Replay pacing of a ten-key command slot.

void MeasureReplay(const Options &options, Report &report)
{
    constexpr int kKeys = 10;
    const int replays = options.quick ? 5 : 40;
    Bench b;
    TForm1 &form = *b.form;
    child<QRadioButton>(form, "RadioButton2")->setChecked(true); // combination mode
    for (int key = 1; key <= kKeys; ++key)
        keyButton(form, key)->click();
    child<QAbstractButton>(form, "Button7")->click(); // "Copy" into slot 1
    QAbstractButton *command = child<QAbstractButton>(form, "Button1");
    PlayerReader reader(b.pty.masterFd());
    const bool realTime = reader.setRealTimePriority();

    // "50mSec": the gaps between bytes as the player sees them, and the same pacing by a bare loop
    // on the same pseudo-terminal (what the player's end sees of the kernel's own delivery, which
    // hands pseudo-terminal bytes on from a worker thread). The two take turns round by round, so
    // that both meet the same load of the machine.
    child<QRadioButton>(form, "RadioButton3")->setChecked(true);
    std::vector<double> gaps;
    std::vector<double> bareGaps;
    std::vector<double> durations;
    const int bareFd = ::open(b.pty.slavePath().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    for (int r = 0; r < replays; ++r) {
        QCoreApplication::processEvents();
        reader.clear();
        const std::int64_t start = MonotonicNs();
        QTest::mouseClick(command, Qt::LeftButton);
        durations.push_back(Ms(MonotonicNs() - start));
        if (!AddGaps(reader, kKeys, gaps))
            break;
        if (bareFd < 0)
            continue;
        reader.clear();
        for (int i = 0; i < kKeys; ++i) {
            const unsigned char byte = 0xC9;
            if (::write(bareFd, &byte, 1) != 1)
                break;
            trevalo::SleepMilliseconds(50);
        }
        if (!AddGaps(reader, kKeys, bareGaps))
            break;
    }
    if (bareFd >= 0)
        ::close(bareFd);
    const Stats gap(gaps);
    const Stats held(durations);
    const Stats bare(bareGaps);
    report.condition(QStringLiteral("Replay: a ten-key slot replayed %1 times with \"50mSec\", "
                                    "each followed by a bare loop of ten writes and 50 ms sleeps "
                                    "on the same pseudo-terminal, then %1 times with \"0mSec\"; "
                                    "gaps as seen at the player's end%2.")
                         .arg(replays)
                         .arg(ReaderNote(realTime)));
    const auto paced = [](double ms) { return ms >= 50 && ms <= 52; };
    const QString target = QStringLiteral("50 to 52 ms");
    report.add(QStringLiteral("Replay \"50mSec\": gap between bytes, minimum"),
               Number(gap.min(), 2) + QStringLiteral(" ms"), target,
               paced(gap.min()) ? bench::Verdict::Met : bench::Verdict::Missed);
    report.add(QStringLiteral("Replay \"50mSec\": gap between bytes, median"),
               Number(gap.median(), 2) + QStringLiteral(" ms"), target,
               paced(gap.median()) ? bench::Verdict::Met : bench::Verdict::Missed);
    // The replay's spread against the bare loop's, measured in the same run.
    const double lowOff = std::abs(gap.percentile(1) - bare.percentile(1));
    const double highOff = std::abs(gap.percentile(99) - bare.percentile(99));
    report.add(QStringLiteral("Replay \"50mSec\": gap between bytes, 1st / 99th percentile"),
               Number(gap.percentile(1), 2) + QStringLiteral(" / ") +
                   Number(gap.percentile(99), 2) + QStringLiteral(" ms"),
               QStringLiteral("within 0.5 ms of the bare loop's"),
               lowOff <= 0.5 && highOff <= 0.5 ? bench::Verdict::Met : bench::Verdict::Missed);
    report.add(QStringLiteral("Replay \"50mSec\": gap between bytes, maximum"),
               Number(gap.max(), 2) + QStringLiteral(" ms"), target,
               paced(gap.max()) ? bench::Verdict::Met : bench::Verdict::Missed);
    report.add(QStringLiteral("Replay \"50mSec\": window held per replay, median"),
               Number(held.median(), 1) + QStringLiteral(" ms"));
    report.add(QStringLiteral("For comparison: a bare loop writing a byte and sleeping 50 ms, "
                              "gap at the player, min / 1st pct / median / 99th pct / max"),
               Number(bare.min(), 2) + QStringLiteral(" / ") + Number(bare.percentile(1), 2) +
                   QStringLiteral(" / ") + Number(bare.median(), 2) + QStringLiteral(" / ") +
                   Number(bare.percentile(99), 2) + QStringLiteral(" / ") + Number(bare.max(), 2) +
                   QStringLiteral(" ms"));

    // "0mSec": the whole slot, from the click to the last byte at the player.
    child<QRadioButton>(form, "RadioButton4")->setChecked(true);
    std::vector<double> slotTimes;
    for (int r = 0; r < replays; ++r) {
        QCoreApplication::processEvents();
        reader.clear();
        const std::int64_t start = MonotonicNs();
        QTest::mouseClick(command, Qt::LeftButton);
        if (!reader.waitForCount(kKeys, 5s))
            break;
        slotTimes.push_back(Ms(reader.arrivals()[kKeys - 1].ns - start));
    }
    const Stats slotTime(slotTimes);
    report.add(QStringLiteral("Replay \"0mSec\": click to the tenth byte, median (maximum)"),
               Number(slotTime.median(), 3) + QStringLiteral(" ms (") + Number(slotTime.max(), 3) +
                   QStringLiteral(" ms)"));
}

// ---------------------------------------------------------------------------------------------
// CPU time of the idle window with its port open.

void MeasureIdle(const Options &options, Report &report)
{
    const auto duration = options.quick ? 2000ms : 10000ms;
    Bench b;
    PlayerReader reader(b.pty.masterFd()); // the player listens, as a real one would
    RunIdle(500ms);                        // let the first paint and the like pass
    const std::int64_t cpuBefore = ProcessCpuNs();
    const std::int64_t wallBefore = MonotonicNs();
    RunIdle(duration);
    const double cpuMs = Ms(ProcessCpuNs() - cpuBefore);
    const double seconds = double(MonotonicNs() - wallBefore) / 1e9;
    report.addAtMost(QStringLiteral("CPU time of the idle window, port open, per 10 s (%1 s "
                                    "measured)")
                         .arg(Number(seconds, 1)),
                     cpuMs * 10 / seconds, 10, QStringLiteral(" ms"), 2);
}

// ---------------------------------------------------------------------------------------------
// Soak: many frames through the real window, then the list emptied.

void MeasureSoak(const Options &options, Report &report)
{
    const int frames = options.quick ? 200000 : 1000000;
    Bench b;
    TForm1 &form = *b.form;
    FrameListModel &model = form.ListModel();
    // Warm up every path once (buffers that grow to their working size and stay).
    {
        PlayerWriter warmup(b.pty.masterFd(), StatusFrames(10000));
        RunUntilListed(model, 10000, 60s);
    }
    form.ListBox1DblClick();
    RunIdle(200ms);
    const QByteArray flood = StatusFrames(std::size_t(frames));
    const std::int64_t heapBefore = bench::HeapInUse();
    const std::int64_t rssBefore = bench::ResidentBytes();
    bool complete = false;
    {
        PlayerWriter writer(b.pty.masterFd(), flood);
        complete = RunUntilListed(model, frames, 600s);
        writer.waitFinished(10s);
    }
    RunIdle(200ms);
    const std::int64_t heapFull = bench::HeapInUse();
    const double perFrame = double(heapFull - heapBefore) / frames;
    const double listPerLine = double(model.memoryBytes()) / frames;
    form.ListBox1DblClick(); // the operator empties the list
    RunIdle(1000ms);         // and the frames have stopped
    const std::int64_t heapAfter = bench::HeapInUse();
    const std::int64_t rssAfter = bench::ResidentBytes();

    report.condition(QStringLiteral("Soak: %1 frames through the window, then the list emptied "
                                    "by a double-click.")
                         .arg(Number(frames)));
    if (!complete)
        report.add(QStringLiteral("Soak"), QStringLiteral("incomplete"), {},
                   bench::Verdict::Missed);
    const double excess = 100.0 * (perFrame - listPerLine) / listPerLine;
    report.add(QStringLiteral("Soak: heap growth per frame vs the list's own cost per line"),
               Number(perFrame, 2) + QStringLiteral(" B vs ") + Number(listPerLine, 2) +
                   QStringLiteral(" B (") + (excess >= 0 ? QStringLiteral("+") : QString()) +
                   Number(excess, 1) + QStringLiteral(" %)"),
               QStringLiteral("within 10 %"),
               std::abs(excess) <= 10 ? bench::Verdict::Met : bench::Verdict::Missed);
    const double left = double(heapAfter - heapBefore);
    report.add(QStringLiteral("Soak: heap left after the list was emptied"),
               Number(left / 1024, 1) + QStringLiteral(" KiB"), QStringLiteral("~0"),
               std::abs(left) <= 64 * 1024 ? bench::Verdict::Met : bench::Verdict::Missed);
    report.add(QStringLiteral("Soak: resident size before / full / after emptying"),
               Number(double(rssBefore) / 1048576, 1) + QStringLiteral(" / ") +
                   Number(double(heapFull - heapBefore + rssBefore) / 1048576, 1) +
                   QStringLiteral(" (est.) / ") + Number(double(rssAfter) / 1048576, 1) +
                   QStringLiteral(" MiB"));
}

// ---------------------------------------------------------------------------------------------
// Start-up: process start to the first shown window, in child processes.

// Notes the first expose of the window and its first paint, then ends the program.
class FirstPaintWatcher : public QObject
{
public:
    FirstPaintWatcher(QWidget &form, QWindow &window) : form_(form), window_(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &window_ && event->type() == QEvent::Expose && exposeNs_ == 0 &&
            window_.isExposed())
            exposeNs_ = MonotonicNs();
        if (watched == &form_ && event->type() == QEvent::Paint && paintNs_ == 0) {
            paintNs_ = MonotonicNs();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
    std::int64_t exposeNs() const { return exposeNs_; }
    std::int64_t paintNs() const { return paintNs_; }

private:
    QWidget &form_;
    QWindow &window_;
    std::int64_t exposeNs_ = 0;
    std::int64_t paintNs_ = 0;
};

// The program as app/main.cpp builds it, on a port that surely does not exist (the warning is
// recorded instead of shown): prints when its window was first exposed and first painted.
int StartupChild(int argc, char **argv)
{
    TApplication app(argc, argv);
    RecordingBoxes boxes;
    TForm1 form(QStringLiteral("Com9999"));
    form.winId(); // the window handle exists from here on, before it is shown
    FirstPaintWatcher watcher(form, *form.windowHandle());
    form.windowHandle()->installEventFilter(&watcher);
    form.installEventFilter(&watcher);
    form.show();
    QTimer::singleShot(30s, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%lld %lld\n", static_cast<long long>(watcher.exposeNs()),
                static_cast<long long>(watcher.paintNs()));
    return watcher.paintNs() != 0 ? 0 : 1;
}

void MeasureStartup(const Options &options, Report &report)
{
    const int starts = options.quick ? 3 : 10;
    std::vector<double> toExpose;
    std::vector<double> toPaint;
    for (int i = 0; i < starts; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::int64_t spawnNs = MonotonicNs();
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kStartupChild)});
        if (!child.waitForFinished(60000) || child.exitCode() != 0)
            continue;
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 2)
            continue;
        toExpose.push_back(Ms(fields[0].toLongLong() - spawnNs));
        toPaint.push_back(Ms(fields[1].toLongLong() - spawnNs));
    }
    const Stats expose(toExpose);
    const Stats paint(toPaint);
    report.condition(QStringLiteral("Start-up: %1 starts of the program (TApplication and TForm1 "
                                    "on a missing port, warning recorded), from before the spawn.")
                         .arg(starts));
    report.add(
        QStringLiteral("Process start to the window exposed, median of %1").arg(expose.count()),
        Number(expose.median(), 1) + QStringLiteral(" ms"));
    report.add(QStringLiteral("Process start to the window's first paint, median of %1")
                   .arg(paint.count()),
               Number(paint.median(), 1) + QStringLiteral(" ms"));
}

Options ParseOptions(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--quick")) {
            options.quick = true;
        } else if (arg == QLatin1String("--only") && i + 1 < arguments.size()) {
            options.only = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            std::fprintf(stderr,
                         "usage: trevalo_bench [--quick] [--only NAME,...]\n"
                         "NAME: throughput, memory, latency, flood-latency, replay, idle, soak, "
                         "startup\n");
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // The window is measured off screen unless a platform is asked for.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::string(argv[1]) == kStartupChild)
        return StartupChild(argc, argv);

    QApplication app(argc, argv);
    const Options options = ParseOptions(app.arguments());
    Report report;
    report.condition(QStringLiteral("trevalo_bench%1, Qt %2, platform %3, %4 CPUs")
                         .arg(options.quick ? QStringLiteral(" --quick") : QString(),
                              QString::fromLatin1(qVersion()), QGuiApplication::platformName())
                         .arg(QThread::idealThreadCount()));

    const std::vector<std::pair<const char *, std::function<void(const Options &, Report &)>>>
        measurements = {{"throughput", MeasureThroughput},
                        {"memory", MeasureMemory},
                        {"latency", MeasureLatency},
                        {"flood-latency", MeasureLatencyUnderFlood},
                        {"replay", MeasureReplay},
                        {"idle", MeasureIdle},
                        {"soak", MeasureSoak},
                        {"startup", MeasureStartup}};
    for (const auto &[name, measure] : measurements) {
        if (!options.wants(name))
            continue;
        std::fprintf(stderr, "measuring %s...\n", name);
        measure(options, report);
    }
    report.print();
    return 0;
}
