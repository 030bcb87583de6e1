// TComm over a real QSerialPort on a pseudo-terminal that plays the player.
#include "jammer.h"
#include "lock_path.h"
#include "pty_pair.h"
#include "second_reader.h"
#include "tcomm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// Set in a copy of this test that opens the named port in a process of its own (another session,
// another user) and exits with the system's code of the open (kOpened when it opened).
constexpr char kOpenInChildVariable[] = "TREVALO_TCOMM_OPEN_IN_CHILD";
constexpr int kOpened = 100;

int OpenInChild(const char *name)
{
    TComm comm;
    comm.SetDeviceName(QString::fromLocal8Bit(name));
    try {
        comm.Open();
    } catch (const ECommError &) {
    }
    if (comm.Enabled()) {
        comm.Write("\xF7", 1); // what trevalo-remote's "press Play" would send
        return kOpened;
    }
    std::printf("%d %s\n", int(comm.LastOpenFailure()), comm.LastOpenDeviceGroup().c_str());
    return comm.LastOpenError();
}

// A process id that surely names no process: one that has just ended.
qint64 GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The program's port open on a pseudo-terminal that plays the player.
struct PortOnPty {
    PtyPair pty;
    TComm comm;

    // `beforeOpen` prepares the line or the port's settings as a test needs them.
    explicit PortOnPty(const std::function<void(PtyPair &, TComm &)> &beforeOpen = {})
    {
        if (pty.isOpen()) {
            comm.SetDeviceName(pty.slavePath());
            if (beforeOpen)
                beforeOpen(pty, comm);
            comm.Open();
        }
    }
    bool ready() const { return pty.isOpen() && comm.Enabled(); }
};

// Process CPU time in milliseconds.
double CpuMilliseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1.0e6;
}

int OpenDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).count()) - 2;
}

// Changes the slave's termios as another program would before ours opens the port.
bool ModifySlave(const PtyPair &pty, const std::function<void(termios &)> &change)
{
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios tio{};
    bool ok = ::tcgetattr(fd, &tio) == 0;
    if (ok) {
        change(tio);
        ok = ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    ::close(fd);
    return ok;
}

// Reads everything waiting the way the window's handler does: until InQueCount() is 0.
QByteArray ReadAllWaiting(TComm &comm)
{
    QByteArray out;
    while (comm.InQueCount() > 0) {
        char c = 0;
        if (comm.Read(&c, 1) != 1)
            break;
        out.append(c);
    }
    return out;
}

QString ErrorText(const std::function<void()> &action, int *code = nullptr)
{
    try {
        action();
    } catch (const ECommError &error) {
        if (code)
            *code = error.Code();
        return QString::fromStdString(error.what());
    }
    return QStringLiteral("<nothing thrown>");
}

enum Setting { SetBaud, SetParity, SetDatabits, SetStopbits, SetFlow, SetOptions };

void ApplySetting(TComm &comm, int setting, int value)
{
    switch (setting) {
    case SetBaud:
        comm.SetBaudRate(TBaudrate(value));
        break;
    case SetParity:
        comm.SetParity(TParity(value));
        break;
    case SetDatabits:
        comm.SetDatabits(TDatabits(value));
        break;
    case SetStopbits:
        comm.SetStopbits(TStopbits(value));
        break;
    case SetFlow:
        comm.SetFlowControl(TFlowControl(value));
        break;
    case SetOptions:
        comm.SetOptions(TCommOptions(value));
        break;
    }
}

int ReadSetting(const TComm &comm, int setting)
{
    switch (setting) {
    case SetBaud:
        return comm.BaudRate();
    case SetParity:
        return comm.Parity();
    case SetDatabits:
        return comm.Databits();
    case SetStopbits:
        return comm.Stopbits();
    case SetFlow:
        return comm.FlowControl();
    case SetOptions:
        return int(comm.Options());
    }
    return -1;
}

} // namespace

class tst_TComm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void designTimeSettings();
    void errorMessage_data();
    void errorMessage();

    void openAppliesPlayerLine();
    void openTwiceIsRefused();
    void deviceNameWhileOpen();
    void lineSettingOnOpenPort_data();
    void lineSettingOnOpenPort();
    void sameValueIsNotApplied();
    void refusedSettingOnOpenPort_data();
    void refusedSettingOnOpenPort();
    void refusedSettingAtOpen_data();
    void refusedSettingAtOpen();
    void defaultFlowControlKeepsSystemHandshake_data();
    void defaultFlowControlKeepsSystemHandshake();

    void defaultFlowControlOnOpenPortRestoresSystemHandshake();
    void handshakeAsFoundWhileHeldAndAfterClose_data();
    void handshakeAsFoundWhileHeldAndAfterClose();
    void xonXoffBytesPassThrough();
    void badNameLeavesPortClosed_data();
    void badNameLeavesPortClosed();
    void closeReleasesDevice();
    void destructionReleasesDevice();
    void reopenAfterFailedOpen();

    void writeSendsExactlyTheBytes_data();
    void writeSendsExactlyTheBytes();
    void writeOfNothing();
    void bytesWrittenJustBeforeCloseArrive_data();
    void bytesWrittenJustBeforeCloseArrive();
    void operationsOnClosedPort_data();
    void operationsOnClosedPort();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void stalledReaderTimesOut_data();
    void stalledReaderTimesOut();
    void stuckLineSendsNothingLater();

    void receivesEveryByteValueUnchanged();
    void receivesBytesSplitAcrossEvents();
    void readTakesOnlyWhatIsWaiting();
    void closeDropsUnreadBytes();
    void noRxCharUnlessWatched();
    void handlerIsNeverReentered_data();
    void handlerIsNeverReentered();
    void handlerExceptionsAreCaught_data();
    void handlerExceptionsAreCaught();
    void errorHandlerMayRunNestedLoop();
    void handlerMayCloseAndReopen();
    void handlerMayDestroyThePort_data();
    void handlerMayDestroyThePort();
    void floodLeavesEventLoopResponsive();

    void lostPortIsReportedOnce_data();
    void lostPortIsReportedOnce();
    void closeBeforeLossIsHandledSuppressesReport();
    void lockFileDecidesWhoHoldsThePort_data();
    void lockFileDecidesWhoHoldsThePort();
    void controllingTerminalIsRefused_data();
    void controllingTerminalIsRefused();
    void permissionFailureNamesTheGroup_data();
    void permissionFailureNamesTheGroup();
    void secondReaderLeavesReceivingArmed_data();
    void secondReaderLeavesReceivingArmed();
};

void tst_TComm::designTimeSettings()
{
    TComm comm;
    QCOMPARE(comm.DeviceName(), QStringLiteral("Com1"));
    QCOMPARE(comm.BaudRate(), br4800);
    QCOMPARE(comm.Parity(), paSpace);
    QCOMPARE(comm.Databits(), da8);
    QCOMPARE(comm.Stopbits(), sb10);
    QCOMPARE(comm.FlowControl(), fcDefault);
    QCOMPARE(comm.Options(), TCommOptions(0));
    QCOMPARE(comm.MonitorEvents(), kAllCommEvents);
    QCOMPARE(comm.ReadBufSize(), 4096);
    QCOMPARE(comm.WriteBufSize(), 2048);
    QCOMPARE(comm.ReadTimeout(), 1000);
    QCOMPARE(comm.WriteTimeout(), 1000);
    const TCommEventChars chars = comm.EventChars();
    QCOMPARE(chars.XonChar, char(0x11));
    QCOMPARE(chars.XoffChar, char(0x13));
    QCOMPARE(chars.ErrorChar, char(0));
    QCOMPARE(chars.EofChar, char(0));
    QCOMPARE(chars.EvtChar, char(0));
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.InQueCount(), -1);
}

