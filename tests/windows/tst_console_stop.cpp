// The tools' stop handlers on Windows: Ctrl+C and Ctrl+Break from the console reach the event loop
// as SIGINT, as they do on POSIX, and once the handlers are let go the console's events are no
// longer taken. (Closing the console can't be sent from inside: the check is by hand, see the
// README.)
#include "stop_notifier.h"

#include <QTest>

#include <csignal>
#include <vector>

#include <windows.h>

class TestConsoleStop : public QObject
{
    Q_OBJECT
private slots:
    void consoleEventsReadAsSignals_data();
    void consoleEventsReadAsSignals();
};

void TestConsoleStop::consoleEventsReadAsSignals_data()
{
    QTest::addColumn<int>("event");
    QTest::newRow("Ctrl+C") << int(CTRL_C_EVENT);
    QTest::newRow("Ctrl+Break") << int(CTRL_BREAK_EVENT);
}

void TestConsoleStop::consoleEventsReadAsSignals()
{
    QFETCH(int, event);
    std::vector<int> got;
    {
        stopsignals::StopNotifier stop;
        QVERIFY2(stop.Installed(), stop.InstallError().c_str());
        stop.OnStop = [&got](int signal) { got.push_back(signal); };
        if (!::GenerateConsoleCtrlEvent(DWORD(event), 0))
            QSKIP("this process has no console to send the event in");
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(1), 10000);
        QCOMPARE(got.front(), int(SIGINT));
    }
    // Let go: the handler list no longer holds ours, which a second holder can take again.
    stopsignals::StopSignals again;
    std::string error;
    QVERIFY2(again.Install(error), error.c_str());
    again.Restore();
}

QTEST_GUILESS_MAIN(TestConsoleStop)
#include "tst_console_stop.moc"
