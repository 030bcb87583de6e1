// trevalo-remote ports on a machine of the test's making: a tree of sysfs, /dev, /proc and a lock
// folder with an 8250 (as newer kernels lay it out, and as older ones do), a UART placeholder, an
// FTDI, a cp210x whose product text carries terminal escapes, a ch341 whose by-id link can't be
// typed, a cdc_acm and a pl2303 without a device node, each held or not. The listing and both
// output forms are checked line by line; outside text is escaped; the command line takes ports.
#include "cli.h"
#include "port_list.h"
#include "port_tree.h"
#include "ports_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

const QString kUsb = "pci0000:00/0000:00:14.0/usb1";

// The bench: every kind of line the listing meets.
void Build(PortTree &m)
{
    // The third name is the module behind a driver. For the ch341 the two differ, and the listing
    // is to show the module's.
    m.driver("pnp", "serial");
    m.driver("platform", "serial8250");
    m.driver("serial-base", "port");
    m.driver("serial-base", "ctrl");
    m.driver("usb-serial", "ftdi_sio", "ftdi_sio");
    m.driver("usb-serial", "cp210x", "cp210x");
    m.driver("usb-serial", "ch341-uart", "ch341");
    m.driver("usb-serial", "pl2303", "pl2303");
    m.driver("usb", "cdc_acm", "cdc_acm");

    // The virtual terminals: no device behind them.
    for (const QString name : {"console", "ptmx", "tty", "tty0", "tty1"}) {
        m.folder("sys/devices/virtual/tty/" + name);
        m.link("sys/class/tty/" + name, "../../devices/virtual/tty/" + name);
    }

    // An 8250 on a PNP device behind the serial core's controller and port devices (newer
    // kernels), and one on the 8250's platform device (older ones), whose placeholders are there
    // too.
    m.bind("pnp0/00:01", "pnp", "serial");
    // Between the PNP device and ttyS2 stand two devices bound to the serial core's own drivers,
    // ctrl and port. The listing has to get past both, or it would name one of them instead of the
    // 8250.
    m.bind("pnp0/00:01/00:01:0", "serial-base", "ctrl");
    m.bind("pnp0/00:01/00:01:0/00:01:0.0", "serial-base", "port");
    m.tty("pnp0/00:01/00:01:0/00:01:0.0", "ttyS2", "4");
    m.bind("platform/serial8250", "platform", "serial8250");
    // ttyS1 and ttyS10 sit on the same device and both get a node in /dev, so the last argument is
    // what sets them apart: the listing leaves out the one with 0 and shows the one with 4.
    m.tty("platform/serial8250", "ttyS1", "0");
    m.tty("platform/serial8250", "ttyS10", "4");

    // An FTDI with its stable names, held with flock by picocom; a waiter for the same lock is
    // no holder.
    m.usbDevice(kUsb + "/1-2", "0403", "6001", "A50285BI", "FTDI", "FT232R USB UART");
    m.bind(kUsb + "/1-2/1-2:1.0", "usb-serial", "ftdi_sio");
    m.bind(kUsb + "/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    m.tty(kUsb + "/1-2/1-2:1.0/ttyUSB0", "ttyUSB0");
    // Both links are relative to their own folder, so ../../ttyUSB0 leads to the tree's
    // dev/ttyUSB0 and not to the machine's.
    m.link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    m.link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");

    // A cp210x whose product text would clear the operator's screen, held by minicom's lock file.
    m.usbDevice(kUsb + "/1-4", "10c4", "ea60", "0001", "Silicon Labs",
                "CP2102 \x1b[2J\x1b]0;pwned\x07UART\xe2\x80\xae\"x\"");
    m.bind(kUsb + "/1-4/1-4:1.0/ttyUSB1", "usb-serial", "cp210x");
    m.tty(kUsb + "/1-4/1-4:1.0/ttyUSB1", "ttyUSB1");
    m.link("dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", "../../ttyUSB1");

    // A ch341 (no serial number) whose by-id link holds a blank: it can't be typed as a name.
    m.usbDevice(kUsb + "/1-5", "1a86", "7523", QByteArray(), "", "USB Serial");
    m.bind(kUsb + "/1-5/1-5:1.0/ttyUSB2", "usb-serial", "ch341-uart");
    m.tty(kUsb + "/1-5/1-5:1.0/ttyUSB2", "ttyUSB2");
    m.link("dev/serial/by-id/usb-1a86_USB Serial-if00-port0", "../../ttyUSB2");

    // A pl2303 the kernel has while /dev has no node for it.
    m.usbDevice(kUsb + "/1-6", "067b", "2303", QByteArray(), "Prolific Technology Inc.",
                "USB-Serial Controller");
    m.bind(kUsb + "/1-6/1-6:1.0/ttyUSB3", "usb-serial", "pl2303");
    m.tty(kUsb + "/1-6/1-6:1.0/ttyUSB3", "ttyUSB3");

    // A cdc_acm board: its tty hangs off the interface the driver binds; a stale lock file.
    m.usbDevice(kUsb + "/1-3", "2341", "0043", "75735303", "Arduino (www.arduino.cc)",
                "Arduino Uno");
    m.bind(kUsb + "/1-3/1-3:1.0", "usb", "cdc_acm");
    m.tty(kUsb + "/1-3/1-3:1.0", "ttyACM0");
    m.link("dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75735303-if00", "../../ttyACM0");

    // Nodes and ttys don't match up one to one: ttyS0 gets a node though the tree has no tty for
    // it, and ttyUSB3 has a tty but gets no node. The nodes are plain files, so the tree can be
    // built without root rights.
    for (const QString name : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyUSB2",
                               "ttyACM0", "tty0", "ptmx"})
        m.file("dev/" + name, "");
    m.folder("lock");
    // These three are the only processes the bench has. 4243, which waits for a lock below, and
    // 999999, named in a lock file, get none.
    m.process(4242, "picocom");
    m.process(5150, "minicom");
    m.process(6001, "cu");
    // The pid is right-aligned in ten characters and followed by a line end, the usual form of
    // such lock files, so the reader has to get past the leading blanks.
    m.file("lock/LCK..ttyUSB1", "      5150\n");
    m.file("lock/LCK..ttyACM0", "    999999\n"); // no such process: stale
    // A lock entry names its file by device and inode, which lockId gives for the tree's file, so
    // the nodes must exist before this text is put together. The arrow marks process 4243 as
    // waiting, and the last entry is a lock on some other file, which must not be laid on any
    // port.
    m.file("proc/locks", "1: FLOCK  ADVISORY  WRITE 4242 " + m.lockId("dev/ttyUSB0") +
                             " 0 EOF\n"
                             "1: -> FLOCK  ADVISORY  WRITE 4243 " +
                             m.lockId("dev/ttyUSB0") +
                             " 0 EOF\n"
                             "2: POSIX  ADVISORY  WRITE 6001 " +
                             m.lockId("dev/ttyS10") +
                             " 0 EOF\n"
                             "3: FLOCK  ADVISORY  WRITE 1 00:00:1 0 EOF\n");
}