void tst_TComm::errorMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");

    QTest::newRow("write on a closed port") << "Write error" << 9 << "Write error (Error: 9) ";
    QTest::newRow("port already open")
        << "Port already assigned (open)" << -1 << "Port already assigned (open) (Error: -1) ";
    QTest::newRow("line settings refused") << "Error updating DataControlBlock" << 22
                                           << "Error updating DataControlBlock (Error: 22) ";
    QTest::newRow("time-outs refused")
        << "Error updating CommTimeouts" << 87 << "Error updating CommTimeouts (Error: 87) ";
    QTest::newRow("read refused") << "Read error" << 0 << "Read error (Error: 0) ";
}

void tst_TComm::errorMessage()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(QString, expected);

    const ECommError error(text.toStdString(), code);
    QCOMPARE(QString::fromStdString(error.what()), expected);
    QCOMPARE(error.Code(), code);
}

void tst_TComm::openAppliesPlayerLine()
{
    PortOnPty p;
    QVERIFY(p.ready());
    QCOMPARE(p.comm.LastOpenError(), 0);
    QCOMPARE(p.comm.InQueCount(), 0);

    termios tio{};
    QVERIFY(p.pty.slaveAttributes(&tio));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B4800));
    QCOMPARE(::cfgetispeed(&tio), speed_t(B4800));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    // Space parity: the pseudo-terminal keeps CMSPAR and drops PARENB; PARODD would make it mark.
    QVERIFY(tio.c_cflag & CMSPAR);
    QVERIFY(!(tio.c_cflag & PARODD));
    QVERIFY(!(tio.c_cflag & CSTOPB));
    // Received bytes pass unchanged: no parity check, no marking, no stripping, no translation.
    QVERIFY(!(tio.c_iflag & (INPCK | PARMRK | ISTRIP | ICRNL | INLCR | IGNCR | IUCLC)));
    QVERIFY(!(tio.c_oflag & OPOST));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG)));
}

void tst_TComm::openTwiceIsRefused()
{
    PortOnPty p;
    QVERIFY(p.ready());

    int code = 0;
    QCOMPARE(ErrorText([&] { p.comm.Open(); }, &code),
             QStringLiteral("Port already assigned (open) (Error: -1) "));
    QCOMPARE(code, -1);
    QVERIFY(p.comm.Enabled());
    QCOMPARE(p.comm.Write("\xC9", 1), 1);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\xC9"));
}

void tst_TComm::deviceNameWhileOpen()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TComm comm;
    comm.SetDeviceName(QStringLiteral("Com3"));
    QCOMPARE(comm.DeviceName(), QStringLiteral("Com3"));
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());

    comm.SetDeviceName(pty.slavePath()); // the same name: nothing happens
    int code = 0;
    QCOMPARE(ErrorText([&] { comm.SetDeviceName(QStringLiteral("Com2")); }, &code),
             QStringLiteral("Port already assigned (open) (Error: -1) "));
    QCOMPARE(code, -1);
    QCOMPARE(comm.DeviceName(), pty.slavePath());
    QVERIFY(comm.Enabled());

    comm.Close();
    comm.SetDeviceName(QStringLiteral("Com2"));
    QCOMPARE(comm.DeviceName(), QStringLiteral("Com2"));
}

void tst_TComm::lineSettingOnOpenPort_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("speed");      // expected speed_t, or -1 when not checked
    QTest::addColumn<int>("cflagSet");   // bits that must be set afterwards
    QTest::addColumn<int>("cflagClear"); // bits that must be clear afterwards

    QTest::newRow("9600 baud") << int(SetBaud) << int(br9600) << int(B9600) << 0 << 0;
    QTest::newRow("1200 baud") << int(SetBaud) << int(br1200) << int(B1200) << 0 << 0;
    QTest::newRow("115200 baud") << int(SetBaud) << int(br115200) << int(B115200) << 0 << 0;
    QTest::newRow("14400 baud, not a termios rate") << int(SetBaud) << int(br14400) << -1 << 0 << 0;
    QTest::newRow("2 stop bits") << int(SetStopbits) << int(sb20) << -1 << int(CSTOPB) << 0;
    QTest::newRow("no parity") << int(SetParity) << int(paNone) << -1 << 0 << int(PARENB);
    QTest::newRow("RTS/CTS handshake") << int(SetFlow) << int(fcCTS) << -1 << int(CRTSCTS) << 0;
}

void tst_TComm::lineSettingOnOpenPort()
{
    QFETCH(int, setting);
    QFETCH(int, value);
    QFETCH(int, speed);
    QFETCH(int, cflagSet);
    QFETCH(int, cflagClear);

    PortOnPty p;
    QVERIFY(p.ready());

    ApplySetting(p.comm, setting, value);
    QCOMPARE(ReadSetting(p.comm, setting), value);
    QVERIFY(p.comm.Enabled());

    termios tio{};
    QVERIFY(p.pty.slaveAttributes(&tio));
    if (speed >= 0)
        QCOMPARE(::cfgetospeed(&tio), speed_t(speed));
    else
        QCOMPARE(::cfgetospeed(&tio) == B4800, setting != SetBaud);
    QCOMPARE(int(tio.c_cflag) & cflagSet, cflagSet);
    QCOMPARE(int(tio.c_cflag) & cflagClear, 0);

    // The line still carries bytes both ways.
    QCOMPARE(p.comm.Write("\x05", 1), 1);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\x05"));
}

void tst_TComm::sameValueIsNotApplied()
{
    // A pseudo-terminal refuses any parity change on the open line; setting the value the port
    // already has must not reach it.
    PortOnPty p;
    QVERIFY(p.ready());
    p.comm.SetParity(paSpace);
    p.comm.SetBaudRate(br4800);
    p.comm.SetDatabits(da8);
    p.comm.SetStopbits(sb10);
    p.comm.SetFlowControl(fcDefault);
    p.comm.SetOptions(0);
    QVERIFY(p.comm.Enabled());
}

void tst_TComm::refusedSettingOnOpenPort_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("value");

    // A pseudo-terminal keeps eight data bits and no parity bit, and QSerialPort notices when
    // the open line does not take the change.
    QTest::newRow("even parity, dropped by the pseudo-terminal") << int(SetParity) << int(paEven);
    QTest::newRow("7 data bits, dropped by the pseudo-terminal") << int(SetDatabits) << int(da7);
    // What the system has no setting for.
    QTest::newRow("4 data bits") << int(SetDatabits) << int(da4);
    QTest::newRow("1.5 stop bits") << int(SetStopbits) << int(sb15);
    QTest::newRow("DTR/DSR handshake") << int(SetFlow) << int(fcDTR);
    QTest::newRow("parity check option") << int(SetOptions) << int(1u << coParityCheck);
    QTest::newRow("NUL strip option") << int(SetOptions) << int(1u << coNullStrip);
}

void tst_TComm::refusedSettingOnOpenPort()
{
    QFETCH(int, setting);
    QFETCH(int, value);

    PortOnPty p;
    QVERIFY(p.ready());
    termios before{};
    QVERIFY(p.pty.slaveAttributes(&before));

    int code = 0;
    QCOMPARE(ErrorText([&] { ApplySetting(p.comm, setting, value); }, &code),
             QStringLiteral("Error updating DataControlBlock (Error: %1) ").arg(EINVAL));
    QCOMPARE(code, EINVAL);
    // The value is kept, the port stays open and its line as it was.
    QCOMPARE(ReadSetting(p.comm, setting), value);
    QVERIFY(p.comm.Enabled());
    termios after{};
    QVERIFY(p.pty.slaveAttributes(&after));
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(p.comm.Write("\xCA", 1), 1);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\xCA"));
}

void tst_TComm::refusedSettingAtOpen_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("words"); // the setting the device did not keep, as it is named

    QTest::newRow("4 data bits") << int(SetDatabits) << int(da4) << QString();
    QTest::newRow("1.5 stop bits") << int(SetStopbits) << int(sb15) << QString();
    QTest::newRow("DTR/DSR handshake") << int(SetFlow) << int(fcDTR) << QString();
    QTest::newRow("error character option")
        << int(SetOptions) << int(1u << coErrorChar) << QString();
    // A device that opens but keeps other values than those asked for: the port stays open with
    // what it took, and the error says so instead of the not-found warning, naming what it lost.
    QTest::newRow("even parity, dropped by the pseudo-terminal")
        << int(SetParity) << int(paEven) << "even parity";
    QTest::newRow("7 data bits, dropped by the pseudo-terminal")
        << int(SetDatabits) << int(da7) << "7 data bits";
}

