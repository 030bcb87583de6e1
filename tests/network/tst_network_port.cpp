// A player behind a device server: trevalo-remote against Debian's ser2net on loopback serving the
// simulated player's pseudo-terminal (configured 9600 8N1, so that only the negotiation can set
// the line), and against a small server of the test's own for the bad cases, each within its
// bound. Also the console's side: a network name there stays a device name.
#include "remote_process.h"
#include "simulator_process.h"
#include "tcomm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kWaitMs = 30000; // generous: the machine may be busy and the build sanitized

// A loopback TCP port nothing listens on at the moment of asking.
quint16 FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Whether something listens on the loopback port, from the kernel's table rather than by
// connecting: ser2net takes a connection for a client and holds the line a while after it, so a
// probe would leave the line busy for the test's own client.
bool Listening(quint16 port)
{
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// Debian's ser2net serving one device: a telnet (RFC 2217) accepter and a raw one, both 9600 8N1
// on the device side.
class Ser2net
{
public:
    explicit Ser2net(const QString &device) : telnetPort_(FreePort()), rawPort_(FreePort())
    {
        const QString config = dir_.filePath("ser2net.yaml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("connection: &telnet\n"
                                  "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%3,9600n81,local\n"
                                  "connection: &raw\n"
                                  "  accepter: tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n")
                       .arg(telnetPort_)
                       .arg(rawPort_)
                       .arg(device)
                       .toUtf8());
        file.close();
        process_.setProgram(program());
        // -n: stay in the foreground; -d: no syslog, messages on stderr; -P: no pid file.
        process_.setArguments({"-n", "-d", "-P", dir_.filePath("pid"), "-c", config});
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    ~Ser2net() { kill(); }

    static QString program()
    {
        QString found = QStandardPaths::findExecutable("ser2net");
        if (found.isEmpty())
            found = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/sbin"});
        return found;
    }

    bool start()
    {
        process_.start();
        if (!process_.waitForStarted(kWaitMs))
            return false;
        QDeadlineTimer deadline(kWaitMs);
        while (!(Listening(telnetPort_) && Listening(rawPort_))) {
            if (deadline.hasExpired() || process_.state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return true;
    }
    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }
    QString telnetName() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(telnetPort_); }
    QString rawName() const { return QStringLiteral("socket://127.0.0.1:%1").arg(rawPort_); }

private:
    QTemporaryDir dir_;
    quint16 telnetPort_;
    quint16 rawPort_;
    QProcess process_;
};

// The line as the pseudo-terminal's driver holds it, read through a descriptor of the test's own
// that never reads (so it takes no byte from ser2net).
class LineProbe
{
public:
    explicit LineProbe(const QString &device)
        : fd_(::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~LineProbe()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    termios read() const
    {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        return tio;
    }
    // The line as a server configured 9600 8N1 leaves it: no trace of the simulator's space
    // parity, so that only a negotiation can put it there.
    bool reset() const
    {
        termios tio = read();
        tio.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR | CSTOPB);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
    }

private:
    int fd_;
};

QString Describe(const termios &tio)
{
    return QStringLiteral("speed %1, %2, %3")
        .arg(::cfgetospeed(&tio) == B4800   ? "4800"
             : ::cfgetospeed(&tio) == B9600 ? "9600"
                                            : "other")
        .arg((tio.c_cflag & CMSPAR) != 0 ? (tio.c_cflag & PARODD ? "mark" : "space") : "no stick")
        .arg((tio.c_cflag & CSIZE) == CS8 ? "8 bits" : "not 8 bits");
}

// What a server of the test's own does with one connection.
struct Behaviour {
    QByteArray greeting;         // sent as soon as the connection is taken
    bool answerSettings = false; // acknowledges each COM-PORT-OPTION setting asked for
    int parityAnswer = -1;       // the parity value it acknowledges instead of the one asked
    bool closeAtOnce = false;    // closes the connection right after taking it
    int transmitterEmptyMs = -2; // after a data byte, says the transmitter is empty this much
                                 // later (-1 never, -2 it never tells at all)
    bool closeAfterGreeting = false;
    bool raw = false;      // reached as socket:// rather than rfc2217://
    int closeAfterMs = -1; // closes the connection this long after taking it (-1 never)
};

// A one-connection server on loopback, on a thread of its own, that records every byte it gets.
class FakeServer
{
public:
    explicit FakeServer(Behaviour behaviour) : behaviour_(std::move(behaviour))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    QString name() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(behaviour_.raw ? "socket" : "rfc2217")
            .arg(port_);
    }
    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    int connections() const { return connections_; }

private:
    void Send(int fd, const QByteArray &bytes) { (void)!::write(fd, bytes.data(), bytes.size()); }

    // Answers each complete "IAC SB COM-PORT-OPTION command value IAC SE" once.
    void Answer(int fd, QByteArray &pending)
    {
        for (;;) {
            const qsizetype start = pending.indexOf(QByteArray::fromHex("FFFA2C"));
            if (start < 0)
                return;
            const qsizetype end = pending.indexOf(QByteArray::fromHex("FFF0"), start);
            if (end < 0)
                return;
            QByteArray value = pending.mid(start + 4, end - start - 4);
            const auto command = static_cast<unsigned char>(pending[start + 3]);
            pending.remove(0, end + 2);
            if (!behaviour_.answerSettings || command < 1 || command > 4)
                continue;
            if (command == 3 && behaviour_.parityAnswer >= 0)
                value = QByteArray(1, char(behaviour_.parityAnswer));
            QByteArray answer = QByteArray::fromHex("FFFA2C") + char(command + 100) + value +
                                QByteArray::fromHex("FFF0");
            // Idle, the transmitter is empty: told with the last answer, in the same segment.
            if (command == 4 && behaviour_.transmitterEmptyMs != -2)
                answer += QByteArray::fromHex("FFFA2C6A60FFF0");
            Send(fd, answer);
        }
    }

    void Serve()
    {
        int fd = -1;
        QByteArray pending;
        QElapsedTimer sinceData;
        QElapsedTimer sinceTaken;
        bool dataWaiting = false;
        while (!stop_) {
            pollfd p{fd >= 0 ? fd : listener_, POLLIN, 0};
            ::poll(&p, 1, 10);
            if (fd >= 0 && behaviour_.closeAfterMs >= 0 &&
                sinceTaken.elapsed() >= behaviour_.closeAfterMs) {
                ::close(fd);
                fd = -1;
                continue;
            }
            if (fd < 0) {
                if ((p.revents & POLLIN) == 0)
                    continue;
                fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                ++connections_;
                sinceTaken.start();
                if (behaviour_.closeAtOnce) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                Send(fd, behaviour_.greeting);
                if (behaviour_.closeAfterGreeting) {
                    ::close(fd);
                    fd = -1;
                }
                continue;
            }
            if (p.revents & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buffer, n);
                }
                pending.append(buffer, n);
                // A byte outside telnet's commands is line data (a key).
                if (!QByteArray(buffer, n).startsWith(char(0xFF))) {
                    dataWaiting = true;
                    sinceData.start();
                }
                Answer(fd, pending);
            }
            if (dataWaiting && behaviour_.transmitterEmptyMs >= 0 &&
                sinceData.elapsed() >= behaviour_.transmitterEmptyMs) {
                dataWaiting = false;
                Send(fd, QByteArray::fromHex("FFFA2C6A60FFF0"));
            }
        }
        if (fd >= 0)
            ::close(fd);
    }

    Behaviour behaviour_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    QByteArray received_;
};