// The tree's root is a different folder in each run, so it is replaced by $R to let the expected
// lines be fixed text. One line comes out for each port, in the order ListPorts gives.
QStringList Lines(const PortTree &m, bool json)
{
    QStringList lines;
    for (const sysport::PortInfo &port : sysport::ListPorts(m.records()))
        lines << QString::fromStdString(remote::PortLine(port, json));
    return lines.replaceInStrings(m.root(), "$R");
}

} // namespace

// Each test on the bench builds a tree of its own and takes the listing from it, so a lock file
// that one of them adds can't be seen by another. The tests of ShownText, the Windows line and the
// command line need no tree.
class tst_Ports : public QObject
{
    Q_OBJECT

private slots:
    void listsTheLinesAsText_data();
    void listsTheLinesAsText();
    void listsTheLinesAsJson_data();
    void listsTheLinesAsJson();
    void leavesOutWhatIsNoLine();
    void jsonCarriesTheSystemsTextsExactly();
    void aPlantedLockFileIsNotFollowed();
    void aLockFileWithoutAPidStillHolds();
    void shownTextEscapes_data();
    void shownTextEscapes();
    void windowsPortLine();
    void commandLine_data();
    void commandLine();
};

// The index is the line's place in the listing, so the rows fix the order too: ttyS2 comes before
// ttyS10 by number, where a plain text sort would turn them round.
void tst_Ports::listsTheLinesAsText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("line");
    QTest::newRow("cdc_acm board by its stable name, stale lock file: free")
        << 0
        << "$R/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75735303-if00  device "
           "$R/dev/ttyACM0  driver cdc_acm  usb 2341:0043  serial \"75735303\"  maker \"Arduino "
           "(www.arduino.cc)\"  product \"Arduino Uno\"  free";
    QTest::newRow("8250 behind the serial core's port device")
        << 1 << "$R/dev/ttyS2  device $R/dev/ttyS2  driver 8250  free";
    QTest::newRow("8250 on its platform device, after ttyS2, held by a POSIX lock")
        << 2 << "$R/dev/ttyS10  device $R/dev/ttyS10  driver 8250  in use by 6001 (cu; POSIX lock)";
    QTest::newRow("FTDI by its stable name, held by picocom's flock")
        << 3
        << "$R/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  device "
           "$R/dev/ttyUSB0  driver ftdi_sio  usb 0403:6001  serial \"A50285BI\"  maker \"FTDI\"  "
           "product \"FT232R USB UART\"  by-path "
           "$R/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0  in use by 4242 (picocom; "
           "flock)";
    // The product text holds a clear-screen sequence, one that sets the window title, a direction
    // override and quotes. Each comes out as visible characters. The USB ids, lower case in the
    // tree, are shown in upper case.
    QTest::newRow("cp210x: escapes in its product text shown escaped, minicom's lock file")
        << 4
        << "$R/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0  device $R/dev/ttyUSB1  "
           "driver cp210x  usb 10C4:EA60  serial \"0001\"  maker \"Silicon Labs\"  product "
           "\"CP2102 \\x1B[2J\\x1B]0;pwned\\x07UART\\u{202E}\\\"x\\\"\"  in use by 5150 (minicom; "
           "lock file)";
    // The name falls back to the device because the by-id path has a blank in it; the path is
    // still told, in quotes. The missing serial and the empty maker leave no field behind.
    QTest::newRow("ch341 by its module's name; a by-id link with a blank is not the name")
        << 5
        << "$R/dev/ttyUSB2  device $R/dev/ttyUSB2  driver ch341  usb 1A86:7523  product \"USB "
           "Serial\"  by-id \"$R/dev/serial/by-id/usb-1a86_USB Serial-if00-port0\"  free";
    // A missing node doesn't drop the port. It is told as a field of its own, and free still
    // follows, as no lock names the port.
    QTest::newRow("pl2303 without a device node")
        << 6
        << "$R/dev/ttyUSB3  device $R/dev/ttyUSB3  driver pl2303  usb 067B:2303  maker \"Prolific "
           "Technology Inc.\"  product \"USB-Serial Controller\"  no device node  free";
}