void tst_TComm::refusedSettingAtOpen()
{
    QFETCH(int, setting);
    QFETCH(int, value);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    ApplySetting(comm, setting, value); // closed: stored for the next Open
    QCOMPARE(ReadSetting(comm, setting), value);

    QFETCH(QString, words);
    int code = 0;
    QCOMPARE(ErrorText([&] { comm.Open(); }, &code),
             QStringLiteral("Error updating DataControlBlock (Error: %1) ").arg(EINVAL));
    QCOMPARE(code, EINVAL);
    QVERIFY(comm.Enabled());
    QCOMPARE(QString::fromStdString(comm.LastRefusedSetting()), words);

    // What the system could take is in force; the rest is as QSerialPort opens a line.
    termios tio{};
    QVERIFY(pty.slaveAttributes(&tio));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B4800));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(tio.c_cflag & CSTOPB));

    // The port is open and watched.
    QSignalSpy rx(&comm, &TComm::OnRxChar);
    QVERIFY(pty.write(QByteArray("\x30\xFF")));
    QTRY_VERIFY_WITH_TIMEOUT(rx.count() > 0, 5000);
    QCOMPARE(ReadAllWaiting(comm), QByteArray("\x30\xFF"));
}

void tst_TComm::defaultFlowControlKeepsSystemHandshake_data()
{
    QTest::addColumn<int>("flow");
    QTest::addColumn<int>("systemCflag"); // set by another program before the open
    QTest::addColumn<int>("systemIflag");
    QTest::addColumn<int>("expectedCflag"); // CRTSCTS after the open
    QTest::addColumn<int>("expectedIflag"); // IXON | IXOFF after the open

    const int soft = IXON | IXOFF;
    QTest::newRow("default, no handshake") << int(fcDefault) << 0 << 0 << 0 << 0;
    QTest::newRow("default keeps RTS/CTS")
        << int(fcDefault) << int(CRTSCTS) << 0 << int(CRTSCTS) << 0;
    // Software flow control would take the player's 0x11 and 0x13 out of its frames and send
    // XON/XOFF bytes of its own: it is off while the port is held, whatever the system had.
    QTest::newRow("default clears XON/XOFF") << int(fcDefault) << 0 << soft << 0 << 0;
    QTest::newRow("none clears RTS/CTS") << int(fcNone) << int(CRTSCTS) << 0 << 0 << 0;
    QTest::newRow("none clears XON/XOFF") << int(fcNone) << 0 << soft << 0 << 0;
    QTest::newRow("CTS sets RTS/CTS") << int(fcCTS) << 0 << 0 << int(CRTSCTS) << 0;
    QTest::newRow("software sets XON/XOFF") << int(fcSoftware) << 0 << 0 << 0 << soft;
}

void tst_TComm::defaultFlowControlKeepsSystemHandshake()
{
    QFETCH(int, flow);
    QFETCH(int, systemCflag);
    QFETCH(int, systemIflag);
    QFETCH(int, expectedCflag);
    QFETCH(int, expectedIflag);

    bool systemSet = false;
    PortOnPty p([&](PtyPair &pty, TComm &comm) {
        systemSet = ModifySlave(pty, [&](termios &tio) {
            tio.c_cflag |= tcflag_t(systemCflag);
            tio.c_iflag |= tcflag_t(systemIflag);
        });
        comm.SetFlowControl(TFlowControl(flow));
    });
    QVERIFY(systemSet);
    QVERIFY(p.ready());

    termios tio{};
    QVERIFY(p.pty.slaveAttributes(&tio));
    QCOMPARE(int(tio.c_cflag & CRTSCTS), expectedCflag);
    QCOMPARE(int(tio.c_iflag & (IXON | IXOFF)), expectedIflag);
}

void tst_TComm::defaultFlowControlOnOpenPortRestoresSystemHandshake()
{
    bool rtsCtsSet = false;
    PortOnPty p([&](PtyPair &pty, TComm &comm) {
        rtsCtsSet = ModifySlave(pty, [](termios &tio) { tio.c_cflag |= CRTSCTS; });
        comm.SetFlowControl(fcNone);
    });
    QVERIFY(rtsCtsSet);
    QVERIFY(p.ready());
    termios tio{};
    QVERIFY(p.pty.slaveAttributes(&tio));
    QVERIFY(!(tio.c_cflag & CRTSCTS));

    p.comm.SetFlowControl(fcDefault);
    QVERIFY(p.pty.slaveAttributes(&tio));
    QVERIFY(tio.c_cflag & CRTSCTS);
}

void tst_TComm::handshakeAsFoundWhileHeldAndAfterClose_data()
{
    QTest::addColumn<int>("cflag"); // handshake bits the system has set before the open
    QTest::addColumn<int>("iflag");

    QTest::newRow("a new tty: XON on") << 0 << int(IXON);
    QTest::newRow("RTS/CTS") << int(CRTSCTS) << 0;
    QTest::newRow("modem lines watched, no hang-up on close") << 0 << 0;
    QTest::newRow("hang-up on close") << int(HUPCL) << 0;
    QTest::newRow("modem lines ignored") << int(CLOCAL) << 0;
    QTest::newRow("RTS/CTS with XON/XOFF and XANY")
        << int(CRTSCTS | CLOCAL | HUPCL) << int(IXON | IXOFF | IXANY);
}

void tst_TComm::handshakeAsFoundWhileHeldAndAfterClose()
{
    QFETCH(int, cflag);
    QFETCH(int, iflag);

    const auto systemSettings = [&](termios &tio) {
        tio.c_cflag &= ~tcflag_t(CRTSCTS | CLOCAL | HUPCL);
        tio.c_cflag |= tcflag_t(cflag);
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        tio.c_iflag |= tcflag_t(iflag);
        tio.c_lflag |= ICANON | ECHO; // some of what a terminal has that the open changes
    };
    termios found{};
    bool systemSet = false;
    PortOnPty p([&](PtyPair &pty, TComm &) {
        systemSet = ModifySlave(pty, systemSettings) && pty.slaveAttributes(&found);
    });
    QVERIFY(systemSet);
    QVERIFY(p.ready());
    const tcflag_t handshake = CRTSCTS | CLOCAL | HUPCL;
    termios held{};
    QVERIFY(p.pty.slaveAttributes(&held));
    QCOMPARE(held.c_cflag & handshake, found.c_cflag & handshake);
    QCOMPARE(held.c_iflag & tcflag_t(IXON | IXOFF | IXANY), tcflag_t(0));
    // A line setting written later keeps it so.
    p.comm.SetBaudRate(br9600);
    QVERIFY(p.pty.slaveAttributes(&held));
    QCOMPARE(::cfgetospeed(&held), speed_t(B9600));
    QCOMPARE(held.c_cflag & handshake, found.c_cflag & handshake);
    QCOMPARE(held.c_iflag & tcflag_t(IXON | IXOFF | IXANY), tcflag_t(0));

    p.comm.Close();
    termios after{};
    QVERIFY(p.pty.slaveAttributes(&after));
    QCOMPARE(after.c_iflag, found.c_iflag);
    QCOMPARE(after.c_oflag, found.c_oflag);
    QCOMPARE(after.c_cflag, found.c_cflag);
    // Echo and the canonical modes stay off.
    QCOMPARE(after.c_lflag, found.c_lflag & ~tcflag_t(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL |
                                                      ECHOKE | ICANON | ISIG | IEXTEN));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(after.c_cc), sizeof after.c_cc),
             QByteArray(reinterpret_cast<const char *>(found.c_cc), sizeof found.c_cc));
}