const QByteArray kAgree = QByteArray::fromHex("FFFD2C"); // DO COM-PORT-OPTION

} // namespace

Q_DECLARE_METATYPE(Behaviour)

class tst_NetworkPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exampleOverRawThenRfc2217();
    void lossUnderWatchIsReportedOnce();
    void aServersOwnLossGivesItsWordsAlone_data();
    void aServersOwnLossGivesItsWordsAlone();
    void watchReconnectsToTheServer();
    void badServersAreRefused_data();
    void badServersAreRefused();
    void unreachableServersAreRefused_data();
    void unreachableServersAreRefused();
    void pressWaitsForTheServersEmptyTransmitter_data();
    void pressWaitsForTheServersEmptyTransmitter();
    void consoleNamesStayDeviceNames();
};

void tst_NetworkPort::initTestCase()
{
    if (Ser2net::program().isEmpty())
        QFAIL("ser2net is not installed (scripts/install-deps --test installs it)");
}

void tst_NetworkPort::exampleOverRawThenRfc2217()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    LineProbe line(player.device());
    QVERIFY(line.isOpen());
    QVERIFY(line.reset());
    Ser2net server(player.device());
    QVERIFY(server.start());

    struct Run {
        QString port;
        QString settings; // as the line reads while the run holds it
    };
    const Run runs[] = {{server.rawName(), "speed 9600, no stick, 8 bits"},
                        {server.telnetName(), "speed 4800, space, 8 bits"}};
    int keys = 0;
    for (const Run &run : runs) {
        Remote remote({"--port", run.port, "run", examplePath()});
        QVERIFY(remote.start());
        // The first key has reached the player: the run holds the line and has more to press.
        keys += 1;
        QVERIFY2(player.waitForReceived(keys), qPrintable(run.port + ": " + remote.err()));
        QVERIFY(remote.running());
        QCOMPARE(Describe(line.read()), run.settings);
        QVERIFY(remote.finish());
        QVERIFY2(remote.status() == 0, qPrintable(run.port + ": " + remote.out() + remote.err()));
        QVERIFY2(remote.out().endsWith("7 passed, 0 failed\n"), qPrintable(remote.out()));
        keys += 4;
        QVERIFY(player.waitForReceived(keys));
        // ser2net lets the line go some 50 ms after its client has left, and turns a client of
        // its other accepter away meanwhile.
        QTest::qWait(500);
    }
    QStringList bytes;
    for (const SimulatorProcess::Received &r : player.received())
        bytes << QString::number(r.byte, 16).toUpper();
    QCOMPARE(bytes, (QStringList{"CC", "CC", "F7", "F6", "F5", "CC", "CC", "F7", "F6", "F5"}));
}

