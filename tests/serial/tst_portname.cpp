// Port names as typed, mapped to the system's device names.
#include "tcomm.h"

#include <QtTest>

#include <optional>
#include <string>

// Checks SystemPortName() from tables of typed names. Each _data slot fills rows, and Qt Test runs
// the slot of the same base name once per row, which fetches the columns and calls the function.
// The platform travels as a column and an argument, so the rules for both systems are tested on
// either one. That column is why the enum is declared as a metatype here, ahead of its first use
// in addColumn.
Q_DECLARE_METATYPE(PortPlatform)

class tst_PortName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its table by the _data suffix, so rename both together.
    void mapsName_data();
    void mapsName();
    void refusesName_data();
    void refusesName();
};

void tst_PortName::mapsName_data()
{
    // Rows stream their values in this column order, and mapsName() fetches them by these exact
    // names and types.
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<PortPlatform>("platform");
    QTest::addColumn<QByteArray>("expected");

    const auto onLinux = PortPlatform::Linux;
    const auto onWindows = PortPlatform::Windows;

    // Linux counts from zero, so the number drops by one: Com1 gives ttyS0, Com4 gives ttyS3.
    QTest::newRow("Com1 on Linux") << QByteArray("Com1") << onLinux << QByteArray("/dev/ttyS0");
    QTest::newRow("Com2 on Linux") << QByteArray("Com2") << onLinux << QByteArray("/dev/ttyS1");
    QTest::newRow("Com3 on Linux") << QByteArray("Com3") << onLinux << QByteArray("/dev/ttyS2");
    QTest::newRow("Com4 on Linux") << QByteArray("Com4") << onLinux << QByteArray("/dev/ttyS3");
    QTest::newRow("upper case on Linux")
        << QByteArray("COM2") << onLinux << QByteArray("/dev/ttyS1");
    QTest::newRow("lower case on Linux")
        << QByteArray("com3") << onLinux << QByteArray("/dev/ttyS2");
    QTest::newRow("mixed case on Linux")
        << QByteArray("cOm4") << onLinux << QByteArray("/dev/ttyS3");
    // Taking one away can shorten the number: 10 becomes 9, and 100 below becomes 99.
    QTest::newRow("Com10 on Linux") << QByteArray("Com10") << onLinux << QByteArray("/dev/ttyS9");
    QTest::newRow("Com11 on Linux") << QByteArray("Com11") << onLinux << QByteArray("/dev/ttyS10");
    QTest::newRow("Com100 on Linux")
        << QByteArray("Com100") << onLinux << QByteArray("/dev/ttyS99");
    // Both the typed number and the expected one exceed 64 bits, so a conversion to such an
    // integer would fail this row.
    QTest::newRow("Com number beyond any integer on Linux")
        << QByteArray("Com100000000000000000000") << onLinux
        << QByteArray("/dev/ttyS99999999999999999999");
    // Zero has no predecessor, so the name is treated as a plain device name and keeps its case
    // under /dev/.
    QTest::newRow("Com0 is no ComN on Linux")
        << QByteArray("Com0") << onLinux << QByteArray("/dev/Com0");
    // Read as a number, this would become a second spelling of Com1.
    QTest::newRow("leading zero is no ComN on Linux")
        << QByteArray("Com01") << onLinux << QByteArray("/dev/Com01");
    QTest::newRow("Com without a number on Linux")
        << QByteArray("Com") << onLinux << QByteArray("/dev/Com");
    QTest::newRow("partial name C on Linux") << QByteArray("C") << onLinux << QByteArray("/dev/C");
    QTest::newRow("partial name Co on Linux")
        << QByteArray("Co") << onLinux << QByteArray("/dev/Co");
    // The blank is kept, not trimmed, and it also stops the name from counting as ComN.
    QTest::newRow("Com1 with a trailing blank on Linux")
        << QByteArray("Com1 ") << onLinux << QByteArray("/dev/Com1 ");
    QTest::newRow("Com with a sign on Linux")
        << QByteArray("Com-1") << onLinux << QByteArray("/dev/Com-1");
    QTest::newRow("device name on Linux")
        << QByteArray("ttyUSB0") << onLinux << QByteArray("/dev/ttyUSB0");
    // A slash inside the name does not make it absolute; only a leading one leaves the name
    // without the /dev/ prefix.
    QTest::newRow("device in a subfolder on Linux")
        << QByteArray("pts/3") << onLinux << QByteArray("/dev/pts/3");
    QTest::newRow("absolute path on Linux")
        << QByteArray("/dev/pts/7") << onLinux << QByteArray("/dev/pts/7");
    QTest::newRow("absolute path outside /dev on Linux")
        << QByteArray("/tmp/player") << onLinux << QByteArray("/tmp/player");
    // The bytes are a full-width C in UTF-8, which must not be folded to the ASCII letter.
    QTest::newRow("non-ASCII name on Linux")
        << QByteArray("\xef\xbc\xa3om1") << onLinux << QByteArray("/dev/\xef\xbc\xa3om1");
    QTest::newRow("Windows path is no path on Linux")
        << QByteArray("\\\\.\\COM5") << onLinux << QByteArray("/dev/\\\\.\\COM5");

    // The device namespace for every ComN: a bare "COM12" would be a file in the working folder.
    QTest::newRow("Com1 on Windows")
        << QByteArray("Com1") << onWindows << QByteArray("\\\\.\\COM1");
    QTest::newRow("Com2 on Windows")
        << QByteArray("Com2") << onWindows << QByteArray("\\\\.\\COM2");
    QTest::newRow("Com3 on Windows")
        << QByteArray("Com3") << onWindows << QByteArray("\\\\.\\COM3");
    QTest::newRow("Com4 on Windows")
        << QByteArray("Com4") << onWindows << QByteArray("\\\\.\\COM4");
    // Windows keeps the number as typed and puts the letters in upper case: com7 gives COM7.
    QTest::newRow("lower case on Windows")
        << QByteArray("com7") << onWindows << QByteArray("\\\\.\\COM7");
    QTest::newRow("upper case on Windows")
        << QByteArray("COM9") << onWindows << QByteArray("\\\\.\\COM9");
    QTest::newRow("Com10 on Windows, the first that needs the prefix")
        << QByteArray("Com10") << onWindows << QByteArray("\\\\.\\COM10");
    QTest::newRow("Com12 on Windows")
        << QByteArray("Com12") << onWindows << QByteArray("\\\\.\\COM12");
    QTest::newRow("Com256 on Windows")
        << QByteArray("cOm256") << onWindows << QByteArray("\\\\.\\COM256");
    // The case stays as typed here, unlike in the ComN rows: only the prefix is added.
    QTest::newRow("Com0 is no ComN on Windows")
        << QByteArray("Com0") << onWindows << QByteArray("\\\\.\\Com0");
    QTest::newRow("device name on Windows")
        << QByteArray("CNCA0") << onWindows << QByteArray("\\\\.\\CNCA0");
    // A name that already has the prefix must not get it twice.
    QTest::newRow("device path on Windows")
        << QByteArray("\\\\.\\COM15") << onWindows << QByteArray("\\\\.\\COM15");
    QTest::newRow("drive path on Windows")
        << QByteArray("C:\\ports\\a") << onWindows << QByteArray("C:\\ports\\a");
    QTest::newRow("slash path on Windows")
        << QByteArray("//./COM3") << onWindows << QByteArray("//./COM3");
}

