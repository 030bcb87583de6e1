// A whole night of trevalo-remote run --record, made up: a recording of HOURS (8 by default) at the
// line's full rate, then trevalo-remote report on it, then the page in headless Chromium when there
// is one. Prints the recording's size per hour, the report's build time and the page's load time.
//
//   trevalo_night_bench [--hours H] [--keep DIR]
//
// The recording has what a real one has, in the recorder's own line forms: a status report of all
// eleven fields six times a second with the clock running (72 frames a second: 4800 baud, 11 bits a
// character, 6-byte frames), a pass of a script every 10 s (two keys, four expectations, a step
// line each), a failure every 15 minutes, an unknown frame and 10 bytes of garbage every minute,
// 7 s of silence every hour, and the clocks' tie once a second. The recorder itself writes it, so
// the made-up night has the recording's line forms exactly as a run writes them.
#include "bench_report.h"
#include "fake_line.h"
#include "hex.h"
#include "recorder.h"
#include "status_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <string>

using bench::Number;
using bench::Report;

namespace
{

// The player's frame as the line hands it to the recorder: its hex line, as the console lists it.
remote::Frame FrameOf(const FakeClock &clock, const std::string &bytes)
{
    return remote::Frame{clock.Wall(), trevalo::HexLine(bytes), nullptr, {}};
}

// Writes the recording through the recorder, on a clock that jumps from one event to the next (its
// flush timer ties the clocks once a second, as in a real run); returns its size in bytes.
long long MakeRecording(const QString &path, int hours)
{
    FakeClock clock(remote::WallClock::from_time_t(1797400800)); // 2026-12-16T06:00:00Z
    remote::Recorder recorder(clock);
    std::string error;
    if (!recorder.Open(path.toStdString(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    // Moves the clock on to `ms` from the start.
    auto at = [&](std::int64_t ms) { clock.Advance(ms - clock.NowMs()); };
    const std::int64_t end = std::int64_t(hours) * 3600 * 1000;
    recorder.Header("bench", "/dev/ttyUSB0", {"night.txt"});
    const char *lines[] = {
        "expect Play_Mode is \"Play\" within 3 s", "expect Seconds_Number changes within 3 s",
        "expect Play_Mode is \"Pause\" within 3 s", "expect Play_Mode is \"Stop\" within 3 s"};
    const std::string where[] = {"night.txt:3", "night.txt:4", "night.txt:7", "night.txt:10"};
    for (int i = 0; i < 4; ++i)
        recorder.Line(where[i], lines[i]);
    const int values[] = {0x01, 0x04, 0x09, 0x19, 0x1B, 0x1D};
    long long pass = 0;
    for (std::int64_t second = 0; second * 1000 < end; ++second) {
        const std::int64_t ms = second * 1000;
        // Silent for 7 s once an hour.
        const bool silent = second % 3600 >= 1800 && second % 3600 < 1807;
        at(ms);
        if (second % 10 == 0) {
            recorder.Pass(++pass);
            recorder.Step("night.txt:2", "press Play");
            at(ms + 1);
            recorder.Sent(0xF7, "key:47 Play");
        }
        if (second % 10 == 1) {
            const bool fails = second % 900 == 1 && second > 1;
            at(ms + 5);
            recorder.Step(where[0], lines[0]);
            at(ms + 6);
            recorder.Result(where[0], pass, !fails,
                            fails ? "Play_Mode reads \"Pause\" after 3 s" : "after 0.120 s",
                            clock.Wall());
            for (int i = 1; i < 4; ++i) {
                at(ms + 10 + i);
                recorder.Result(where[i], pass, true, "after 0.200 s", clock.Wall());
            }
        }
        if (!silent) {
            for (int report = 0; report < 6; ++report) {
                for (int item = 1; item <= 11; ++item) {
                    const int value = item <= 6    ? values[item - 1]
                                      : item == 7  ? 1
                                      : item == 8  ? 2
                                      : item == 9  ? int(second / 3600 % 100)
                                      : item == 10 ? int(second / 60 % 60)
                                                   : int(second % 60);
                    at(ms + report * 166 + item * 13);
                    // Hours, minutes and seconds in decimal digits, as the player sends them.
                    recorder.Received(FrameOf(clock, trevalo::EncodeStatusFrame(item, value)));
                }
            }
        }
        if (second % 60 == 30) {
            at(ms + 980);
            recorder.Received(FrameOf(clock, "0C 00\xFF"));
            at(ms + 990);
            recorder.Received(FrameOf(clock, "ABCDEFGHIJ03 01\xFF"));
        }
    }
    at(end);
    recorder.End("done", 1, pass);
    if (recorder.Failed())
        return -1;
    return QFileInfo(path).size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int hours = 8;
    QString keep;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--hours")
            hours = args[i + 1].toInt();
        if (args[i] == "--keep")
            keep = args[i + 1];
    }
    QTemporaryDir temporary;
    const QString dir = keep.isEmpty() ? temporary.path() : keep;
    const QString recording = dir + "/night.jsonl";
    const QString page = dir + "/night.html";
    const QString remote =
        QCoreApplication::applicationDirPath() + "/../tools/remote/trevalo-remote";

    Report report;
    report.condition(
        QStringLiteral("%1 hours made up at the line's full rate (72 frames a second)").arg(hours));
    QElapsedTimer clock;
    clock.start();
    const long long size = MakeRecording(recording, hours);
    if (size < 0 || hours <= 0) {
        std::fprintf(stderr, "can't write %s\n", qPrintable(recording));
        return 1;
    }
    report.add("recording, per hour", Number(double(size) / hours / 1e6, 1) + " MB");
    report.add("recording, whole night", Number(double(size) / 1e6, 1) + " MB");

    QProcess build;
    clock.restart();
    build.start(remote, {"report", recording, "--html", page});
    if (!build.waitForFinished(600000) || build.exitCode() != 0) {
        std::fprintf(stderr, "report failed: %s\n", build.readAllStandardError().constData());
        return 1;
    }
    report.add("report build (trevalo-remote report)", Number(clock.elapsed() / 1000.0, 2) + " s");
    report.add("page size", Number(double(QFileInfo(page).size()) / 1e6, 2) + " MB");

    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) {
        report.add("page load in Chromium", "not measured: no chromium");
    } else {
        QTemporaryDir profile;
        QProcess browser;
        clock.restart();
        browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                 "--no-first-run", "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync",
                                 "--user-data-dir=" + profile.path(), "--dump-dom",
                                 QUrl::fromLocalFile(page).toString()});
        browser.waitForFinished(600000);
        const double wall = clock.elapsed() / 1000.0;
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        const auto drawn = QRegularExpression("data-drawn-ms=\"(\\d+)\"").match(dom);
        report.add("page drawn (navigation to first drawing, in the page)",
                   drawn.hasMatch() ? Number(drawn.captured(1).toDouble() / 1000.0, 2) + " s"
                                    : QStringLiteral("not drawn"));
        report.add("Chromium start to DOM dump (headless, whole process)", Number(wall, 2) + " s");
    }
    report.print();
    return 0;
}