void tst_NetworkPort::lossUnderWatchIsReportedOnce()
{
    SimulatorProcess player;
    QVERIFY(player.start());
    Ser2net server(player.device());
    QVERIFY(server.start());
    Remote watch({"--port", server.telnetName(), "watch"});
    QVERIFY(watch.start());
    QVERIFY(watch.waitForErr("watching"));
    server.kill();
    QElapsedTimer ended;
    ended.start();
    QVERIFY(watch.finish(5000));
    QCOMPARE(watch.status(), 1);
    const QString err = watch.err();
    QCOMPARE(err.count("was lost"), 1);
    QVERIFY2(err.contains("the server closed the connection") ||
                 err.contains("Connection reset by peer"),
             qPrintable(err));
    QVERIFY2(ended.elapsed() < 2000, qPrintable(QString::number(ended.elapsed())));
}

void tst_NetworkPort::aServersOwnLossGivesItsWordsAlone_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    Behaviour raw;
    raw.raw = true;
    raw.closeAfterMs = 1000;
    QTest::newRow("raw connection closed by the server") << raw;
    Behaviour telnet{kAgree, true};
    telnet.closeAfterMs = 1000;
    QTest::newRow("RFC 2217 connection closed by the server") << telnet;
}

// The number of a network port's own failure means nothing outside the program: the loss gives
// its words alone (a system error keeps its number, as the serial lines' losses show).
void tst_NetworkPort::aServersOwnLossGivesItsWordsAlone()
{
    QFETCH(Behaviour, behaviour);
    FakeServer server(behaviour);
    QVERIFY(server.port() != 0);
    Remote watch({"--port", server.name(), "watch"});
    QVERIFY(watch.start());
    QVERIFY2(watch.waitForErr("watching"), qPrintable(watch.err()));
    QVERIFY(watch.finish(10000));
    QCOMPARE(watch.status(), 1);
    QCOMPARE(watch.err(), "trevalo-remote: watching " + server.name() +
                              "; Ctrl+C ends\ntrevalo-remote: The port " + server.name() +
                              " was lost: the server closed the connection\n");
}

