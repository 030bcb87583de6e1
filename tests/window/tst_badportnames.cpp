// Names typed into the port list that are no usable serial port: each gives the not-found warning
// at once and leaves no port open, whatever the name turns out to be on this system.
#include "form_child.h"
#include "lock_path.h"
#include "mainwindow.h"
#include "pty_pair.h"
#include "recording_boxes.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace
{

// Set in the environment of a child process that only holds a port: the test binary doubles as
// "another program" that has the port open.
const char kHoldPortVariable[] = "TREVALO_TEST_HOLD_PORT";

// How many descriptors of this process refer to the file at `path`.
int descriptorsOn(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return 0;
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd :
         fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == target)
            ++count;
    }
    return count;
}

// The termios of a terminal given by its path, as bytes; empty when it can't be read (not a
// terminal, no permission, or a pseudo-terminal multiplexer, whose every open is a new terminal).
QByteArray terminalSettings(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path == QLatin1String("/dev/ptmx"))
        return {};
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    termios tio{};
    QByteArray bytes;
    if (::tcgetattr(fd, &tio) == 0)
        bytes = QByteArray(reinterpret_cast<const char *>(&tio), sizeof tio);
    ::close(fd);
    return bytes;
}

// Opens the port named in the environment, says "held" on its output and keeps the port until
// its input ends.
int holdPort(const QString &path)
{
    QSerialPort port;
    port.setPortName(path);
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("failed: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

enum class Holder { None, ThisProcess, OtherProcess };

// Shows the window with the name in its Device box selected, as someone about to type or paste
// another name over it has it; returns the box's text field.
QLineEdit *ShownWithDeviceSelected(TForm1 &form)
{
    form.show();
    QLineEdit *device = child<QComboBox>(form, "Device")->lineEdit();
    device->selectAll();
    return device;
}

} // namespace

class tst_BadPortNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void notFoundWarningAndNoPortOpen_data();
    void notFoundWarningAndNoPortOpen();
    void lockFileNamingNoHolderIsNamedInTheWarning();

private:
    QTemporaryDir dir_;
};

void tst_BadPortNames::initTestCase()
{
    QVERIFY(dir_.isValid());
    QFile file(dir_.filePath(QStringLiteral("regular-file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a port\n");
    file.close();
    QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("directory")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir_.filePath(QStringLiteral("fifo"))).constData(), 0600),
             0);
}

void tst_BadPortNames::notFoundWarningAndNoPortOpen_data()
{
    // The name: a path under the temporary directory when it starts with "@", a pseudo-terminal
    // of the test's own for "pty", else as given.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("holder");
    QTest::addRow("a directory") << "@directory" << int(Holder::None);
    QTest::addRow("a regular file") << "@regular-file" << int(Holder::None);
    QTest::addRow("a FIFO (must not block)") << "@fifo" << int(Holder::None);
    QTest::addRow("/dev/null") << "/dev/null" << int(Holder::None);
    QTest::addRow("4,096 characters") << QString(4096, QLatin1Char('C')) << int(Holder::None);
    QTest::addRow("path of 4,096 characters")
        << QStringLiteral("/tmp/") + QString(4091, QLatin1Char('x')) << int(Holder::None);
    QTest::addRow("non-ASCII text (CJK)") << QStringLiteral("設定埠一") << int(Holder::None);
    QTest::addRow("non-ASCII text (Latin, like Com1)")
        << QStringLiteral("Cöm1") << int(Holder::None);
    // Terminals that pass isatty() but are no line to a player: refused before they are opened,
    // so the operator's terminal or the console is never taken or set to 4800 baud.
    QTest::addRow("tty, typed on the way to ttyUSB0") << "tty" << int(Holder::None);
    QTest::addRow("the controlling terminal /dev/tty") << "/dev/tty" << int(Holder::None);
    QTest::addRow("the system console") << "/dev/console" << int(Holder::None);
    QTest::addRow("a virtual console, tty0") << "tty0" << int(Holder::None);
    QTest::addRow("a virtual console, /dev/tty1") << "/dev/tty1" << int(Holder::None);
    QTest::addRow("the pseudo-terminal multiplexer") << "/dev/ptmx" << int(Holder::None);
    QTest::addRow("a port held by a second QSerialPort in this process")
        << "pty" << int(Holder::ThisProcess);
    QTest::addRow("a port held by another program") << "pty" << int(Holder::OtherProcess);
}

