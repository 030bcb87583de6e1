// Figures of the real window driven over a pseudo-terminal by a player on threads of its own:
// receive throughput and CPU cost per frame, memory per listed line, a line of a million bytes,
// the time to empty the list, key latency, replay pacing, idle cost, a soak, the time to the first
// shown window, and CPU per frame at the line's own rate beside a bare reader and CuteCom. Prints
// one table.
//
//   trevalo_bench [--quick] [--only NAME,...] [--console-from BENCH]
//   BENCH: another build's trevalo_bench, whose window the line-rate figures measure beside this
//          one's, in the same runs
//   NAME: throughput, memory, long-line, clear, latency, flood-latency, replay, idle, soak,
//         startup, line-rate
#include "application.h"
#include "bench_report.h"
#include "form_child.h"
#include "framelist.h"
#include "hex.h"
#include "keys.h"
#include "mainwindow.h"
#include "player_threads.h"
#include "receiver.h"
#include "recording_boxes.h"
#include "window_on_pty.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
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
    // Another build's bench, whose window the line-rate figures measure beside this one's, so that
    // two builds are compared in one run; empty for none.
    QString consoleProgram;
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

// Puts a frame's line into the list as the receiver does: its bytes.
void QueueFrame(FrameListModel &model, const QByteArray &frame)
{
    model.queueLine(reinterpret_cast<const std::uint8_t *>(frame.constData()),
                    std::size_t(frame.size()));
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
            QueueFrame(model, StatusFrame(std::size_t(i)));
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
        std::vector<QByteArray> frames;
        frames.reserve(100);
        for (int i = 0; i < 100; ++i)
            frames.push_back(StatusFrame(std::size_t(i)));
        const std::int64_t before = bench::HeapInUse();
        for (int i = 0; i < lines; ++i)
            QueueFrame(model, frames[std::size_t(i % 100)]);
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
// A line of a million bytes: the player sends them without a terminator, then the terminator; the
// operator looks at the list, copies the line into Edit58 and empties the list.

// Runs the event loop until the condition holds; false after `within`.
bool RunUntil(const std::function<bool()> &condition, std::chrono::milliseconds within)
{
    const std::int64_t giveUp = MonotonicNs() + std::int64_t(within.count()) * 1000000;
    while (!condition()) {
        if (MonotonicNs() > giveUp)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Paints what is due now, as the next event-loop pass would.
void PaintNow()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// CPU and wall time of one call, in ms, with the painting it makes due.
struct Timed {
    double cpuMs = 0;
    double wallMs = 0;
};
Timed TimeWithPaint(const std::function<void()> &action)
{
    const std::int64_t cpu = ThreadCpuNs();
    const std::int64_t wall = MonotonicNs();
    action();
    PaintNow();
    return {Ms(ThreadCpuNs() - cpu), Ms(MonotonicNs() - wall)};
}

void MeasureLongLine(const Options &, Report &report)
{
    constexpr int kBytes = 1000000;
    Bench b;
    TForm1 &form = *b.form;
    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(3); // the list on screen
    auto *list = child<FrameListView>(form, "ListBox1");
    auto *edit = child<QLineEdit>(form, "Edit58");
    PaintNow();
    RunIdle(200ms);

    QByteArray body(kBytes, '\0');
    for (int i = 0; i < kBytes; ++i)
        body[i] = char(0x30 + i % 10); // content, never the terminator
    const std::int64_t heapStart = bench::HeapInUse();
    const std::int64_t rssStart = bench::ResidentBytes();
    bool arrived = false;
    {
        PlayerWriter writer(b.pty.masterFd(), body);
        arrived = RunUntil(
            [&] { return form.FormState().RxLine.size() == std::size_t(kBytes) * 3; }, 120s);
        writer.waitFinished(10s);
    }
    PaintNow();
    const std::int64_t heapAssembling = bench::HeapInUse();
    {
        PlayerWriter writer(b.pty.masterFd(), QByteArray(1, char(0xFF)));
        arrived = arrived && RunUntilListed(form.ListModel(), 1, 60s);
        writer.waitFinished(10s);
    }
    const Timed shown = TimeWithPaint([] {}); // the line is on screen
    RunIdle(200ms);
    const std::int64_t heapListed = bench::HeapInUse();
    const std::int64_t rssListed = bench::ResidentBytes();

    const QPoint topLine(20, list->lineHeight() / 2);
    const Timed copy =
        TimeWithPaint([&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, topLine); });
    const bool whole = edit->text().size() == qsizetype(kBytes + 1) * 3;
    const std::int64_t heapCopied = bench::HeapInUse();
    const std::int64_t rssCopied = bench::ResidentBytes();

    const Timed editPaint = TimeWithPaint([&] { edit->repaint(); });
    const Timed clear = TimeWithPaint([&] { form.ListBox1DblClick(); });
    RunIdle(200ms);
    const std::int64_t heapCleared = bench::HeapInUse();

    report.condition(QStringLiteral("Long line: the player sends %1 content bytes without a "
                                    "terminator, then 0xFF, with the list on screen; the line is "
                                    "clicked into Edit58, then the list is emptied.")
                         .arg(Number(kBytes)));
    if (!arrived)
        report.add(QStringLiteral("Long line"), QStringLiteral("incomplete"), {},
                   bench::Verdict::Missed);
    const auto perByte = [](std::int64_t bytes) { return double(bytes) / kBytes; };
    report.addAtMost(QStringLiteral("Long line: heap per received byte while unterminated"),
                     perByte(heapAssembling - heapStart), 8, QStringLiteral(" B"), 2);
    report.addAtMost(QStringLiteral("Long line: heap per received byte once listed and shown"),
                     perByte(heapListed - heapStart), 8, QStringLiteral(" B"), 2);
    report.add(QStringLiteral("Long line: resident size before / listed / copied into Edit58"),
               Number(double(rssStart) / 1048576, 1) + QStringLiteral(" / ") +
                   Number(double(rssListed) / 1048576, 1) + QStringLiteral(" / ") +
                   Number(double(rssCopied) / 1048576, 1) + QStringLiteral(" MiB"));
    report.add(QStringLiteral("Long line: first paint of the list with the line, CPU (wall)"),
               Number(shown.cpuMs, 1) + QStringLiteral(" ms (") + Number(shown.wallMs, 1) +
                   QStringLiteral(" ms)"));
    report.add(QStringLiteral("Long line: click into Edit58, CPU (wall), repaint included"),
               Number(copy.cpuMs, 1) + QStringLiteral(" ms (") + Number(copy.wallMs, 1) +
                   QStringLiteral(" ms)"));
    report.add(QStringLiteral("Long line: Edit58 holds every byte of the line"),
               whole ? QStringLiteral("yes")
                     : QStringLiteral("no: %1 characters").arg(edit->text().size()),
               QStringLiteral("yes"), whole ? bench::Verdict::Met : bench::Verdict::Missed);
    report.add(QStringLiteral("Long line: one repaint of Edit58 holding the copy, CPU (wall)"),
               Number(editPaint.cpuMs, 1) + QStringLiteral(" ms (") + Number(editPaint.wallMs, 1) +
                   QStringLiteral(" ms)"));
    report.add(QStringLiteral("Long line: heap per received byte with the copy in Edit58"),
               Number(perByte(heapCopied - heapStart), 2) + QStringLiteral(" B"));
    report.addAtMost(QStringLiteral("Long line: emptying the list, CPU, repaint included"),
                     clear.cpuMs, 100, QStringLiteral(" ms"), 2);
    report.add(
        QStringLiteral("Long line: heap left after emptying the list (Edit58 keeps its copy)"),
        Number(double(heapCleared - heapStart) / 1048576, 2) + QStringLiteral(" MiB"));
}

// ---------------------------------------------------------------------------------------------
// Emptying a list of many lines, with the list on screen.

void MeasureClear(const Options &options, Report &report)
{
    const int lines = options.quick ? 100000 : 1000000;
    Bench b;
    TForm1 &form = *b.form;
    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(3);
    FrameListModel &model = form.ListModel();
    for (int i = 0; i < lines; ++i)
        QueueFrame(model, StatusFrame(std::size_t(i)));
    model.flush();
    auto *list = child<FrameListView>(form, "ListBox1");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->lineHeight() / 2));
    PaintNow();
    const Timed clear = TimeWithPaint([&] { form.ListBox1DblClick(); });
    report.addAtMost(QStringLiteral("Emptying a list of %1 six-byte lines, CPU, repaint included")
                         .arg(Number(lines)),
                     clear.cpuMs, 100, QStringLiteral(" ms"), 2);
    report.add(QStringLiteral("The same, wall time"),
               Number(clear.wallMs, 2) + QStringLiteral(" ms"));
}