void tst_Ports::listsTheLinesAsText()
{
    QFETCH(int, index);
    QFETCH(QString, line);
    PortTree m;
    QVERIFY(m.isValid());
    Build(m);
    const QStringList lines = Lines(m, false);
    // The count comes first: QCOMPARE leaves the test when it fails, so at(index) never reaches
    // past the end of a short list.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(index), line);
}

void tst_Ports::listsTheLinesAsJson_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("line");
    // The keys without a value are still written, as null, so a reader needn't test for a missing
    // key. An empty held_by says that no holder was found.
    QTest::newRow("8250: no USB identity, free")
        << 1
        << R"({"name":"$R/dev/ttyS2","device":"$R/dev/ttyS2","driver":"8250","description":null,)"
           R"("vendor_id":null,"product_id":null,"serial_number":null,"manufacturer":null,)"
           R"("product":null,"by_id":null,"by_path":null,"node":true,"held_by":[]})";
    QTest::newRow("FTDI held by flock")
        << 3
        << R"({"name":"$R/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",)"
           R"("device":"$R/dev/ttyUSB0","driver":"ftdi_sio","description":null,)"
           R"("vendor_id":"0403","product_id":"6001","serial_number":"A50285BI",)"
           R"("manufacturer":"FTDI","product":"FT232R USB UART",)"
           R"("by_id":"$R/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",)"
           R"("by_path":"$R/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0","node":true,)"
           R"("held_by":[{"pid":4242,"program":"picocom","how":"flock"}]})";
    QTest::newRow("cp210x: escapes as JSON escapes, lock file")
        << 4
        << R"({"name":"$R/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0",)"
           R"("device":"$R/dev/ttyUSB1","driver":"cp210x","description":null,)"
           R"("vendor_id":"10C4","product_id":"EA60","serial_number":"0001",)"
           R"("manufacturer":"Silicon Labs",)"
           R"("product":"CP2102 \u001B[2J\u001B]0;pwned\u0007UART\u202E\"x\"",)"
           R"("by_id":"$R/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0",)"
           R"("by_path":null,"node":true,"held_by":[{"pid":5150,"program":"minicom",)"
           R"("how":"lock_file"}]})";
    QTest::newRow("pl2303 without a node")
        << 6
        << R"({"name":"$R/dev/ttyUSB3","device":"$R/dev/ttyUSB3","driver":"pl2303",)"
           R"("description":null,"vendor_id":"067B","product_id":"2303","serial_number":null,)"
           R"("manufacturer":"Prolific Technology Inc.","product":"USB-Serial Controller",)"
           R"("by_id":null,"by_path":null,"node":false,"held_by":[]})";
}

