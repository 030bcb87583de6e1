// A line found cooked, as the kernel leaves a serial line after boot: echo on, canonical input,
// signals. The port goes raw at once, and at close puts back everything found but echo and the
// canonical modes, so that what the player sends while the port is closed, or at the next open,
// never comes back to it as an echo.
#include "pty_pair.h"
#include "tcomm.h"

#include <QtTest>

#include <termios.h>

using namespace std::chrono_literals;

namespace
{

constexpr tcflag_t kEchoAndCanonical =
    ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN;

// The slave as the kernel's default cooked mode has it, with the given speed, control flags (on
// top of CS8 | CREAD) and input flags.
bool MakeCooked(PtyPair &pty, speed_t speed, tcflag_t cflag, tcflag_t iflag)
{
    termios tio{};
    if (!pty.slaveAttributes(&tio))
        return false;
    tio.c_iflag = iflag;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_cflag = CS8 | CREAD | cflag;
    tio.c_lflag = kEchoAndCanonical;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(pty.masterFd(), TCSANOW, &tio) == 0;
}

// Opens the port on the pseudo-terminal's slave. The pseudo-terminal has no parity bit to keep,
// so the open may complain of a setting it could not make; what is restored is what counts here.
void OpenOn(TComm &comm, PtyPair &pty)
{
    comm.SetDeviceName(pty.slavePath());
    try {
        comm.Open();
    } catch (const ECommError &) {
    }
}

} // namespace

class tst_PortEcho : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closeKeepsEchoOffAndTheRestAsFound_data();
    void closeKeepsEchoOffAndTheRestAsFound();
    void playerBytesNeverComeBack();
};

void tst_PortEcho::closeKeepsEchoOffAndTheRestAsFound_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("cflag");
    QTest::addColumn<int>("iflag");

    QTest::newRow("after boot: 9600, cooked, XON") << int(B9600) << 0 << int(ICRNL | IXON);
    QTest::newRow("RTS/CTS, modem lines ignored, hang-up on close, 19200")
        << int(B19200) << int(CRTSCTS | CLOCAL | HUPCL) << int(ICRNL | IXON | IXOFF);
    QTest::newRow("already the player's 4800, even parity, two stop bits")
        << int(B4800) << int(PARENB | CSTOPB | CLOCAL) << int(IXON);
}

void tst_PortEcho::closeKeepsEchoOffAndTheRestAsFound()
{
    QFETCH(int, speed);
    QFETCH(int, cflag);
    QFETCH(int, iflag);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    QVERIFY(MakeCooked(pty, speed_t(speed), tcflag_t(cflag), tcflag_t(iflag)));
    termios found{};
    QVERIFY(pty.slaveAttributes(&found));

    TComm comm;
    OpenOn(comm, pty);
    QVERIFY(comm.Enabled());
    termios held{};
    QVERIFY(pty.slaveAttributes(&held));
    QCOMPARE(held.c_lflag & kEchoAndCanonical, tcflag_t(0));
    comm.Close();

    termios after{};
    QVERIFY(pty.slaveAttributes(&after));
    QCOMPARE(after.c_lflag & kEchoAndCanonical, tcflag_t(0));
    QCOMPARE(after.c_lflag, found.c_lflag & ~kEchoAndCanonical);
    QCOMPARE(::cfgetospeed(&after), ::cfgetospeed(&found));
    QCOMPARE(::cfgetispeed(&after), ::cfgetispeed(&found));
    QCOMPARE(after.c_cflag, found.c_cflag); // size, parity, stop bits, CRTSCTS, CLOCAL, HUPCL
    QCOMPARE(after.c_iflag, found.c_iflag); // IXON, IXOFF, ICRNL
    QCOMPARE(after.c_oflag, found.c_oflag);
    QCOMPARE(std::memcmp(after.c_cc, found.c_cc, sizeof after.c_cc), 0);
}

void tst_PortEcho::playerBytesNeverComeBack()
{
    // The player talks all the time: at the open, while the port is held, and between two opens.
    PtyPair pty;
    QVERIFY(pty.isOpen());
    QVERIFY(MakeCooked(pty, B9600, 0, ICRNL | IXON));
    const QByteArray frame("\x30\x31\x20\x30\x30\xFF\r\n", 8);
    // Before the first open the line is as found, and echoes: nothing this program can help.
    QVERIFY(pty.write(frame));
    pty.drain(200ms);
    for (int round = 0; round < 3; ++round) {
        TComm comm;
        OpenOn(comm, pty);
        QVERIFY(comm.Enabled());
        QVERIFY(pty.write(frame));
        QTest::qWait(50);
        comm.Close();
        QVERIFY(pty.write(frame)); // while closed
        QCOMPARE(pty.read(200ms), QByteArray());
    }
}

QTEST_GUILESS_MAIN(tst_PortEcho)
#include "tst_port_echo.moc"