void tst_TComm::xonXoffBytesPassThrough()
{
    // A new tty has XON on: the line discipline would take 0x11 and 0x13 out of the player's
    // frames, and after an 0x13 hold every key byte back.
    bool xonSet = false;
    PortOnPty p([&](PtyPair &pty, TComm &) {
        xonSet = ModifySlave(pty, [](termios &tio) { tio.c_iflag |= IXON | IXOFF | IXANY; });
    });
    QVERIFY(xonSet);
    QVERIFY(p.ready());
    QByteArray received;
    connect(&p.comm, &TComm::OnRxChar, this,
            [&](TComm *sender, int) { received += ReadAllWaiting(*sender); });

    const QByteArray frames("\x30\x11\x33\x20\x30\x39\xFF\x30\x13\x33\x20\x30\x39\xFF");
    QVERIFY(p.pty.write(frames));
    QTRY_COMPARE_WITH_TIMEOUT(received, frames, 5000);

    // After the player's 0x13 the next key goes out at once, and nothing else does: no XON or
    // XOFF of the driver's own.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.comm.Write("\xC9", 1), 1);
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\xC9"));
    QCOMPARE(p.pty.drain(), QByteArray());
}

void tst_TComm::stuckLineSendsNothingLater()
{
    // The way to the player stays full (handshake held, player not reading): every press waits
    // the write time-out, and none of them goes out when the line moves again.
    std::optional<JamDescriptor> jam; // taken before TComm holds the port
    PortOnPty p([&](PtyPair &pty, TComm &) { jam.emplace(pty.slavePath()); });
    QVERIFY(jam && jam->isOpen());
    QVERIFY(p.ready());
    QSignalSpy lost(&p.comm, &TComm::PortLost);

    {
        Jammer jammer(jam->fd());
        QTRY_VERIFY_WITH_TIMEOUT(jammer.full(), 10000);
        for (int press = 0; press < 3; ++press) {
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(p.comm.Write("\xC9\xCA", 2), -1);
            const qint64 waited = clock.elapsed();
            QVERIFY2(
                waited >= 900 && waited < 5000,
                qPrintable(QStringLiteral("press %1 returned after %2 ms").arg(press).arg(waited)));
        }
    }
    QVERIFY(p.comm.Enabled());
    QCOMPARE(lost.count(), 0);

    // The line moves: only the filler that was in it comes out, no key byte.
    const QByteArray backlog = p.pty.drain();
    QVERIFY(!backlog.isEmpty());
    QCOMPARE(backlog.count('\xC9') + backlog.count('\xCA'), 0);
    QCOMPARE(p.comm.Write("\xFA", 1), 1);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\xFA"));
    QCOMPARE(p.pty.read(300ms), QByteArray());
}

void tst_TComm::badNameLeavesPortClosed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expectedError");

    // The rows' files live in the fixture's folder; see badNameLeavesPortClosed().
    QTest::newRow("empty name") << QString() << ENOENT;
    QTest::newRow("no such device") << QStringLiteral("trevalo-no-such-port") << ENOENT;
    QTest::newRow("no such path") << QStringLiteral("/dev/trevalo/none") << ENOENT;
    QTest::newRow("directory") << QStringLiteral("@dir") << EISDIR;
    QTest::newRow("directory under /dev") << QStringLiteral("pts") << EISDIR;
    QTest::newRow("regular file") << QStringLiteral("@file") << ENOTTY;
    QTest::newRow("FIFO without a writer") << QStringLiteral("@fifo") << ENOTTY;
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << ENOTTY;
    QTest::newRow("null by its short name") << QStringLiteral("null") << ENOTTY;
    QTest::newRow("4096-character name") << QString(4096, QLatin1Char('x')) << ENAMETOOLONG;
    QTest::newRow("4096-character path")
        << QStringLiteral("/") + QString(4095, QLatin1Char('y')) << ENAMETOOLONG;
    QTest::newRow("non-ASCII name") << QStringLiteral("\u00c7om1") << ENOENT;
    QTest::newRow("full-width Com1") << QStringLiteral("\uff23\uff4f\uff4d\uff11") << ENOENT;
    QTest::newRow("name with a NUL")
        << QStringLiteral("null") + QChar(0) + QStringLiteral("x") << ENOENT;
    QTest::newRow("held by another QSerialPort") << QStringLiteral("@held") << EBUSY;
    // Terminals that are no line to a player, refused before they are opened or configured.
    QTest::newRow("controlling terminal /dev/tty") << QStringLiteral("/dev/tty") << ENOTTY;
    QTest::newRow("tty, on the way to ttyUSB0") << QStringLiteral("tty") << ENOTTY;
    QTest::newRow("system console") << QStringLiteral("/dev/console") << ENOTTY;
    QTest::newRow("virtual console tty0") << QStringLiteral("/dev/tty0") << ENOTTY;
    QTest::newRow("virtual console tty1") << QStringLiteral("tty1") << ENOTTY;
    QTest::newRow("pseudo-terminal multiplexer") << QStringLiteral("/dev/ptmx") << ENOTTY;
    QTest::newRow("ptmx by its short name") << QStringLiteral("ptmx") << ENOTTY;
    QTest::newRow("multiplexer under /dev/pts") << QStringLiteral("/dev/pts/ptmx") << ENOTTY;
}

void tst_TComm::badNameLeavesPortClosed()
{
    QFETCH(QString, name);
    QFETCH(int, expectedError);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY(pty.isOpen());
    QSerialPort holder;
    if (name == QLatin1String("@dir")) {
        name = dir.path();
    } else if (name == QLatin1String("@file")) {
        name = dir.filePath(QStringLiteral("regular"));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a port");
    } else if (name == QLatin1String("@fifo")) {
        name = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(name.toLocal8Bit().constData(), 0600), 0);
    } else if (name == QLatin1String("@held")) {
        name = pty.slavePath();
        holder.setPortName(name);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }

    const int descriptors = OpenDescriptorCount();
    TComm comm;
    comm.SetDeviceName(name);
    QElapsedTimer clock;
    clock.start();
    comm.Open(); // must not throw
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.LastOpenError(), expectedError);
    QCOMPARE(comm.InQueCount(), -1);
    QCOMPARE(comm.DeviceName(), name);
    QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("Open took %1 ms").arg(elapsed)));
    QCOMPARE(OpenDescriptorCount(), descriptors);

    // A held port is still the holder's, untouched.
    if (holder.isOpen()) {
        QCOMPARE(holder.write("\xCB", 1), qint64(1));
        QVERIFY(holder.waitForBytesWritten(5000));
        QCOMPARE(pty.read(5s, 1), QByteArray("\xCB"));
    }
}

void tst_TComm::closeReleasesDevice()
{
    int descriptors = -1;
    PortOnPty p([&](PtyPair &, TComm &) { descriptors = OpenDescriptorCount(); });
    QVERIFY(p.ready());

    // While open, nobody else gets the port.
    {
        QSerialPort other;
        other.setPortName(p.pty.slavePath());
        QVERIFY(!other.open(QIODevice::ReadWrite));
    }

    p.comm.Close();
    QVERIFY(!p.comm.Enabled());
    QCOMPARE(p.comm.InQueCount(), -1);
    QCOMPARE(OpenDescriptorCount(), descriptors);
    p.comm.Close(); // on a closed port: nothing

    QSerialPort other;
    other.setPortName(p.pty.slavePath());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
}

void tst_TComm::destructionReleasesDevice()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    {
        TComm comm;
        comm.SetDeviceName(pty.slavePath());
        comm.Open();
        QVERIFY(comm.Enabled());
    }
    QSerialPort other;
    other.setPortName(pty.slavePath());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
}

void tst_TComm::reopenAfterFailedOpen()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    TComm comm;
    comm.SetDeviceName(QStringLiteral("/dev/null"));
    comm.Open();
    QVERIFY(!comm.Enabled());
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(comm.LastOpenError(), 0);
    // Closing and opening the same port again.
    comm.Close();
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(comm.Write("\xD0", 1), 1);
    QCOMPARE(pty.read(5s, 1), QByteArray("\xD0"));
}

