// The tools' stop handlers on Windows: Ctrl+C and Ctrl+Break reach the event loop as SIGINT, and
// the console closing as SIGTERM, as the signals do on POSIX. Where the console can send the event
// (a real console) it does; elsewhere (Wine's, for a program started without one, refuses) the
// handler is called on a thread of its own, as Windows calls it.
#include "stop_notifier.h"

#include <QTest>

#include <csignal>
#include <thread>
#include <vector>

#include <windows.h>

class tst_ConsoleStop : public QObject
{
    Q_OBJECT
private slots:
    void consoleEventsReadAsSignals_data();
    void consoleEventsReadAsSignals();
};

void tst_ConsoleStop::consoleEventsReadAsSignals_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(CTRL_C_EVENT) << int(SIGINT);
    QTest::newRow("Ctrl+Break") << int(CTRL_BREAK_EVENT) << int(SIGINT);
    QTest::newRow("the console window closing") << int(CTRL_CLOSE_EVENT) << int(SIGTERM);
}

void tst_ConsoleStop::consoleEventsReadAsSignals()
{
    QFETCH(int, event);
    QFETCH(int, signal);
    std::vector<int> got;
    {
        stopsignals::StopNotifier stop;
        QVERIFY2(stop.Installed(), stop.InstallError().c_str());
        stop.OnStop = [&got](int number) { got.push_back(number); };
        // Closing can't be sent from inside; Windows ends the process after the handler returns,
        // which for closing it holds off until main() returns: a thread of its own it stays.
        if (event == CTRL_CLOSE_EVENT || !::GenerateConsoleCtrlEvent(DWORD(event), 0))
            std::thread([event] { stopsignals::OnConsoleEvent(DWORD(event)); }).detach();
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(1), 10000);
        QCOMPARE(got.front(), signal);
    }
    // Let go: the handler list no longer holds ours, which a second holder can take again.
    stopsignals::StopSignals again;
    std::string error;
    QVERIFY2(again.Install(error), error.c_str());
    again.Restore();
}

QTEST_GUILESS_MAIN(tst_ConsoleStop)
#include "tst_console_stop.moc"