void tst_NetworkPort::watchReconnectsToTheServer()
{
    // A closed connection is a loss like a pulled adapter: with --reconnect the server is called
    // again under its name until it answers, and the frames after it come through.
    SimulatorProcess player;
    QVERIFY(player.start());
    Ser2net server(player.device());
    QVERIFY(server.start());
    Remote watch({"--port", server.telnetName(), "watch", "--reconnect", "20s"});
    QVERIFY(watch.start());
    QVERIFY(watch.waitForErr("watching"));
    server.kill();
    QVERIFY2(watch.waitForErr("; waiting up to 20 s for it"), qPrintable(watch.err()));
    QTest::qWait(500);
    QVERIFY(server.start());
    QVERIFY2(watch.waitForErr("port back "), qPrintable(watch.err()));
    QTest::qWait(300);
    QVERIFY(player.command("frame 03 09"));
    QDeadlineTimer deadline(kWaitMs);
    while (!watch.out().contains("Play_Mode \"Play\"") && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY2(watch.out().contains("Play_Mode \"Play\""), qPrintable(watch.out() + watch.err()));
    ::kill(pid_t(watch.pid()), SIGTERM);
    QVERIFY(watch.finish());
    QCOMPARE(watch.status(), 0);
    QCOMPARE(watch.err().count("port lost "), 1);
}

void tst_NetworkPort::badServersAreRefused_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("atMostMs");
    QTest::newRow("says nothing at all")
        << Behaviour{}
        << "the server speaks no telnet (nothing of RFC 2217 within 5 s; for a raw "
           "TCP port give socket://)"
        << 7000;
    QTest::newRow("raw port sending frames")
        << Behaviour{QByteArray::fromHex("30352031 43FF 30342031 41FF")}
        << "the server speaks no telnet (nothing of RFC 2217 within 5 s; for a raw TCP port give "
           "socket://)"
        << 7000;
    QTest::newRow("agrees but never acknowledges")
        << Behaviour{kAgree} << "the server did not acknowledge the line settings within 10 s"
        << 12000;
    QTest::newRow("refuses space parity")
        << Behaviour{kAgree, true, 1} << "the server refused space parity" << 2000;
    QTest::newRow("refuses COM-PORT-OPTION")
        << Behaviour{QByteArray::fromHex("FFFE2C")}
        << "the server refused RFC 2217's COM-PORT-OPTION, so the line settings can't be set"
        << 2000;
    QTest::newRow("closes the connection at once")
        << Behaviour{{}, false, -1, true} << "the server closed the connection" << 2000;
    // ser2net's words to a second client of a line that one already holds.
    const QByteArray inUse = "Port already in use\r\n";
    const QString busy = "the server sent a message instead of the line and closed the connection "
                         "(ser2net does so while another client holds the line) (is another "
                         "program using it?)";
    Behaviour telnetBusy{kAgree + inUse};
    telnetBusy.closeAfterGreeting = true;
    QTest::newRow("turns the client away: line in use") << telnetBusy << busy << 2000;
    Behaviour rawBusy{inUse};
    rawBusy.closeAfterGreeting = true;
    rawBusy.raw = true;
    QTest::newRow("raw, turns the client away: line in use") << rawBusy << busy << 2000;
}

void tst_NetworkPort::badServersAreRefused()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QString, message);
    QFETCH(int, atMostMs);
    FakeServer server(behaviour);
    QVERIFY(server.port() != 0);
    QElapsedTimer took;
    took.start();
    Remote press({"--port", server.name(), "press", "Play"});
    QVERIFY(press.run());
    const qint64 ms = took.elapsed();
    QCOMPARE(press.status(), 2);
    QCOMPARE(press.err(),
             "trevalo-remote: can't open the port " + server.name() + ": " + message + "\n");
    QVERIFY2(ms < atMostMs, qPrintable(QString::number(ms)));
    // Nothing of the line's own was asked for or sent: no key, no SET-CONTROL (handshake, DTR,
    // RTS).
    const QByteArray got = server.received();
    QVERIFY(!got.contains(char(0xF7)));
    QVERIFY(!got.contains(QByteArray::fromHex("FFFA2C05")));
}