void tst_BadPortNames::notFoundWarningAndNoPortOpen()
{
    QFETCH(QString, name);
    QFETCH(int, holder);

    PtyPair held; // the port somebody else has, for the rows that need one
    QVERIFY(held.isOpen());
    if (name == QLatin1String("pty"))
        name = held.slavePath();
    else if (name.startsWith(QLatin1Char('@')))
        name = dir_.filePath(name.mid(1));

    QSerialPort inProcess;
    QProcess other;
    if (Holder(holder) == Holder::ThisProcess) {
        inProcess.setPortName(name);
        QVERIFY(inProcess.open(QIODevice::ReadWrite));
    } else if (Holder(holder) == Holder::OtherProcess) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHoldPortVariable), name);
        other.setProcessEnvironment(env);
        other.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(other.waitForStarted());
        QVERIFY(other.waitForReadyRead(30000));
        QCOMPARE(other.readLine().trimmed(), QByteArray("held"));
    }
    // The window has a port open when the name is typed: it must be released too. (Made before
    // the count: its master is one more descriptor on /dev/ptmx.)
    PtyPair previous;
    QVERIFY(previous.isOpen());
    const int descriptorsBefore = descriptorsOn(name);
    const QByteArray settingsBefore = terminalSettings(name);
    RecordingBoxes boxes;
    TForm1 form(previous.slavePath());
    QVERIFY(form.Comm1().Enabled());
    QLineEdit *device = ShownWithDeviceSelected(form);

    QElapsedTimer timer;
    timer.start();
    device->insert(name); // pasted: one change
    const qint64 elapsed = timer.elapsed();

    QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::WarningBox);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Not found this device \r") + name);
    QVERIFY(!form.Comm1().Enabled());
    QCOMPARE(form.Comm1().DeviceName(), name);
    QCOMPARE(descriptorsOn(name), descriptorsBefore);
    QCOMPARE(terminalSettings(name), settingsBefore); // never configured
    QCOMPARE(descriptorsOn(previous.slavePath()), 1); // PtyPair's own keeper only

    // The holder still has its port and can talk over it.
    if (Holder(holder) == Holder::ThisProcess) {
        QVERIFY(inProcess.isOpen());
        QCOMPARE(inProcess.write("\x42", 1), qint64(1));
        QVERIFY(inProcess.waitForBytesWritten(1000));
        QCOMPARE(held.read(2s, 1), QByteArray("\x42"));
    } else if (Holder(holder) == Holder::OtherProcess) {
        QCOMPARE(other.state(), QProcess::Running);
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);
    }

    // The window goes on: a port that is there opens.
    boxes.takeAll();
    device->selectAll();
    device->insert(previous.slavePath());
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(form.Comm1().Enabled());
}

void tst_BadPortNames::lockFileNamingNoHolderIsNamedInTheWarning()
{
    // A lock file of garbage (anyone may write /run/lock) keeps the port from every program that
    // honours lock files; the warning says which file it is and what to do about it.
    PtyPair pty;
    QVERIFY(pty.isOpen());
    const QString lockPath = LockPathOf(pty.slavePath());
    QFile lock(lockPath);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("garbage\n");
    lock.close();
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });

    PtyPair previous;
    QVERIFY(previous.isOpen());
    RecordingBoxes boxes;
    TForm1 form(previous.slavePath());
    QVERIFY(form.Comm1().Enabled());
    QLineEdit *device = ShownWithDeviceSelected(form);
    device->insert(pty.slavePath());

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::WarningBox);
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("Not found this device \r") + pty.slavePath() +
                 QStringLiteral("\rits lock file %1 holds \"garbage\\x0A\", which names no "
                                "process; if no program is using the port, delete that file and "
                                "try again")
                     .arg(lockPath));
    QVERIFY(!form.Comm1().Enabled());
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kHoldPortVariable)) {
        QCoreApplication app(argc, argv);
        return holdPort(qEnvironmentVariable(kHoldPortVariable));
    }
    QApplication app(argc, argv);
    tst_BadPortNames test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_badportnames.moc"
