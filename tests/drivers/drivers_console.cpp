// The real window, offscreen, on a port of a real serial driver: run inside the virtual machine of
// scripts/test-drivers, where the guest's 8250 UART and its USB adapter lead to simulated players
// on the host. It is a program of its own rather than a CTest test: its ports exist only in that
// machine, and the host side judges what reached the player from the player's log.
//
//   trevalo_drivers_console line [DEVICE]    starts on DEVICE (the shipped "Com1" when left out),
//                                            lists and decodes the player's answers to two clicks
//   trevalo_drivers_console held DEVICE      a line whose CTS is held: frames still come in, a
//                                            click is dropped after its wait, and switching ports
//                                            returns at once
//   trevalo_drivers_console unplug DEVICE    the adapter is pulled while the window holds it (the
//                                            host does it on the "ready" line), and plugged back
//
// Every check prints one "@@LANE check ok|FAIL ..." line; figures print as "@@LANE figure ...".
// Exit status 0 when every check held, 1 otherwise, 2 for a bad command line.
#include "form_child.h"
#include "framelist.h"
#include "mainwindow.h"
#include "recording_boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace
{

// The guest runs under emulation on one host core: generous waits.
constexpr int kWaitMs = 30000;
// The write limit of a key press, and what a close may take at most: a UART's close waits up to
// 30 s for its queued output unless the port lets it go.
constexpr qint64 kWriteLimitMs = 1000;
constexpr qint64 kPromptMs = 3000;

constexpr int kOpenClose = 4;
constexpr int kMute = 18;

int failures = 0;

void say(const QString &line)
{
    std::printf("@@LANE %s\n", qPrintable(line));
    std::fflush(stdout);
}

bool check(bool ok, const QString &what)
{
    say(QStringLiteral("check %1 %2")
            .arg(ok ? QStringLiteral("ok") : QStringLiteral("FAIL"), what));
    if (!ok)
        ++failures;
    return ok;
}

QString labelText(TForm1 &form, const char *name)
{
    return child<QLabel>(form, QLatin1String(name))->text();
}

bool waitFor(const std::function<bool()> &condition, int ms = kWaitMs)
{
    return QTest::qWaitFor(condition, ms);
}

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

QString boxTexts(const RecordingBoxes &boxes)
{
    QStringList texts;
    for (const RecordingBoxes::Box &box : boxes.boxes)
        texts << box.text.simplified();
    return texts.join(QStringLiteral(" | "));
}

// Chooses a port on the settings page as the operator does: the text pasted over the whole field.
// The field first gets another text without any signal, so that the paste is a change even when
// it names the port shown already.
qint64 choosePort(TForm1 &form, const QString &device)
{
    auto *list = child<QComboBox>(form, QStringLiteral("Device"));
    QLineEdit *edit = list->lineEdit();
    list->setEditText(QStringLiteral("-"));
    QGuiApplication::clipboard()->setText(device);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    return clock.elapsed();
}

qint64 click(TForm1 &form, int key)
{
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(keyButton(form, key), Qt::LeftButton);
    return clock.elapsed();
}

struct Console {
    explicit Console(const QString &device)
    {
        form = device.isEmpty() ? std::make_unique<TForm1>() : std::make_unique<TForm1>(device);
        form->show();
    }
    RecordingBoxes boxes; // before the window: its start-up warning is recorded too
    std::unique_ptr<TForm1> form;
};

bool started(Console &console, const QString &expectedName)
{
    TForm1 &form = *console.form;
    const bool exposed = QTest::qWaitForWindowExposed(&form, kWaitMs);
    return check(exposed && form.Comm1().Enabled() && console.boxes.boxes.isEmpty() &&
                     form.Comm1().DeviceName() == expectedName,
                 QStringLiteral("the window started on %1 with its port open (open %2, boxes: %3)")
                     .arg(expectedName)
                     .arg(form.Comm1().Enabled())
                     .arg(boxTexts(console.boxes)));
}

// Two clicks of Open/Close: the player opens and closes the tray and reads the disc.
void line(const QString &device)
{
    Console console(device);
    TForm1 &form = *console.form;
    if (!started(console, device.isEmpty() ? QStringLiteral("Com1") : device))
        return;
    click(form, kOpenClose);
    const bool open =
        waitFor([&] { return labelText(form, "Tray_Status") == QLatin1String("Open"); }) &&
        form.ListModel().lineCount() >= 1 &&
        form.ListModel().lineText(0) == QLatin1String(" 30 31 20 30 30 FF");
    check(open, QStringLiteral("a click of Open/Close: the tray frame listed and decoded as "
                               "\"Open\" (tray %1, %2 lines)")
                    .arg(labelText(form, "Tray_Status"))
                    .arg(form.ListModel().lineCount()));
    click(form, kOpenClose);
    const bool closed =
        waitFor([&] { return labelText(form, "Disc_Type") == QLatin1String("DVD"); }) &&
        labelText(form, "Tray_Status") == QLatin1String("Close");
    check(closed, QStringLiteral("a second click: \"Close\", then the disc decoded as \"DVD\" "
                                 "(tray %1, disc %2, %3 lines)")
                      .arg(labelText(form, "Tray_Status"), labelText(form, "Disc_Type"))
                      .arg(form.ListModel().lineCount()));
    check(console.boxes.boxes.isEmpty(),
          QStringLiteral("no box (%1)").arg(boxTexts(console.boxes)));
}

// The player on this line plays from its start, so its clock frames keep coming; the line's CTS is
// off and the port holds its output.
void held(const QString &device)
{
    Console console(device);
    TForm1 &form = *console.form;
    if (!started(console, device))
        return;
    const auto secondsChange = [&form] {
        const QString before = labelText(form, "Seconds_Number");
        return waitFor([&] {
            const QString now = labelText(form, "Seconds_Number");
            return now != before && now != QLatin1String("Unknown");
        });
    };
    const bool ticking = secondsChange();
    check(ticking, QStringLiteral("the player's clock frames are listed and decoded (Seconds %1, "
                                  "%2 lines)")
                       .arg(labelText(form, "Seconds_Number"))
                       .arg(form.ListModel().lineCount()));

    const qint64 clickMs = click(form, kMute);
    say(QStringLiteral("figure held-click-ms %1").arg(clickMs));
    check(clickMs >= kWriteLimitMs - 50 && clickMs < kPromptMs,
          QStringLiteral("a click on the held line waits its %1 ms and no longer (%2 ms)")
              .arg(kWriteLimitMs)
              .arg(clickMs));
    const bool stillTicking = secondsChange();
    check(stillTicking, QStringLiteral("frames are still listed and decoded after the drop"));

    const qint64 switchMs = choosePort(form, QStringLiteral("/dev/ttyLANEnone"));
    say(QStringLiteral("figure held-switch-ms %1").arg(switchMs));
    check(switchMs < kPromptMs && !form.Comm1().Enabled(),
          QStringLiteral("switching ports lets the held line go at once (%1 ms)").arg(switchMs));
    check(console.boxes.boxes.size() == 1 &&
              console.boxes.boxes.first().text.startsWith(QLatin1String("Not found this device")),
          QStringLiteral("the only box is the missing port's warning (%1)")
              .arg(boxTexts(console.boxes)));
}

// The host pulls the adapter when it reads the "ready" line and plugs it back once QEMU has let
// it go.
void unplug(const QString &device)
{
    Console console(device);
    TForm1 &form = *console.form;
    if (!started(console, device))
        return;
    const auto trayAnswer = [&form] {
        const QString before = labelText(form, "Tray_Status");
        click(form, kOpenClose);
        return waitFor([&] {
            const QString now = labelText(form, "Tray_Status");
            return now != before && now != QLatin1String("Unknown");
        });
    };
    const bool answered = trayAnswer();
    check(answered, QStringLiteral("a click of Open/Close is answered before the unplug"));

    QElapsedTimer clock;
    const double cpuBefore = cpuMs();
    clock.start();
    say(QStringLiteral("ready unplug-console"));
    const bool reported = waitFor([&] { return !console.boxes.boxes.isEmpty(); });
    const qint64 reportMs = clock.elapsed();
    const double cpu = cpuMs() - cpuBefore;
    say(QStringLiteral("lost unplug-console"));
    say(QStringLiteral("figure unplug-console-cpu-ms %1").arg(cpu, 0, 'f', 1));
    check(reported && !form.Comm1().Enabled(),
          QStringLiteral("the loss is reported and the port closed (%1 ms after the ready line: "
                         "%2)")
              .arg(reportMs)
              .arg(boxTexts(console.boxes)));
    check(cpu < 200.0,
          QStringLiteral("CPU from the unplug to the report %1 ms").arg(cpu, 0, 'f', 1));
    QTest::qWait(1500);
    check(console.boxes.boxes.size() == 1,
          QStringLiteral("one loss report (%1)").arg(boxTexts(console.boxes)));

    const bool back = waitFor([&] { return QFile::exists(device); });
    check(back, QStringLiteral("%1 is back after the replug").arg(device));
    if (!back)
        return;
    choosePort(form, device);
    check(form.Comm1().Enabled() && console.boxes.boxes.size() == 1,
          QStringLiteral("choosing %1 again opens it (%2)").arg(device, boxTexts(console.boxes)));
    const bool answeredAgain = trayAnswer();
    check(answeredAgain, QStringLiteral("a click of Open/Close is answered after the replug"));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString mode = args.value(0);
    const QString device = args.value(1);
    if (mode == QLatin1String("line") && args.size() <= 2)
        line(device);
    else if (mode == QLatin1String("held") && args.size() == 2)
        held(device);
    else if (mode == QLatin1String("unplug") && args.size() == 2)
        unplug(device);
    else {
        std::fprintf(stderr, "usage: trevalo_drivers_console line [DEVICE] | held DEVICE | "
                             "unplug DEVICE\n");
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