void tst_TComm::writeSendsExactlyTheBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("first key byte") << QByteArray("\xC9");
    QTest::newRow("last key byte") << QByteArray("\xFB");
    QTest::newRow("keypad code 1") << QByteArray("\x01");
    QTest::newRow("keypad code 200") << QByteArray("\xC8");
    QTest::newRow("NUL") << QByteArray(1, '\0');
    QTest::newRow("line feed, not translated") << QByteArray("\x0A");
    QTest::newRow("carriage return") << QByteArray("\x0D");
    QTest::newRow("XON") << QByteArray("\x11");
    QTest::newRow("XOFF") << QByteArray("\x13");
    QTest::newRow("0xFF") << QByteArray("\xFF");
    QTest::newRow("several bytes in one write") << QByteArray("\xC9\x0A\x00\xFF", 4);
}

void tst_TComm::writeSendsExactlyTheBytes()
{
    QFETCH(QByteArray, bytes);

    PortOnPty p;
    QVERIFY(p.ready());

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.comm.Write(bytes.constData(), int(bytes.size())), int(bytes.size()));
    // Handed to the driver at once: nowhere near the time-out.
    QVERIFY(clock.elapsed() < 900);
    QCOMPARE(p.pty.read(5s, int(bytes.size())), bytes);
    QCOMPARE(p.pty.read(200ms), QByteArray()); // and nothing else
}

void tst_TComm::writeOfNothing()
{
    PortOnPty p;
    QVERIFY(p.ready());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.comm.Write("", 0), 0);
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(p.pty.read(200ms), QByteArray());
}

void tst_TComm::bytesWrittenJustBeforeCloseArrive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("destroyed");

    QTest::newRow("one key, then Close") << QByteArray("\xF7") << false;
    QTest::newRow("a combination's bytes, then Close") << QByteArray("\xC9\xCA\xCB\xF7\xFB") << false;
    QTest::newRow("one key, then the port destroyed") << QByteArray("\xF7") << true;
}

// As `trevalo-remote press` does: a byte, then the port closed at once. On a pseudo-terminal the
// byte has left this side when Write returns but may not have reached the other side's reading
// yet, and the driver's discarding of "unsent" output also throws away what is on its way there.
void tst_TComm::bytesWrittenJustBeforeCloseArrive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, destroyed);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    for (int round = 0; round < 20; ++round) {
        auto comm = std::make_unique<TComm>();
        comm->SetDeviceName(pty.slavePath());
        comm->Open();
        QVERIFY(comm->Enabled());
        QCOMPARE(comm->Write(bytes.constData(), int(bytes.size())), int(bytes.size()));
        if (destroyed)
            comm.reset();
        else
            comm->Close();
        QCOMPARE(pty.read(2s, int(bytes.size())), bytes);
    }
}

void tst_TComm::operationsOnClosedPort_data()
{
    QTest::addColumn<bool>("wasOpen");
    QTest::addColumn<bool>("writeNothing");

    QTest::newRow("never opened") << false << false;
    QTest::newRow("after Close") << true << false;
    QTest::newRow("writing zero bytes") << false << true;
}

void tst_TComm::operationsOnClosedPort()
{
    QFETCH(bool, wasOpen);
    QFETCH(bool, writeNothing);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    if (wasOpen) {
        comm.Open();
        QVERIFY(comm.Enabled());
        comm.Close();
    }
    QVERIFY(!comm.Enabled());

    int code = 0;
    const unsigned char key = 0xC9;
    QCOMPARE(ErrorText([&] { comm.Write(&key, writeNothing ? 0 : 1); }, &code),
             QStringLiteral("Write error (Error: 9) "));
    QCOMPARE(code, EBADF);
    char c = 0;
    QCOMPARE(ErrorText([&] { comm.Read(&c, 1); }, &code), QStringLiteral("Read error (Error: 9) "));
    QCOMPARE(code, EBADF);
    QCOMPARE(comm.InQueCount(), -1);
    QCOMPARE(pty.read(200ms), QByteArray());
}

void tst_TComm::badArgumentsAreRefused_data()
{
    QTest::addColumn<bool>("nullBuffer");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("write");

    QTest::newRow("write, negative count") << false << -1 << true;
    QTest::newRow("write, no buffer") << true << 1 << true;
    QTest::newRow("read, negative count") << false << -5 << false;
    QTest::newRow("read, no buffer") << true << 1 << false;
}

void tst_TComm::badArgumentsAreRefused()
{
    QFETCH(bool, nullBuffer);
    QFETCH(int, count);
    QFETCH(bool, write);

    PortOnPty p;
    QVERIFY(p.ready());
    QVERIFY(p.pty.write("\x30"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 1, 5000);

    char buffer[4] = {};
    void *target = nullBuffer ? nullptr : buffer;
    int code = 0;
    const QString text = write ? ErrorText([&] { p.comm.Write(target, count); }, &code)
                               : ErrorText([&] { p.comm.Read(target, count); }, &code);
    QCOMPARE(text, QStringLiteral("%1 (Error: %2) ")
                       .arg(write ? QStringLiteral("Write error") : QStringLiteral("Read error"))
                       .arg(EINVAL));
    QCOMPARE(code, EINVAL);
    QVERIFY(p.comm.Enabled());
    QCOMPARE(p.comm.InQueCount(), 1); // nothing taken
    QCOMPARE(p.pty.read(200ms), QByteArray());
}

void tst_TComm::stalledReaderTimesOut_data()
{
    QTest::addColumn<int>("chunk");

    QTest::newRow("one big write") << 65536;
    QTest::newRow("key bytes one at a time") << 1;
}

void tst_TComm::stalledReaderTimesOut()
{
    QFETCH(int, chunk);

    PortOnPty p;
    QVERIFY(p.ready());
    QSignalSpy lost(&p.comm, &TComm::PortLost);

    // The player never reads: the pseudo-terminal takes some kilobytes, then nothing.
    const QByteArray data(chunk, '\xC9');
    int result = 0;
    qint64 lastCall = 0;
    qint64 accepted = 0;
    // A Write that never gives up must fail this test, not hang the file: past the deadline the
    // watchdog plays a player that reads again, which frees any wait for room on the line, and
    // the loop stops.
    constexpr auto kDeadline = 30s;
    std::atomic<bool> finished{false};
    std::atomic<bool> overdue{false};
    const int masterFd = p.pty.masterFd();
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (!finished.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        if (finished.load())
            return;
        overdue.store(true);
        char sink[4096];
        while (!finished.load()) {
            pollfd pfd{masterFd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) > 0 && ::read(masterFd, sink, sizeof sink) <= 0)
                return;
        }
    });
    const auto stopWatchdog = qScopeGuard([&] {
        finished.store(true);
        watchdog.join();
    });
    QElapsedTimer total;
    total.start();
    for (int calls = 0; calls < 200000 && result != -1 && !overdue.load(); ++calls) {
        QElapsedTimer clock;
        clock.start();
        try {
            result = p.comm.Write(data.constData(), chunk);
        } catch (const std::exception &error) {
            QFAIL(qPrintable(QStringLiteral("%1 after %2 ms")
                                 .arg(QString::fromStdString(error.what()))
                                 .arg(total.elapsed())));
        }
        lastCall = clock.elapsed();
        if (result > 0)
            accepted += result;
    }
    finished.store(true);
    QVERIFY2(!overdue.load(), "the writes did not time out within the deadline");
    QCOMPARE(result, -1);
    QVERIFY2(lastCall >= 900 && lastCall < 5000,
             qPrintable(QStringLiteral("the write timed out after %1 ms").arg(lastCall)));

    // A time-out is no loss of the port.
    QTest::qWait(200);
    QVERIFY(p.comm.Enabled());
    QCOMPARE(lost.count(), 0);

    // What was not sent by the time-out is dropped: once the player reads again, at most what
    // had been handed over arrives, and then exactly the next key.
    const QByteArray backlog = p.pty.drain();
    QVERIFY2(backlog.size() < accepted + chunk,
             qPrintable(QStringLiteral("%1 bytes arrived, %2 were accepted")
                            .arg(backlog.size())
                            .arg(accepted)));
    QCOMPARE(p.comm.Write("\xFA", 1), 1);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\xFA"));
    QCOMPARE(p.pty.read(300ms), QByteArray());
}

