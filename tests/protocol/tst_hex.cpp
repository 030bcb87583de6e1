// The hex line format, both ways: the group each byte becomes, whole lines, and reading a line
// back, which takes only what the formatter makes.
#include "hex.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <string>

using namespace trevalo;

namespace
{

// Latin-1 maps every byte to one character, so no byte is lost or merged in a comparison.
QString Text(const std::string &s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Copies by size, so zero bytes inside the data survive.
std::string Bytes(const QByteArray &bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

class tst_Hex : public QObject
{
    Q_OBJECT

private slots:
    void hexGroup_data();
    void hexGroup();
    void hexLine_data();
    void hexLine();
    void everyByteReadsBack();
    void malformedLinesAreRefused_data();
    void malformedLinesAreRefused();
    void digitValue_data();
    void digitValue();
};

void tst_Hex::hexGroup_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("group");
    QTest::newRow("zero has a leading zero") << 0x00 << " 00";
    QTest::newRow("line feed") << 0x0A << " 0A";
    QTest::newRow("character 0") << 0x30 << " 30";
    QTest::newRow("upper-case letters") << 0xAB << " AB";
    QTest::newRow("terminator") << 0xFF << " FF";
    QTest::newRow("just below 0x10") << 0x0F << " 0F";
    QTest::newRow("0x10") << 0x10 << " 10";
}

void tst_Hex::hexGroup()
{
    QFETCH(int, byte);
    QFETCH(QString, group);
    std::string line = " 30";
    AppendHexGroup(line, std::uint8_t(byte));
    QCOMPARE(Text(line), QStringLiteral(" 30") + group);
    char written[kHexGroupLength];
    WriteHexGroup(written, std::uint8_t(byte));
    QCOMPARE(QString::fromLatin1(written, kHexGroupLength), group);
}

void tst_Hex::hexLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("no bytes, empty line") << QByteArray() << "";
    QTest::newRow("a frame") << QByteArray("03 09\xFF") << " 30 33 20 30 39 FF";
    QTest::newRow("zero and line feed are content") << QByteArray("\x00\x0A\xFF", 3) << " 00 0A FF";
}

void tst_Hex::hexLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QCOMPARE(Text(HexLine(Bytes(bytes))), line);
    std::string back = "stale";
    QVERIFY(ParseHexLine(line.toStdString(), back));
    QCOMPARE(QByteArray::fromStdString(back), bytes);
}

void tst_Hex::everyByteReadsBack()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const std::string line = HexLine(all);
    QCOMPARE(line.size(), std::size_t(256 * kHexGroupLength));
    std::string back;
    QVERIFY(ParseHexLine(line, back));
    QVERIFY(back == all);
}

void tst_Hex::malformedLinesAreRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("no leading blank") << "30 33 FF";
    QTest::newRow("lower-case digit") << " 0a FF";
    QTest::newRow("odd length") << " 30 3";
    QTest::newRow("two blanks") << "  30 FF";
    QTest::newRow("trailing blank") << " 30 ";
    QTest::newRow("not a hex digit") << " 3G FF";
    QTest::newRow("comma separator") << ",30,FF";
}

void tst_Hex::malformedLinesAreRefused()
{
    QFETCH(QString, line);
    std::string bytes;
    QVERIFY(!ParseHexLine(line.toStdString(), bytes));
}

void tst_Hex::digitValue_data()
{
    QTest::addColumn<char>("c");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << '0' << 0;
    QTest::newRow("9") << '9' << 9;
    QTest::newRow("A") << 'A' << 10;
    QTest::newRow("F") << 'F' << 15;
    QTest::newRow("lower-case a is no digit") << 'a' << -1;
    QTest::newRow("G") << 'G' << -1;
    QTest::newRow("blank") << ' ' << -1;
    QTest::newRow("colon after 9") << ':' << -1;
    QTest::newRow("at sign before A") << '@' << -1;
}

void tst_Hex::digitValue()
{
    QFETCH(char, c);
    QFETCH(int, value);
    QCOMPARE(HexDigitValue(c), value);
}

QTEST_APPLESS_MAIN(tst_Hex)
#include "tst_hex.moc"
