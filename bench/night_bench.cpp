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
// 7 s of silence every hour, and the clocks' tie once a second.
#include "bench_report.h"
#include "hex.h"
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
#include <ctime>
#include <string>

using bench::Number;
using bench::Report;

namespace
{

std::string Wall(std::int64_t startSeconds, std::int64_t ms)
{
    const std::time_t t = std::time_t(startSeconds + ms / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03d+00:00", int(ms % 1000));
    return text;
}

// A status frame as the player sends it (hours, minutes and seconds in decimal digits), each byte
// as two hex digits, as the recording keeps it.
std::string Frame(int item, int value)
{
    using trevalo::HexDigit;
    std::string text;
    for (const char byte : trevalo::EncodeStatusFrame(item, value)) {
        text += HexDigit(std::uint8_t(byte) >> 4u);
        text += HexDigit(std::uint8_t(byte));
    }
    return text;
}

// Writes the recording; returns its size in bytes.
long long MakeRecording(const QString &path, int hours)
{
    std::FILE *file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (file == nullptr)
        return -1;
    const std::int64_t start = 1797400800; // 2026-12-16T06:00:00Z
    const std::int64_t end = std::int64_t(hours) * 3600 * 1000;
    std::string out;
    auto put = [&](const std::string &line) {
        out += line;
        out += '\n';
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), file);
            out.clear();
        }
    };
    auto t = [](std::int64_t ms) { return "\"t\":" + std::to_string(ms); };
    auto tw = [&](std::int64_t ms) { return t(ms) + ",\"w\":\"" + Wall(start, ms) + "\""; };
    put("{\"recording\":\"trevalo-remote\",\"format\":1,\"version\":\"bench\"," + tw(0) +
        ",\"port\":\"/dev/ttyUSB0\",\"scripts\":[\"night.txt\"]}");
    const char *lines[] = {"expect Play_Mode is \\\"Play\\\" within 3 s",
                           "expect Seconds_Number changes within 3 s",
                           "expect Play_Mode is \\\"Pause\\\" within 3 s",
                           "expect Play_Mode is \\\"Stop\\\" within 3 s"};
    const int lineNumbers[] = {3, 4, 7, 10};
    for (int i = 0; i < 4; ++i)
        put("{" + t(0) + ",\"line\":\"night.txt:" + std::to_string(lineNumbers[i]) +
            "\",\"text\":\"" + lines[i] + "\"}");
    const int values[] = {0x01, 0x04, 0x09, 0x19, 0x1B, 0x1D};
    long long pass = 0;
    for (std::int64_t second = 0; second * 1000 < end; ++second) {
        const std::int64_t ms = second * 1000;
        // Silent for 7 s once an hour.
        const bool silent = second % 3600 >= 1800 && second % 3600 < 1807;
        if (second % 10 == 0) {
            ++pass;
            put("{" + tw(ms) + ",\"pass\":" + std::to_string(pass) + "}");
            put("{" + tw(ms) + ",\"step\":\"night.txt:2\",\"text\":\"press Play\"}");
            put("{" + tw(ms + 1) + ",\"tx\":\"F7\",\"what\":\"key:47 Play\"}");
        }
        if (second % 10 == 1) {
            const bool fails = second % 900 == 1 && second > 1;
            put("{" + tw(ms + 5) + ",\"step\":\"night.txt:3\",\"text\":\"" + lines[0] + "\"}");
            put("{" + tw(ms + 6) + ",\"result\":\"" + (fails ? "FAIL" : "PASS") +
                "\",\"line\":\"night.txt:3\",\"pass\":" + std::to_string(pass) + ",\"detail\":\"" +
                (fails ? "Play_Mode reads \\\"Pause\\\" after 3 s" : "after 0.120 s") + "\"}");
            for (int i = 1; i < 4; ++i)
                put("{" + tw(ms + 10 + i) +
                    ",\"result\":\"PASS\",\"line\":\"night.txt:" + std::to_string(lineNumbers[i]) +
                    "\",\"pass\":" + std::to_string(pass) + ",\"detail\":\"after 0.200 s\"}");
        }
        if (!silent) {
            for (int report = 0; report < 6; ++report) {
                const std::int64_t at = ms + report * 166;
                for (int item = 1; item <= 11; ++item) {
                    const int value = item <= 6    ? values[item - 1]
                                      : item == 7  ? 1
                                      : item == 8  ? 2
                                      : item == 9  ? int(second / 3600 % 100)
                                      : item == 10 ? int(second / 60 % 60)
                                                   : int(second % 60);
                    put("{" + t(at + item * 13) + ",\"f\":\"" + Frame(item, value) + "\"}");
                }
            }
        }
        if (second % 60 == 30) {
            put("{" + t(ms + 980) + ",\"f\":\"3043203030FF\"}");
            put("{" + t(ms + 990) + ",\"f\":\"4142434445464748494A3033203031FF\"}");
        }
        put("{" + tw(ms + 999) + "}");
    }
    put("{" + tw(end) + ",\"end\":\"done\",\"status\":1,\"passes\":" + std::to_string(pass) + "}");
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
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