void tst_TComm::receivesEveryByteValueUnchanged()
{
    PortOnPty p;
    QVERIFY(p.ready());

    QByteArray received;
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *sender, int count) {
        QCOMPARE(sender, &p.comm);
        QVERIFY(count > 0);
        received += ReadAllWaiting(*sender);
    });
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QVERIFY(p.pty.write(all));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), all.size(), 5000);
    QCOMPARE(received, all);

    // And the other way.
    QCOMPARE(p.comm.Write(all.constData(), int(all.size())), int(all.size()));
    QCOMPARE(p.pty.read(5s, int(all.size())), all);
}

void tst_TComm::receivesBytesSplitAcrossEvents()
{
    PortOnPty p;
    QVERIFY(p.ready());

    QByteArray received;
    QList<int> counts;
    QList<int> waitingAtEntry;
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *sender, int count) {
        counts.append(count);
        waitingAtEntry.append(sender->InQueCount());
        received += ReadAllWaiting(*sender);
    });

    // A "Play" status frame in three pieces.
    const QByteArray pieces[] = {QByteArray("\x30\x33"), QByteArray("\x00\x30", 2),
                                 QByteArray("\x39\xFF")};
    QByteArray sent;
    for (const QByteArray &piece : pieces) {
        QVERIFY(p.pty.write(piece));
        sent += piece;
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 5000);
    }
    QCOMPARE(received, sent);
    QCOMPARE(counts.size(), 3);
    for (int i = 0; i < counts.size(); ++i) {
        QVERIFY(counts[i] > 0);
        QCOMPARE(counts[i], waitingAtEntry[i]);
    }
    QCOMPARE(p.comm.InQueCount(), 0);
}

void tst_TComm::readTakesOnlyWhatIsWaiting()
{
    PortOnPty p;
    QVERIFY(p.ready());

    char buffer[16] = {};
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.comm.Read(buffer, 1), 0); // nothing waiting: returns at once
    QCOMPARE(p.comm.Read(buffer, 0), 0);
    QVERIFY(clock.elapsed() < 500);

    QVERIFY(p.pty.write("\x01\x02\x03\x04\x05"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 5, 5000);
    QCOMPARE(p.comm.Read(buffer, 2), 2);
    QCOMPARE(QByteArray(buffer, 2), QByteArray("\x01\x02"));
    QCOMPARE(p.comm.InQueCount(), 3);
    QCOMPARE(p.comm.Read(buffer, 1), 1);
    QCOMPARE(buffer[0], '\x03');
    QCOMPARE(p.comm.Read(buffer, 16), 2);
    QCOMPARE(QByteArray(buffer, 2), QByteArray("\x04\x05"));
    QCOMPARE(p.comm.InQueCount(), 0);
    QCOMPARE(p.comm.Read(buffer, 16), 0);

    // Bytes keep their order across arrivals that are not read at once.
    QVERIFY(p.pty.write("\x06"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 1, 5000);
    QVERIFY(p.pty.write("\x07\x08"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 3, 5000);
    QCOMPARE(p.comm.Read(buffer, 16), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("\x06\x07\x08"));
}

void tst_TComm::closeDropsUnreadBytes()
{
    PortOnPty p;
    QVERIFY(p.ready());
    int events = 0;
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *, int) { ++events; });

    QVERIFY(p.pty.write("\x30\x31\x32"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 3, 5000);
    p.comm.Close();
    QCOMPARE(p.comm.InQueCount(), -1);
    const int eventsAtClose = events;
    QTest::qWait(200);
    QCOMPARE(events, eventsAtClose); // nothing delivered after Close

    p.comm.Open();
    QVERIFY(p.comm.Enabled());
    QCOMPARE(p.comm.InQueCount(), 0);
    QVERIFY(p.pty.write("\x33"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 1, 5000);
    char c = 0;
    QCOMPARE(p.comm.Read(&c, 1), 1);
    QCOMPARE(c, '\x33');
}

void tst_TComm::noRxCharUnlessWatched()
{
    PortOnPty p(
        [](PtyPair &, TComm &comm) { comm.SetMonitorEvents(kAllCommEvents & ~(1u << evRxChar)); });
    QVERIFY(p.ready());
    QSignalSpy rx(&p.comm, &TComm::OnRxChar);
    QVERIFY(p.pty.write("\x30\xFF"));
    QTRY_COMPARE_WITH_TIMEOUT(p.comm.InQueCount(), 2, 5000);
    QTest::qWait(200);
    QCOMPARE(rx.count(), 0);
}

void tst_TComm::handlerIsNeverReentered_data()
{
    QTest::addColumn<bool>("handlerReadsLateBytes");
    QTest::addColumn<int>("expectedCalls");

    // Bytes that came while the handler waited in a nested event loop (a modal box) reach it
    // through a further call after it has returned...
    QTest::newRow("late bytes left for a later call") << false << 2;
    // ... unless the handler took them itself: then there is no call with nothing waiting.
    QTest::newRow("late bytes taken by the handler") << true << 1;
}

void tst_TComm::handlerIsNeverReentered()
{
    QFETCH(bool, handlerReadsLateBytes);
    QFETCH(int, expectedCalls);

    PortOnPty p;
    QVERIFY(p.ready());

    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    int waitingAfterNestedLoop = -2;
    QByteArray received;
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *sender, int count) {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        QVERIFY(count > 0);
        received += ReadAllWaiting(*sender);
        if (calls == 1) {
            // More bytes come while the handler shows a "modal box".
            QVERIFY(p.pty.write("\x41\x42"));
            QEventLoop nested;
            QTimer::singleShot(500, &nested, &QEventLoop::quit);
            nested.exec();
            waitingAfterNestedLoop = sender->InQueCount();
            if (handlerReadsLateBytes)
                received += ReadAllWaiting(*sender);
        }
        --depth;
    });

    QVERIFY(p.pty.write("\x30"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("\x30\x41\x42"), 5000);
    QTest::qWait(300);
    QCOMPARE(maxDepth, 1);
    QCOMPARE(calls, expectedCalls);
    QCOMPARE(waitingAfterNestedLoop, 2); // they were taken from the driver meanwhile
    QCOMPARE(received, QByteArray("\x30\x41\x42"));
}

void tst_TComm::handlerExceptionsAreCaught_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("installHandler");
    QTest::addColumn<QString>("expected");

    QTest::newRow("standard exception") << 0 << true << QStringLiteral("handler failed");
    QTest::newRow("read error of the port")
        << 1 << true << QStringLiteral("Read error (Error: 5) ");
    QTest::newRow("something that is no std::exception")
        << 2 << true << QStringLiteral("Unknown exception in a serial port handler");
    QTest::newRow("error handler that throws itself") << 3 << true << QString();
    QTest::newRow("no error handler installed") << 0 << false << QString();
}

void tst_TComm::handlerExceptionsAreCaught()
{
    QFETCH(int, kind);
    QFETCH(bool, installHandler);
    QFETCH(QString, expected);

    QStringList reported;
    PortOnPty p([&](PtyPair &, TComm &comm) {
        if (installHandler) {
            comm.SetErrorHandler([&](const std::exception &error) {
                reported.append(QString::fromStdString(error.what()));
                if (kind == 3)
                    throw std::runtime_error("the error box failed too");
            });
        }
    });
    QVERIFY(p.ready());

    QByteArray received;
    int calls = 0;
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *sender, int) {
        ++calls;
        received += ReadAllWaiting(*sender);
        if (calls > 1)
            return;
        switch (kind) {
        case 1:
            throw ECommError("Read error", 5);
        case 2:
            throw 42;
        default:
            throw std::runtime_error("handler failed");
        }
    });

    if (!installHandler)
        QTest::ignoreMessage(QtWarningMsg, "Serial port handler failed: handler failed");
    if (kind == 3)
        QTest::ignoreMessage(QtWarningMsg,
                             "Serial port error handler failed: the error box failed too");
    QVERIFY(p.pty.write("\x30"));
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    if (installHandler)
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
    if (!expected.isEmpty())
        QCOMPARE(reported.value(0), expected);

    // The port did not go silent: the next bytes are delivered as usual.
    QVERIFY(p.pty.write("\x31\xFF"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("\x30\x31\xFF"), 5000);
    QCOMPARE(calls, 2);
    QVERIFY(p.comm.Enabled());
}