void tst_NetworkPort::unreachableServersAreRefused_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    const QString nobody = QStringLiteral("rfc2217://127.0.0.1:%1").arg(FreePort());
    QTest::newRow("nothing listens") << nobody << "Connection refused";
    QTest::newRow("raw, nothing listens")
        << QString(nobody).replace("rfc2217", "socket") << "Connection refused";
    QTest::newRow("unknown host") << "rfc2217://no-such-host.invalid:2000"
                                  << "no such host: the resolver knows no address for it";
    const QString badName = "not a network port name: give rfc2217://HOST:PORT or "
                            "socket://HOST:PORT, with PORT from 1 to 65535";
    QTest::newRow("no port number") << "rfc2217://127.0.0.1" << badName;
    QTest::newRow("port out of range") << "socket://127.0.0.1:65536" << badName;
    QTest::newRow("no host") << "rfc2217://:2000" << badName;
    QTest::newRow("IPv6 without brackets") << "rfc2217://::1:2000" << badName;
}

void tst_NetworkPort::unreachableServersAreRefused()
{
    QFETCH(QString, port);
    QFETCH(QString, message);
    QElapsedTimer took;
    took.start();
    Remote press({"--port", port, "press", "Play"});
    QVERIFY(press.run());
    QCOMPARE(press.status(), 2);
    QCOMPARE(press.err(), "trevalo-remote: can't open the port " + port + ": " + message + "\n");
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
}

void tst_NetworkPort::pressWaitsForTheServersEmptyTransmitter_data()
{
    QTest::addColumn<int>("emptyAfterMs");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("server tells 300 ms later: the press waits for it") << 300 << 0 << 300;
    QTest::newRow("server never tells: the byte is not taken") << -1 << 1 << 1000;
    QTest::newRow("server can't tell: the connection taking it is enough") << -2 << 0 << 0;
}

void tst_NetworkPort::pressWaitsForTheServersEmptyTransmitter()
{
    QFETCH(int, emptyAfterMs);
    QFETCH(int, status);
    QFETCH(int, atLeastMs);
    Behaviour behaviour{kAgree, true};
    behaviour.transmitterEmptyMs = emptyAfterMs;
    FakeServer server(behaviour);
    QTemporaryDir dir;
    const QString log = dir.filePath("bytes.log");
    Remote press({"--port", server.name(), "--log", log, "press", "Play"});
    QVERIFY(press.run());
    QVERIFY2(press.status() == status, qPrintable(press.err()));
    QVERIFY(server.received().contains(char(0xF7)));
    // From the port's opening to the press's end, as the byte log times them.
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QDateTime opened;
    QDateTime done;
    for (const QByteArray &l : lines) {
        const QString text = QString::fromUtf8(l);
        const QString stamp =
            text.startsWith("# ") ? text.mid(2).section(' ', 0, 0) : text.section(' ', 0, 0);
        const QDateTime t =
            QDateTime::fromString(stamp.left(23) + stamp.mid(26), Qt::ISODateWithMs);
        if (text.contains(" open: "))
            opened = t;
        else if (text.contains(" tx F7") || text.contains("not sent: "))
            done = t;
    }
    QVERIFY2(opened.isValid() && done.isValid(), qPrintable(QString::fromUtf8(lines.join('\n'))));
    const qint64 ms = opened.msecsTo(done);
    QVERIFY2(ms >= atLeastMs && ms < atLeastMs + 1000, qPrintable(QString::number(ms)));
}

void tst_NetworkPort::consoleNamesStayDeviceNames()
{
    // The console opens its port at every keystroke: there a network name is a device name like
    // any other, and no connection is tried.
    FakeServer server(Behaviour{kAgree, true});
    TComm comm;
    comm.SetDeviceName(server.name());
    comm.Open();
    QVERIFY(!comm.Enabled());
    QCOMPARE(comm.LastOpenFailure(), OpenFailure::NoSuchDevice);
    QTest::qWait(100);
    QCOMPARE(server.connections(), 0);
    // Asked for, the same name connects.
    comm.SetNetworkNames(true);
    comm.Open();
    QVERIFY(comm.Enabled());
    QCOMPARE(server.connections(), 1);
    comm.Close();
}

QTEST_GUILESS_MAIN(tst_NetworkPort)
#include "tst_network_port.moc"