void tst_PortName::mapsName()
{
    QFETCH(QByteArray, typed);
    QFETCH(PortPlatform, platform);
    QFETCH(QByteArray, expected);

    const std::optional<std::string> mapped = SystemPortName(typed.toStdString(), platform);
    // QVERIFY leaves the function on failure, so the dereference below is never reached without a
    // value.
    QVERIFY(mapped.has_value());
    QCOMPARE(QByteArray::fromStdString(*mapped), expected);
}

void tst_PortName::refusesName_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<PortPlatform>("platform");

    QTest::newRow("empty on Linux") << QByteArray() << PortPlatform::Linux;
    QTest::newRow("empty on Windows") << QByteArray() << PortPlatform::Windows;
    // A NUL would end the name early on its way to the system, and another device would open.
    QTest::newRow("NUL inside on Linux") << QByteArray("/dev/ttyS0\0x", 12) << PortPlatform::Linux;
    // The explicit length, four letters plus NUL plus x, keeps the tail; without it the array
    // would end at the NUL and hold the valid name COM1.
    QTest::newRow("NUL inside on Windows") << QByteArray("COM1\0x", 6) << PortPlatform::Windows;
    QTest::newRow("lone NUL") << QByteArray("\0", 1) << PortPlatform::Linux;
}

void tst_PortName::refusesName()
{
    QFETCH(QByteArray, typed);
    QFETCH(PortPlatform, platform);

    // toStdString() copies by length, so an embedded NUL reaches the function. A refusal is an
    // empty optional, not an empty string.
    QVERIFY(!SystemPortName(typed.toStdString(), platform).has_value());
}

QTEST_GUILESS_MAIN(tst_PortName)
#include "tst_portname.moc"