void tst_TComm::errorHandlerMayRunNestedLoop()
{
    // The window shows the error in a modal box; arrivals meanwhile wait until it is closed.
    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    QByteArray received;
    PortOnPty p([](PtyPair &pty, TComm &comm) {
        comm.SetErrorHandler([&pty](const std::exception &) {
            QVERIFY(pty.write("\x32"));
            QEventLoop box;
            QTimer::singleShot(500, &box, &QEventLoop::quit);
            box.exec();
        });
    });
    QVERIFY(p.ready());
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *sender, int) {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        received += ReadAllWaiting(*sender);
        --depth;
        if (calls == 1)
            throw std::runtime_error("first frame failed");
    });

    QVERIFY(p.pty.write("\x31"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("\x31\x32"), 5000);
    QCOMPARE(maxDepth, 1);
    QCOMPARE(calls, 2);
}

void tst_TComm::handlerMayCloseAndReopen()
{
    // As when the operator picks another port while a frame is being handled.
    PtyPair second; // outlives the port, which ends on it
    QVERIFY(second.isOpen());
    PortOnPty first;
    QVERIFY(first.ready());
    QByteArray received;
    connect(&first.comm, &TComm::OnRxChar, this, [&](TComm *sender, int) {
        received += ReadAllWaiting(*sender);
        if (sender->DeviceName() == first.pty.slavePath()) {
            sender->Close();
            sender->SetDeviceName(second.slavePath());
            sender->Open();
        }
    });
    QVERIFY(first.pty.write("\x30\x33"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("\x30\x33"), 5000);
    QVERIFY(first.comm.Enabled());
    QCOMPARE(first.comm.DeviceName(), second.slavePath());
    QVERIFY(second.write(QByteArray("\x00\x30\x39\xFF", 4)));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("\x30\x33\x00\x30\x39\xFF", 6), 5000);
    QSerialPort other;
    other.setPortName(first.pty.slavePath());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
}

void tst_TComm::handlerMayDestroyThePort_data()
{
    QTest::addColumn<bool>("thenThrow");

    QTest::newRow("and return") << false;
    QTest::newRow("and throw") << true;
}

void tst_TComm::handlerMayDestroyThePort()
{
    QFETCH(bool, thenThrow);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    QPointer<TComm> comm = new TComm;
    comm->SetDeviceName(pty.slavePath());
    comm->Open();
    QVERIFY(comm->Enabled());
    int calls = 0;
    bool reported = false;
    comm->SetErrorHandler([&](const std::exception &) { reported = true; });
    connect(comm.data(), &TComm::OnRxChar, this, [&](TComm *sender, int) {
        ++calls;
        delete sender;
        if (thenThrow)
            throw std::runtime_error("after the port was destroyed");
    });
    if (thenThrow)
        QTest::ignoreMessage(QtWarningMsg,
                             "Serial port handler failed: after the port was destroyed");
    QVERIFY(pty.write("\x30\x31"));
    QTRY_VERIFY_WITH_TIMEOUT(comm.isNull(), 5000);
    QVERIFY(pty.write("\x32"));
    QTest::qWait(200);
    QCOMPARE(calls, 1);
    QVERIFY(!reported); // its error handler went with it
    QSerialPort other;
    other.setPortName(pty.slavePath());
    QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
}

void tst_TComm::floodLeavesEventLoopResponsive()
{
    // While the player floods the line, each call of the handler takes what has been received
    // so far and returns, so that timers and input keep being served.
    PortOnPty p;
    QVERIFY(p.ready());

    qint64 received = 0;
    int calls = 0;
    connect(&p.comm, &TComm::OnRxChar, this, [&](TComm *sender, int) {
        ++calls;
        char c = 0;
        while (sender->InQueCount() > 0)
            received += sender->Read(&c, 1);
    });
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(10);

    const QByteArray frame("\x30\x33\x00\x30\x39\xFF", 6);
    QByteArray block;
    for (int i = 0; i < 1000; ++i)
        block += frame;
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
        // Write what the master takes without blocking, then let the loop run.
        const ssize_t n = ::write(p.pty.masterFd(), block.constData(), size_t(block.size()));
        if (n > 0)
            sent += n;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(received, sent, 10000);
    QVERIFY(calls > 1);
    QVERIFY2(ticks >= 20, qPrintable(QStringLiteral("timer ran %1 times in 1 s").arg(ticks)));
}

void tst_TComm::lostPortIsReportedOnce_data()
{
    QTest::addColumn<bool>("foundByWrite");

    QTest::newRow("found by the receiver") << false;
    QTest::newRow("found by a write") << true;
}

void tst_TComm::lostPortIsReportedOnce()
{
    QFETCH(bool, foundByWrite);

    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isOpen());
    TComm comm;
    comm.SetDeviceName(pty->slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());
    QSignalSpy lost(&comm, &TComm::PortLost);
    QSignalSpy rx(&comm, &TComm::OnRxChar);

    pty->closeMaster(); // the player's cable is pulled
    if (foundByWrite) {
        // The write that finds the device gone fails; the byte is not reported as sent.
        int code = 0;
        const QString text = ErrorText([&] { comm.Write("\xC9", 1); }, &code);
        QCOMPARE(text, QStringLiteral("Write error (Error: %1) ").arg(EIO));
        QCOMPARE(code, EIO);
        QCOMPARE(lost.count(), 0); // reported from the event loop, not from inside Write
    }
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.InQueCount(), -1);
    QVERIFY(lost.at(0).at(0).toString().contains(pty->slavePath()));
    QCOMPARE(lost.at(0).at(1).toBool(), foundByWrite); // whether a Write has told of it already

    // No storm of errors: the event loop idles.
    const double cpuBefore = CpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(1000);
    const double cpu = CpuMilliseconds() - cpuBefore;
    const double share = cpu / double(wall.elapsed());
    QVERIFY2(share < 0.05,
             qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpu).arg(wall.elapsed())));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(rx.count(), 0);

    int code = 0;
    QCOMPARE(ErrorText([&] { comm.Write("\xC9", 1); }, &code),
             QStringLiteral("Write error (Error: 9) "));

    // The operator picks a port again: everything works.
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isOpen());
    comm.SetDeviceName(pty->slavePath());
    comm.Open();
    QVERIFY(comm.Enabled());
    QByteArray received;
    connect(&comm, &TComm::OnRxChar, this,
            [&](TComm *sender, int) { received += ReadAllWaiting(*sender); });
    QVERIFY(pty->write("\x30\xFF"));
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("\x30\xFF"), 5000);
    QCOMPARE(comm.Write("\xC9", 1), 1);
    QCOMPARE(pty->read(5s, 1), QByteArray("\xC9"));
    QCOMPARE(lost.count(), 1);
}

void tst_TComm::closeBeforeLossIsHandledSuppressesReport()
{
    // The operator closes the port before the event loop has acted on its failure: the port
    // that was lost is no longer the program's, and nothing is reported for it.
    PortOnPty p;
    QVERIFY(p.ready());
    QSignalSpy lost(&p.comm, &TComm::PortLost);
    p.pty.closeMaster();
    try {
        p.comm.Write("\xC9", 1);
    } catch (const ECommError &) {
    }
    p.comm.Close();
    QTest::qWait(300);
    QCOMPARE(lost.count(), 0);
    QVERIFY(!p.comm.Enabled());
}