void tst_Ports::listsTheLinesAsJson()
{
    QFETCH(int, index);
    QFETCH(QString, line);
    PortTree m;
    QVERIFY(m.isValid());
    Build(m);
    const QStringList lines = Lines(m, true);
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(index), line);
}

void tst_Ports::leavesOutWhatIsNoLine()
{
    PortTree m;
    QVERIFY(m.isValid());
    Build(m);
    QStringList devices;
    for (const sysport::PortInfo &port : sysport::ListPorts(m.records()))
        devices << QFileInfo(QString::fromStdString(port.device)).fileName();
    // No placeholder (ttyS1), no virtual terminal, no node without a tty (ttyS0).
    QCOMPARE(devices, QStringList({"ttyACM0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1", "ttyUSB2",
                                   "ttyUSB3"}));
}

void tst_Ports::jsonCarriesTheSystemsTextsExactly()
{
    PortTree m;
    QVERIFY(m.isValid());
    Build(m);
    // Each port's line goes through Qt's JSON parser, so the cp210x text with its controls and
    // quotes has to come back just as the listing held it.
    for (const sysport::PortInfo &port : sysport::ListPorts(m.records())) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromStdString(remote::PortLine(port, true)), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonObject o = doc.object();
        QCOMPARE(o.value("name").toString(), QString::fromStdString(port.name));
        // A port without a USB identity has null here, and toString gives an empty text for null,
        // which matches the empty QString on the other side.
        QCOMPARE(o.value("product").toString(),
                 port.usb ? QString::fromStdString(port.usb->product) : QString());
    }
}

void tst_Ports::aPlantedLockFileIsNotFollowed()
{
    PortTree m;
    QVERIFY(m.isValid());
    Build(m);
    // The lock folder is writable by everyone: a link there to another lock must not be read.
    m.file("elsewhere", "      4242\n");
    // The link leads from the lock folder to a file naming 4242, which does run in the tree. Were
    // it followed, ttyS2 would be shown as held by picocom.
    m.link("lock/LCK..ttyS2", "../elsewhere");
    // A FIFO must not hang the listing.
    QVERIFY(::mkfifo((m.root() + "/lock/LCK..ttyUSB3").toLocal8Bit().constData(), 0600) == 0);
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here, so a listing that opened it the plain way would never return.
    const QStringList lines = Lines(m, false);
    QCOMPARE(lines.at(1), "$R/dev/ttyS2  device $R/dev/ttyS2  driver 8250  free");
    QVERIFY2(lines.at(6).endsWith("no device node  free"), qPrintable(lines.at(6)));
}

void tst_Ports::aLockFileWithoutAPidStillHolds()
{
    PortTree m;
    QVERIFY(m.isValid());
    Build(m);
    // What a crash between making the lock file and writing it leaves: other serial programs
    // still keep out, so the line is not free.
    m.file("lock/LCK..ttyS2", "");
    const QStringList lines = Lines(m, false);
    QCOMPARE(lines.at(1),
             "$R/dev/ttyS2  device $R/dev/ttyS2  driver 8250  in use (lock file without a pid)");
    // In JSON the holder is an entry with nulls and not an empty list, so a program that only
    // checks held_by for entries still sees the line as taken.
    QVERIFY2(Lines(m, true).at(1).endsWith(
                 R"("held_by":[{"pid":null,"program":null,"how":"lock_file"}]})"),
             qPrintable(Lines(m, true).at(1)));
}