// ---------------------------------------------------------------------------------------------
// A received frame to its row on screen: the repaints that show received data are paced, so a
// frame waits for the next paced repaint. Frames come at 4800 baud's frame rate with the list
// shown, each written whole (its last byte at the write); the time to the list's next paint of
// its top row after it is listed.

class TopRowPaints final : public QObject
{
public:
    explicit TopRowPaints(QWidget &viewport, int lineHeight)
        : viewport_(viewport), lineHeight_(lineHeight)
    {
        viewport.installEventFilter(this);
    }
    std::vector<std::int64_t> ns;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &viewport_ && event->type() == QEvent::Paint &&
            static_cast<QPaintEvent *>(event)->region().intersects(
                QRect(0, 0, viewport_.width(), lineHeight_)))
            ns.push_back(MonotonicNs());
        return false;
    }

private:
    QWidget &viewport_;
    int lineHeight_;
};

void MeasureRowOnScreen(const Options &options, Report &report)
{
    const int frames = options.quick ? 150 : 600;
    constexpr int kFrameBytes = 6;
    Bench b;
    TForm1 &form = *b.form;
    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(3); // the list on screen
    auto *list = child<FrameListView>(form, "ListBox1");
    PaintNow();
    RunIdle(200ms);
    const int before = form.ListModel().lineCount();
    TopRowPaints paints(*list->viewport(), list->lineHeight());
    std::vector<std::int64_t> written(std::size_t(frames), 0);
    std::vector<std::int64_t> listed(std::size_t(frames), 0);
    QObject::connect(&form.ListModel(), &QAbstractItemModel::rowsInserted, list, [&] {
        const std::int64_t now = MonotonicNs();
        const int count = std::min(form.ListModel().lineCount() - before, frames);
        for (int i = count - 1; i >= 0 && listed[std::size_t(i)] == 0; --i)
            listed[std::size_t(i)] = now;
    });
    const QByteArray bytes = StatusFrames(std::size_t(frames));
    std::int64_t next = MonotonicNs();
    const std::int64_t period = 2291667 * kFrameBytes; // a character at 4800 baud, 11 bits
    for (int i = 0; i < frames; ++i) {
        next += period;
        while (MonotonicNs() < next)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (::write(b.pty.masterFd(), bytes.constData() + i * kFrameBytes, kFrameBytes) !=
            kFrameBytes)
            break;
        written[std::size_t(i)] = MonotonicNs();
    }
    RunUntil(
        [&] {
            return listed.back() != 0 && !paints.ns.empty() && paints.ns.back() >= listed.back();
        },
        5s);
    std::vector<double> latencies;
    for (int i = 0; i < frames; ++i) {
        const std::int64_t at = listed[std::size_t(i)];
        if (at == 0)
            continue;
        const auto paint = std::lower_bound(paints.ns.begin(), paints.ns.end(), at);
        if (paint != paints.ns.end())
            latencies.push_back(Ms(*paint - written[std::size_t(i)]));
    }
    const Stats stats(latencies);
    report.condition(
        QStringLiteral("Frame to screen: %1 six-byte frames, one write each, at 4800 baud's "
                       "frame rate with the list shown; from the write of a frame's last byte "
                       "to the list's first paint of its top row after the frame was listed.")
            .arg(frames));
    report.add(QStringLiteral("Frame's last byte to its row painted, median"),
               Number(stats.median(), 1) + QStringLiteral(" ms"));
    report.addAtMost(QStringLiteral("Frame's last byte to its row painted, maximum"), stats.max(),
                     40, QStringLiteral(" ms"), 1);
    if (int(stats.count()) != frames)
        report.add(QStringLiteral("Frames painted"),
                   QStringLiteral("%1 of %2").arg(stats.count()).arg(frames), {},
                   bench::Verdict::Missed);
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
// CPU per frame at the line's own rate, in child processes that this one feeds as the player: the
// console with the received-data list's tab in front and behind (and another build's, when
// asked), a bare reader (a notifier and a read, nothing shown) as the floor, the same reader with
// a plain list that shows each line as the console does (moved rows, only the new ones painted,
// 30 ms apart) as the floor of any window that shows its rows, and CuteCom when it is installed,
// after the warm-up and fresh, all in the same run and interleaved. The bytes come as a line
// delivers them at 4800 baud: one per write every character time, or eight per write every eight
// character times (a 16550 handing on its FIFO); and a flood.

const char kRateChild[] = "--rate-child";

// One character at 4800 baud with a start bit, eight data bits, parity and a stop bit.
constexpr std::int64_t kCharacterNs = 2291667;

// CPU time of another process so far, every live thread, in the scheduler's own nanoseconds (the
// tick-based counts of /proc/PID/stat are too coarse for a few hundred milliseconds).
std::int64_t CpuNsOf(qint64 pid, bool mainThreadOnly = false)
{
    const auto threadNs = [](const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::int64_t{0};
        return std::int64_t(file.readAll().split(' ').value(0).toLongLong());
    };
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    if (mainThreadOnly)
        return threadNs(QStringLiteral("%1/%2/schedstat").arg(tasks).arg(pid));
    std::int64_t sum = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sum += threadNs(QStringLiteral("%1/%2/schedstat").arg(tasks, task));
    return sum;
}

void SleepUntilNs(std::int64_t ns)
{
    timespec at{};
    at.tv_sec = time_t(ns / 1000000000);
    at.tv_nsec = long(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// Writes all of `bytes`, `perWrite` at a time, one write every `periodNs` (0: as fast as the line
// takes them, waiting in poll() while it is full). False when the line failed.
bool Feed(int master, const QByteArray &bytes, int perWrite, std::int64_t periodNs)
{
    std::int64_t next = MonotonicNs();
    for (qsizetype at = 0; at < bytes.size();) {
        if (periodNs > 0) {
            SleepUntilNs(next);
            next += periodNs;
        }
        const qsizetype want = std::min<qsizetype>(perWrite, bytes.size() - at);
        const ssize_t n = ::write(master, bytes.constData() + at, std::size_t(want));
        if (n > 0) {
            at += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

// Ends the program when its standard input closes, after printing what `figure` says.
void QuitAtEndOfInput(QCoreApplication &app, std::function<long long()> figure)
{
    auto *input = new QSocketNotifier(0, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [&app, input, figure] {
        char c;
        if (::read(0, &c, 1) > 0)
            return;
        input->setEnabled(false);
        std::printf("%lld\n", figure());
        std::fflush(stdout);
        app.quit();
    });
}

// The second floor: a plain list of frame lines, newest on top, of the console's list's size and
// line height, that keeps only the rows on screen. New rows are shown as the console shows them:
// at most once every 30 ms, the rows on screen moved down and only the new ones painted.
class PlainRowList final : public QWidget
{
public:
    static constexpr int kIntervalMs = 30;

    PlainRowList()
    {
        resize(185, 153);
        setAutoFillBackground(true);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Show(); });
    }

    void Append(const QString &line)
    {
        rows_.insert(rows_.begin(), line);
        if (int(rows_.size()) > Visible())
            rows_.resize(std::size_t(Visible()));
        ++unshown_;
        if (timer_.isActive())
            return;
        const qint64 since = sinceShown_.isValid() ? sinceShown_.elapsed() : kIntervalMs;
        if (since >= kIntervalMs)
            Show();
        else
            timer_.start(int(kIntervalMs - since));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        const int first = std::max(0, event->rect().top() / kListLineHeight);
        const int last = std::min(int(rows_.size()) - 1, event->rect().bottom() / kListLineHeight);
        for (int row = first; row <= last; ++row)
            painter.drawText(QRect(3, row * kListLineHeight, width() - 6, kListLineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, rows_[std::size_t(row)]);
    }

private:
    int Visible() const { return height() / kListLineHeight + 1; }

    void Show()
    {
        sinceShown_.start();
        const int moved = std::min(unshown_, Visible());
        unshown_ = 0;
        if (moved < Visible())
            scroll(0, moved * kListLineHeight);
        update(0, 0, width(), moved * kListLineHeight);
    }

    std::vector<QString> rows_;
    int unshown_ = 0;
    QTimer timer_;
    QElapsedTimer sinceShown_;
};

// The child: "console SLAVE shown|hidden" is the program's window on SLAVE with the received-data
// list's tab in front or not; "bare SLAVE" reads SLAVE with a notifier and one read per
// notification in a widgets application that shows nothing; "bare-list SLAVE" does the same and
// shows each frame's line in a PlainRowList. Prints "ready" once it is up, and at the end of its
// input the lines listed (console) or the bytes read (bare, bare-list).
int RateChild(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const std::string kind = argv[2];
    const QString slave = QString::fromLocal8Bit(argv[3]);
    if (kind == "bare" || kind == "bare-list") {
        // The console's own kind of application object, so that the floor has the same event
        // dispatcher and display connection.
        QApplication app(argc, argv);
        const int fd = ::open(argv[3], O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        if (fd < 0 || ::tcgetattr(fd, &raw) != 0)
            return 1;
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B4800);
        ::tcsetattr(fd, TCSANOW, &raw);
        long long total = 0;
        std::unique_ptr<PlainRowList> list;
        if (kind == "bare-list") {
            list = std::make_unique<PlainRowList>();
            list->show();
            if (!QTest::qWaitForWindowExposed(list.get()))
                return 1;
        }
        QString line;
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [fd, &total, &list, &line] {
            unsigned char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            total += n;
            if (!list)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                line += QLatin1Char(' ');
                line += QLatin1Char(trevalo::HexDigit(buffer[i] >> 4u));
                line += QLatin1Char(trevalo::HexDigit(buffer[i]));
                if (buffer[i] == 0xFF) {
                    list->Append(line);
                    line.clear();
                }
            }
        });
        QuitAtEndOfInput(app, [&total] { return total; });
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    TApplication app(argc, argv);
    RecordingBoxes boxes;
    TForm1 form(slave);
    form.show();
    if (argc > 4 && std::string(argv[4]) == "shown")
        child<QTabWidget>(form, "PageControl1")->setCurrentIndex(3);
    if (!QTest::qWaitForWindowExposed(&form) || !form.Comm1().Enabled())
        return 1;
    RunIdle(500ms);
    QuitAtEndOfInput(app, [&form] { return (long long)form.ListModel().lineCount(); });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// A virtual X server for the children of this measurement, so that CuteCom (which can't be told to
// open its port but by a click) and the console are measured on the same display.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        for (int n = 90 + int(::getpid() % 50); n < 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            name_ = QStringLiteral(":%1").arg(n);
            server_.start(QStringLiteral("Xvfb"),
                          {name_, QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
            const std::int64_t giveUp = MonotonicNs() + 5000000000;
            while (MonotonicNs() < giveUp &&
                   !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                QThread::msleep(20);
            if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                name_.clear();
            return;
        }
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        server_.waitForFinished(3000);
    }
    bool up() const { return !name_.isEmpty(); }
    QString name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

enum class Peer { Console, OtherConsole, Bare, BareList, CuteCom, FreshCuteCom };

struct RateCase {
    Peer peer;
    bool listShown; // the consoles only
    int perWrite;   // 0: a flood
    bool console() const { return peer == Peer::Console || peer == Peer::OtherConsole; }
    bool cuteCom() const { return peer == Peer::CuteCom || peer == Peer::FreshCuteCom; }
    bool bare() const { return peer == Peer::Bare || peer == Peer::BareList; }
    QString label() const
    {
        const QString list =
            listShown ? QStringLiteral("list shown") : QStringLiteral("list hidden");
        switch (peer) {
        case Peer::Console:
            return QStringLiteral("console, ") + list;
        case Peer::OtherConsole:
            return QStringLiteral("other build's console, ") + list;
        case Peer::Bare:
            return QStringLiteral("bare reader");
        case Peer::BareList:
            return QStringLiteral("bare reader with a plain list");
        case Peer::CuteCom:
            return QStringLiteral("CuteCom after the warm-up");
        case Peer::FreshCuteCom:
            return QStringLiteral("CuteCom fresh (no warm-up)");
        }
        return {};
    }
};

struct RateRun {
    double usPerFrame = -1;       // -1: the run failed
    double otherThreadsShare = 0; // CPU share of threads other than the main one
    QString note;
};

// Writes CuteCom's settings into a home of its own: the port, 4800 baud, 8 data bits, no parity
// (a pseudo-terminal carries none), one stop bit.
bool WriteCuteComSettings(const QString &home, const QString &device)
{
    QDir().mkpath(home + QStringLiteral("/.config/CuteCom"));
    QFile file(home + QStringLiteral("/.config/CuteCom/CuteCom5.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QStringLiteral("[sessions]\n1\\BaudRate=4800\n1\\DataBits=8\n1\\Device=%1\n"
                              "1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                              "1\\autoReconnect=false\n1\\name=Default\n"
                              "1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n")
                   .arg(device)
                   .toLocal8Bit());
    return true;
}

bool HoldsFile(qint64 pid, const QString &path)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == path)
            return true;
    return false;
}

QString RunTool(const QString &program, const QStringList &arguments,
                const QProcessEnvironment &env)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    tool.waitForFinished(10000);
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// Waits until a process has had nothing to do for half a second (or five minutes have passed).
void WaitUntilIdle(qint64 pid)
{
    std::int64_t last = CpuNsOf(pid);
    const std::int64_t giveUp = MonotonicNs() + 300000000000;
    for (;;) {
        QThread::msleep(500);
        const std::int64_t now = CpuNsOf(pid);
        if (now - last < 2000000 || MonotonicNs() > giveUp)
            return;
        last = now;
    }
}

RateRun RunRate(const RateCase &c, const QString &display, const QString &consoleProgram,
                const QByteArray &warmup, int warmupFrames, const QByteArray &frames,
                int frameCount)
{
    RateRun run;
    PtyPair pty;
    if (!pty.isOpen()) {
        run.note = QStringLiteral("no pseudo-terminal");
        return run;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    QTemporaryDir home;
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    if (c.cuteCom()) {
        if (!WriteCuteComSettings(home.path(), pty.slavePath())) {
            run.note = QStringLiteral("can't write CuteCom's settings");
            return run;
        }
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        child.setStandardErrorFile(QProcess::nullDevice());
        child.setProcessEnvironment(env);
        child.start(QStringLiteral("cutecom"), {});
        if (!child.waitForStarted(5000)) {
            run.note = QStringLiteral("CuteCom did not start");
            return run;
        }
        // Its Open button, at the left of the bar above its output.
        const QString window = RunTool(QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--sync"),
                                        QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                        QString::number(child.processId())},
                                       env)
                                   .split(QLatin1Char('\n'))
                                   .value(0);
        QThread::msleep(500);
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                 QStringLiteral("50"), QStringLiteral("43"), QStringLiteral("click"),
                 QStringLiteral("1")},
                env);
        const std::int64_t giveUp = MonotonicNs() + 5000000000;
        while (!HoldsFile(child.processId(), pty.slavePath()) && MonotonicNs() < giveUp)
            QThread::msleep(50);
        if (!HoldsFile(child.processId(), pty.slavePath())) {
            child.kill();
            child.waitForFinished(3000);
            run.note = QStringLiteral("CuteCom did not open its port");
            return run;
        }
    } else {
        child.setProcessEnvironment(env);
        QStringList arguments = {QLatin1String(kRateChild),
                                 c.peer == Peer::Bare       ? QStringLiteral("bare")
                                 : c.peer == Peer::BareList ? QStringLiteral("bare-list")
                                                            : QStringLiteral("console"),
                                 pty.slavePath()};
        if (c.console())
            arguments << (c.listShown ? QStringLiteral("shown") : QStringLiteral("hidden"));
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(c.peer == Peer::OtherConsole ? consoleProgram
                                                 : QCoreApplication::applicationFilePath(),
                    arguments);
        if (!child.waitForReadyRead(30000) || !child.readLine().startsWith("ready")) {
            child.kill();
            child.waitForFinished(3000);
            run.note = QStringLiteral("the child did not come up");
            return run;
        }
    }
    const qint64 pid = child.processId();
    QThread::msleep(500); // start-up's own work settles
    // A console that has been running a while: every text of the frames has been shown once
    // (a frame per write every millisecond, so that each is a receive of its own). A fresh
    // CuteCom is measured without: its cost grows with what its output holds.
    if (c.peer != Peer::FreshCuteCom && !Feed(pty.masterFd(), warmup, 6, 1000000)) {
        run.note = QStringLiteral("the warm-up frames did not go out");
        return run;
    }
    WaitUntilIdle(pid);
    const std::int64_t cpuBefore = CpuNsOf(pid);
    const std::int64_t mainBefore = CpuNsOf(pid, true);
    bool fed = false;
    if (c.perWrite > 0) {
        fed = Feed(pty.masterFd(), frames, c.perWrite, kCharacterNs * c.perWrite);
        QThread::msleep(100); // the last frame through to the screen
    } else {
        fed = Feed(pty.masterFd(), frames, int(frames.size()), 0);
        WaitUntilIdle(pid);
    }
    const std::int64_t cpu = CpuNsOf(pid) - cpuBefore;
    const std::int64_t mainCpu = CpuNsOf(pid, true) - mainBefore;
    long long count = -1;
    if (c.cuteCom()) {
        child.terminate();
        child.waitForFinished(5000);
    } else {
        child.closeWriteChannel();
        if (child.waitForReadyRead(60000))
            count = child.readLine().trimmed().toLongLong();
        child.waitForFinished(10000);
    }
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(3000);
    }
    const long long expected = c.bare() ? frames.size() + warmup.size() : frameCount + warmupFrames;
    if (!fed || (!c.cuteCom() && count != expected)) {
        run.note = QStringLiteral("incomplete: %1 of %2").arg(count).arg(expected);
        return run;
    }
    run.usPerFrame = double(cpu) / 1e3 / frameCount;
    run.otherThreadsShare = cpu > 0 ? double(cpu - mainCpu) / double(cpu) : 0;
    return run;
}

void MeasureLineRate(const Options &options, Report &report)
{
    const int runs = options.quick ? 1 : 3;
    const double seconds = options.quick ? 3 : 8;
    const int rateFrames = int(seconds * 1e9 / double(kCharacterNs * 6));
    const int floodFrames = 200000;
    // Every status text the frames carry (11 items, values 00 to 99), once, before measuring.
    constexpr int kWarmupFrames = 1100;
    const QByteArray warmup = StatusFrames(kWarmupFrames);
    VirtualDisplay display;
    const bool cuteCom = display.up() &&
                         !QStandardPaths::findExecutable(QStringLiteral("cutecom")).isEmpty() &&
                         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    report.condition(
        QStringLiteral(
            "Line rate: each peer in a process of its own on a fresh pseudo-terminal, "
            "%1 six-byte frames written at 4800 baud's own rate (a byte every 2292 us: "
            "one per write, or eight per write every eight character times), and a "
            "flood of %2 frames at once, after %6 frames a millisecond apart as a "
            "warm-up (every text they carry shown once; none for the fresh CuteCom); CPU time of "
            "the peer's whole process per frame, median of %3 interleaved runs (spread: lowest to "
            "highest), on %4. The bare reader with a plain list shows each frame's line as the "
            "console's list does: the rows on screen moved down and only the new one painted, "
            "at most every 30 ms. %5%7")
            .arg(Number(rateFrames))
            .arg(Number(floodFrames))
            .arg(runs)
            .arg(display.up() ? QStringLiteral("a virtual X server (xcb)")
                              : QStringLiteral("the offscreen platform"))
            .arg(cuteCom ? QStringLiteral("CuteCom opened by a click on its Open button, plain "
                                          "output.")
                         : QStringLiteral("CuteCom left out: it, xdotool or Xvfb is missing."))
            .arg(Number(kWarmupFrames))
            .arg(options.consoleProgram.isEmpty()
                     ? QString()
                     : QStringLiteral(" The other build's console is %1's, in the same runs.")
                           .arg(options.consoleProgram)));

    std::vector<std::pair<QString, std::vector<RateCase>>> groups;
    for (const int perWrite : {1, 8, 0}) {
        std::vector<RateCase> cases = {{Peer::Console, true, perWrite},
                                       {Peer::Console, false, perWrite}};
        if (!options.consoleProgram.isEmpty()) {
            cases.push_back({Peer::OtherConsole, true, perWrite});
            cases.push_back({Peer::OtherConsole, false, perWrite});
        }
        cases.push_back({Peer::Bare, false, perWrite});
        cases.push_back({Peer::BareList, false, perWrite});
        if (cuteCom) {
            cases.push_back({Peer::CuteCom, false, perWrite});
            cases.push_back({Peer::FreshCuteCom, false, perWrite});
        }
        const QString mode = perWrite == 1   ? QStringLiteral("one byte per write")
                             : perWrite == 8 ? QStringLiteral("eight bytes per write")
                                             : QStringLiteral("flood");
        groups.emplace_back(mode, cases);
    }
    for (const auto &[mode, cases] : groups) {
        const bool flood = cases.front().perWrite == 0;
        const QByteArray frames = StatusFrames(std::size_t(flood ? floodFrames : rateFrames));
        const int frameCount = flood ? floodFrames : rateFrames;
        std::vector<std::vector<double>> samples(cases.size());
        std::vector<std::vector<double>> others(cases.size());
        std::vector<QString> notes(cases.size());
        for (int r = 0; r < runs; ++r) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const RateRun run = RunRate(cases[i], display.name(), options.consoleProgram,
                                            warmup, kWarmupFrames, frames, frameCount);
                if (run.usPerFrame < 0)
                    notes[i] = run.note;
                else {
                    samples[i].push_back(run.usPerFrame);
                    others[i].push_back(100 * run.otherThreadsShare);
                }
            }
        }
        std::vector<double> medians(cases.size(), 0);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const QString figure =
                QStringLiteral("Line rate, %1: %2, CPU per frame").arg(mode, cases[i].label());
            if (samples[i].empty()) {
                report.add(figure, notes[i], {}, bench::Verdict::Missed);
                continue;
            }
            const Stats s(samples[i]);
            const Stats o(others[i]);
            medians[i] = s.median();
            report.add(figure, Number(s.median(), flood ? 2 : 0) + QStringLiteral(" us (") +
                                   Number(s.min(), flood ? 2 : 0) + QStringLiteral("-") +
                                   Number(s.max(), flood ? 2 : 0) +
                                   QStringLiteral("); threads other than the main one: ") +
                                   Number(o.median(), 0) + QStringLiteral(" %"));
        }
        // Ratios of the console with its list shown, against the floors and against CuteCom.
        const auto median = [&](Peer peer) {
            for (std::size_t i = 0; i < cases.size(); ++i)
                if (cases[i].peer == peer && (!cases[i].console() || cases[i].listShown))
                    return medians[i];
            return 0.0;
        };
        const double shown = median(Peer::Console);
        if (shown > 0 && median(Peer::Bare) > 0 && !flood)
            report.addAtMost(
                QStringLiteral("Line rate, %1: console with the list shown / bare reader")
                    .arg(mode),
                shown / median(Peer::Bare), 1.5, QStringLiteral(" x"), 2);
        if (shown > 0 && median(Peer::BareList) > 0 && !flood)
            report.add(QStringLiteral("Line rate, %1: console with the list shown / bare reader "
                                      "with a plain list")
                           .arg(mode),
                       Number(shown / median(Peer::BareList), 2) + QStringLiteral(" x"));
        for (const Peer peer : {Peer::CuteCom, Peer::FreshCuteCom}) {
            if (cuteCom && shown > 0 && median(peer) > 0)
                report.addAtLeast(QStringLiteral("Line rate, %1: %2 / console with the list shown")
                                      .arg(mode, RateCase{peer, false, 0}.label()),
                                  median(peer) / shown, 5, QStringLiteral(" x"), 2);
        }
    }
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
        } else if (arg == QLatin1String("--console-from") && i + 1 < arguments.size()) {
            options.consoleProgram = arguments[++i];
        } else if (arg == QLatin1String("--only") && i + 1 < arguments.size()) {
            options.only = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            std::fprintf(stderr,
                         "usage: trevalo_bench [--quick] [--only NAME,...] [--console-from "
                         "BENCH]\n"
                         "NAME: throughput, memory, long-line, clear, latency, flood-latency, "
                         "replay, idle, soak, startup, line-rate\n");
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
    if (argc > 1 && std::string(argv[1]) == kRateChild)
        return RateChild(argc, argv);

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
                        {"long-line", MeasureLongLine},
                        {"clear", MeasureClear},
                        {"latency", MeasureLatency},
                        {"frame-to-screen", MeasureRowOnScreen},
                        {"flood-latency", MeasureLatencyUnderFlood},
                        {"replay", MeasureReplay},
                        {"idle", MeasureIdle},
                        {"soak", MeasureSoak},
                        {"startup", MeasureStartup},
                        {"line-rate", MeasureLineRate}};
    for (const auto &[name, measure] : measurements) {
        if (!options.wants(name))
            continue;
        std::fprintf(stderr, "measuring %s...\n", name);
        measure(options, report);
    }
    report.print();
    return 0;
}