void tst_TComm::secondReaderLeavesReceivingArmed_data()
{
    QTest::addColumn<int>("readerMs"); // how long the other reader takes bytes away

    QTest::newRow("a stray reader for a moment") << 300;
    QTest::newRow("a getty for two seconds") << 2000;
}

void tst_TComm::secondReaderLeavesReceivingArmed()
{
    QFETCH(int, readerMs);

    // Another program reads the same line for a while (a getty, ModemManager, a stray cat): it
    // takes bytes away, so that the port's notification finds nothing to read. The device is
    // alive: once the other reader has gone, every frame arrives again.
    PortOnPty p;
    QVERIFY(p.ready());
    QSignalSpy lost(&p.comm, &TComm::PortLost);
    QByteArray received;
    connect(&p.comm, &TComm::OnRxChar, this,
            [&](TComm *sender, int) { received += ReadAllWaiting(*sender); });

    SecondReader other(p.pty.slavePath());
    QVERIFY(other.isOpen());
    const QByteArray frame("\x30\x33\x00\x30\x39\xFF", 6);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < readerMs) {
        QVERIFY(p.pty.write(frame));
        QTest::qWait(5);
    }
    other.stop();
    QVERIFY2(other.taken() > 0, "the other reader took nothing: the test proves nothing");
    QTest::qWait(100);
    received.clear();

    QByteArray sent;
    for (int i = 0; i < 20; ++i) {
        const QByteArray next = QByteArray("\x30\x31\x20") + QByteArray::number(10 + i) + '\xFF';
        QVERIFY(p.pty.write(next));
        sent += next;
        QTest::qWait(10);
    }
    QTRY_COMPARE_WITH_TIMEOUT(received, sent, 5000);
    QCOMPARE(lost.count(), 0);
    QVERIFY(p.comm.Enabled());
    QCOMPARE(p.comm.Write("\xC9", 1), 1);
    QCOMPARE(p.pty.read(5s, 1), QByteArray("\xC9"));
}

void tst_TComm::lockFileDecidesWhoHoldsThePort_data()
{
    QTest::addColumn<QString>("content"); // "@gone": a process that has ended; "@dir": a folder
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<int>("expectedFailure");

    QTest::newRow("left by a process that has ended, ten-digit form")
        << QStringLiteral("@gone") << 0 << int(OpenFailure::None);
    QTest::newRow("held by a running program")
        << QStringLiteral("@parent") << EBUSY << int(OpenFailure::Busy);
    // No number to check: the operator is told which file it is and what it holds.
    QTest::newRow("held, in a form not known here")
        << QStringLiteral("\x01\x02\x03\x04") << EBUSY << int(OpenFailure::UnreadableLock);
    // A problem with the lock file itself is no holder: it says what it is.
    QTest::newRow("a folder where the lock file goes")
        << QStringLiteral("@dir") << EISDIR << int(OpenFailure::LockFile);
}

void tst_TComm::lockFileDecidesWhoHoldsThePort()
{
    QFETCH(QString, content);
    QFETCH(int, expectedError);
    QFETCH(int, expectedFailure);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString lockPath = LockPathOf(pty.slavePath());
    const auto cleanUp = qScopeGuard([&] {
        QFile::remove(lockPath);
        QDir().rmdir(lockPath);
    });
    QByteArray written;
    if (content == QLatin1String("@dir")) {
        QVERIFY(QDir().mkdir(lockPath));
    } else {
        if (content == QLatin1String("@gone")) {
            written = QByteArray::number(GonePid()).rightJustified(10, ' ') + '\n';
        } else if (content == QLatin1String("@parent")) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(::getppid()));
            QVERIFY(comm.open(QIODevice::ReadOnly));
            written = QByteArray::number(qint64(::getppid())) + "\n" + comm.readAll().trimmed() +
                      "\nlocalhost\n";
        } else {
            written = content.toLatin1();
        }
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
    }

    TComm comm;
    comm.SetDeviceName(pty.slavePath());
    comm.Open();
    QCOMPARE(comm.LastOpenError(), expectedError);
    QCOMPARE(int(comm.LastOpenFailure()), expectedFailure);
    QCOMPARE(comm.Enabled(), expectedError == 0);
    if (comm.Enabled()) {
        // Taken over: the lock file names this process now, and goes with the port.
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readLine().trimmed().toLongLong(), qint64(::getpid()));
        file.close();
        comm.Close();
        QVERIFY(!QFile::exists(lockPath));
    } else if (!written.isEmpty()) {
        // Somebody else's lock file stays as it was.
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), written);
    }
}

void tst_TComm::controllingTerminalIsRefused_data()
{
    QTest::addColumn<bool>("byOwnName");

    // trevalo-remote --port $(tty) press Play, run from the operator's terminal.
    QTest::newRow("by its own name") << true;
    QTest::newRow("as /dev/tty") << false;
}

void tst_TComm::controllingTerminalIsRefused()
{
    QFETCH(bool, byOwnName);

    PtyPair pty;
    QVERIFY(pty.isOpen());
    termios before{};
    QVERIFY(pty.slaveAttributes(&before));
    const QByteArray slave = pty.slavePath().toLocal8Bit();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOpenInChildVariable),
               byOwnName ? pty.slavePath() : QStringLiteral("/dev/tty"));
    child.setProcessEnvironment(env);
    // The pseudo-terminal becomes the child's controlling terminal, as a terminal window is its
    // shell's.
    child.setChildProcessModifier([slave] {
        ::setsid();
        const int fd = ::open(slave.constData(), O_RDWR);
        if (fd >= 0)
            ::ioctl(fd, TIOCSCTTY, 0);
    });
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), ENOTTY);
    QCOMPARE(child.readAllStandardOutput().trimmed(),
             QByteArray::number(int(OpenFailure::NotSerialLine)));
    // Nothing was written into the terminal, and its settings are as they were.
    QCOMPARE(pty.read(300ms), QByteArray());
    termios after{};
    QVERIFY(pty.slaveAttributes(&after));
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
}

void tst_TComm::permissionFailureNamesTheGroup_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("group"); // owner of the device; empty: as the system left it
    QTest::addColumn<QByteArray>("named"); // the group the failure names

    // As Debian has its serial lines: the group dialout may read and write them.
    QTest::newRow("the group dialout may use it") << 0660 << QByteArray("dialout")
                                                  << QByteArray("dialout");
    // Nobody but the owner may: no group membership would help, so none is named.
    QTest::newRow("the owner alone may use it") << 0600 << QByteArray("dialout") << QByteArray();
}

void tst_TComm::permissionFailureNamesTheGroup()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, named);

    if (::geteuid() != 0)
        QSKIP("changing the device's owner and becoming another user needs root");
    const struct group *entry = ::getgrnam(group.constData());
    if (entry == nullptr)
        QSKIP("no such group on this system");
    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QByteArray slave = pty.slavePath().toLocal8Bit();
    QCOMPARE(::chown(slave.constData(), 0, entry->gr_gid), 0);
    QCOMPARE(::chmod(slave.constData(), mode_t(mode)), 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOpenInChildVariable), pty.slavePath());
    child.setProcessEnvironment(env);
    child.setChildProcessModifier([] {
        const gid_t nobody = 65534;
        ::setgroups(0, nullptr);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(99);
    });
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), EACCES);
    QCOMPARE(child.readAllStandardOutput().trimmed(),
             (QByteArray::number(int(OpenFailure::NoPermission)) + ' ' + named).trimmed());
    QCOMPARE(pty.read(300ms), QByteArray());
    QVERIFY(!QFile::exists(LockPathOf(pty.slavePath()))); // no lock file left behind
}

int main(int argc, char **argv)
{
    if (const char *name = std::getenv(kOpenInChildVariable)) {
        QCoreApplication app(argc, argv);
        return OpenInChild(name);
    }
    QCoreApplication app(argc, argv);
    tst_TComm test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tcomm.moc"