// The quoted column tells that the text will stand between double quotes, where a quote inside
// must be escaped. Backslashes are doubled either way, so an escape can't be mistaken for the same
// characters in the source text.
void tst_Ports::shownTextEscapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text") << QByteArray("FT232R USB UART") << true << "FT232R USB UART";
    QTest::newRow("UTF-8 kept") << QByteArray("G\xc3\xa9r\xc3\xa4t \xe4\xb8\xb2\xe5\x8f\xa3")
                                << true
                                << QString::fromUtf8(
                                       "G\xc3\xa9r\xc3\xa4t \xe4\xb8\xb2\xe5\x8f\xa3");
    QTest::newRow("escape sequence") << QByteArray("a\x1b[31mb") << true << "a\\x1B[31mb";
    // The length 9 is given because the text holds a NUL, at which a QByteArray made without a
    // length would stop.
    QTest::newRow("line end, tab, NUL")
        << QByteArray("a\nb\tc\rd\0e", 9) << true << "a\\nb\\tc\\rd\\x00e";
    QTest::newRow("DEL") << QByteArray("a\x7f") << true << "a\\x7F";
    // The literal is cut in two because a hex escape takes in every hex digit after it: \x9b2
    // would be read as one number. The same goes for the rows with fdp and b below.
    QTest::newRow("C1 control (CSI)") << QByteArray("a\xc2\x9b"
                                                    "2J")
                                      << true << "a\\u{009B}2J";
    QTest::newRow("direction override") << QByteArray("abc\xe2\x80\xae"
                                                      "fdp.exe")
                                        << true << "abc\\u{202E}fdp.exe";
    QTest::newRow("byte that is no UTF-8") << QByteArray("a\xff"
                                                         "b")
                                           << true << "a\\xFFb";
    // C0 AF is a slash written in two bytes where one is enough, which UTF-8 forbids. Neither byte
    // may be taken as a character, so each is shown on its own.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << true << "a\\xC0\\xAF";
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << true << "\\xED\\xA0\\x80";
    QTest::newRow("cut short") << QByteArray("a\xe2\x80") << true << "a\\xE2\\x80";
    QTest::newRow("quote and backslash, quoted")
        << QByteArray("say \"hi\\\"") << true << "say \\\"hi\\\\\\\"";
    QTest::newRow("quote kept, unquoted") << QByteArray("a \"b\"\\") << false << "a \"b\"\\\\";
}

void tst_Ports::shownTextEscapes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, quoted);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(remote::ShownText(text.toStdString(), quoted)), shown);
}

void tst_Ports::windowsPortLine()
{
    sysport::PortInfo port;
    port.name = "COM3";
    port.device = "\\Device\\VCP0";
    port.driver = "FTDIBUS";
    port.description = "USB Serial Port (COM3)";
    // The last field, the product, is empty: the text line leaves it out and JSON gives null.
    port.usb = sysport::UsbIdentity{0x0403, 0x6001, "A50285BI", "FTDI", ""};
    port.byPath = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
    // With the holders unknown the text says neither free nor in use, and held_by is null rather
    // than the empty list, which would claim that nobody holds the port.
    port.holdersKnown = false;
    // The expected text has a closing bracket followed by a quote, after COM3, which would end a
    // raw string without a delimiter; the x prevents that.
    QCOMPARE(
        QString::fromStdString(remote::PortLine(port, false)),
        R"x(COM3  device \Device\VCP0  driver FTDIBUS  "USB Serial Port (COM3)"  usb 0403:6001  )x"
        R"x(serial "A50285BI"  maker "FTDI"  instance FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)x");
    // The value of byPath stands under the key instance here, where the sysfs ports have by_path.
    // Its backslashes are doubled, as JSON asks.
    QCOMPARE(QString::fromStdString(remote::PortLine(port, true)),
             R"x({"name":"COM3","device":"\\Device\\VCP0","driver":"FTDIBUS",)x"
             R"x("description":"USB Serial Port (COM3)","vendor_id":"0403","product_id":"6001",)x"
             R"x("serial_number":"A50285BI","manufacturer":"FTDI","product":null,"by_id":null,)x"
             R"x("instance":"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000","node":true,)x"
             R"x("held_by":null})x");
}

// An empty error means that the command line is accepted, and the json column is compared only
// then.
void tst_Ports::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("text") << QStringList{"ports"} << false << QString();
    QTest::newRow("json") << QStringList{"ports", "--json"} << true << QString();
    QTest::newRow("a word after it") << QStringList{"ports", "ttyUSB0"} << false
                                     << "ports takes no arguments (did you mean --json?)";
    QTest::newRow("no port needed or taken")
        << QStringList{"ports", "--port", "Com1"} << false << "--port does not go with ports";
}

void tst_Ports::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, json);
    QFETCH(QString, error);
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(arg.toStdString());
    remote::Invocation invocation;
    std::string why;
    const bool ok = remote::ParseCommandLine(words, invocation, why);
    QCOMPARE(QString::fromStdString(why), error);
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(int(invocation.command), int(remote::Invocation::Command::Ports));
        QCOMPARE(invocation.json, json);
    }
}

QTEST_GUILESS_MAIN(tst_Ports)
#include "tst_ports.moc"
