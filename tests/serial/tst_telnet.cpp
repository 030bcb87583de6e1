// The telnet side of a line behind a device server: 0xFF carried both ways, the negotiation as a
// real server (Debian's ser2net 4.3) answers it, and the answers that must refuse the line.
#include "telnet_rfc2217.h"

#include <QTest>

namespace
{

using telnet::Bytes;

QByteArray Hex(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ')
        .toUpper();
}

Bytes FromHex(const QByteArray &hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

LineSettings PlayerLine()
{
    return LineSettings{}; // 4800, space parity, 8 data bits, 1 stop bit
}

// What ser2net 4.3 sent on loopback to the client's opening, recorded: its own options (it offers
// ECHO and asks for none from us), DO COM-PORT-OPTION and a modem-state notification.
const QByteArray kSer2netGreeting =
    "FF FB 03 FF FD 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FD 2C FF FD 03 FF FA 2C 6B 00 FF F0";
// ... and its answers to the settings: a line-state notification that tells nothing of the
// transmitter, then 4800, 8, space, 1 acknowledged.
const QByteArray kSer2netAnswers = "FF FA 2C 6A 00 FF F0 FF FA 2C 65 00 00 12 C0 FF F0 "
                                   "FF FA 2C 66 08 FF F0 FF FA 2C 67 05 FF F0 FF FA 2C 68 01 FF F0";

// The client's requests for the player's line, as they go on the wire.
const QByteArray kSettingsRequest =
    "FF FA 2C 01 00 00 12 C0 FF F0 FF FA 2C 02 08 FF F0 "
    "FF FA 2C 03 05 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 0A 40 FF F0";

struct Fed {
    Bytes data;
    Bytes reply;
};

// Feeds `hex` one byte at a time, so that every split of a command is crossed.
Fed FeedByteByByte(telnet::Client &client, const QByteArray &hex)
{
    Fed fed;
    for (const unsigned char c : FromHex(hex))
        client.Feed(&c, 1, fed.data, fed.reply);
    return fed;
}

Fed FeedWhole(telnet::Client &client, const QByteArray &hex)
{
    Fed fed;
    const Bytes bytes = FromHex(hex);
    client.Feed(bytes.data(), bytes.size(), fed.data, fed.reply);
    return fed;
}

// A client that has agreed COM-PORT-OPTION and sent its settings, as with ser2net.
telnet::Client Agreed()
{
    telnet::Client client(PlayerLine());
    client.Start();
    FeedWhole(client, kSer2netGreeting);
    return client;
}

} // namespace

class tst_Telnet : public QObject
{
    Q_OBJECT

private slots:
    void dataIsEscaped_data();
    void dataIsEscaped();
    void dataIsUnescapedWhereverItIsSplit_data();
    void dataIsUnescapedWhereverItIsSplit();
    void negotiatesTheLineAsSer2netAnswers();
    void answersEachOptionOnce();
    void refusingAnswers_data();
    void refusingAnswers();
    void transmitterEmptyIsCountedOnlyWhenTheServerSaysSo();
    void requestAfterReadyAsksAgain();
    void overlongSubnegotiationIsCut();
};

void tst_Telnet::dataIsEscaped_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("key byte untouched") << QByteArray("F7") << QByteArray("F7");
    QTest::newRow("0xFF doubled") << QByteArray("FF") << QByteArray("FF FF");
    QTest::newRow("two 0xFF, each doubled") << QByteArray("FF FF") << QByteArray("FF FF FF FF");
    QTest::newRow("status frame's terminator")
        << QByteArray("30 35 20 31 43 FF") << QByteArray("30 35 20 31 43 FF FF");
    QTest::newRow("telnet's other bytes are data")
        << QByteArray("F0 FA FB FE 00 0D") << QByteArray("F0 FA FB FE 00 0D");
}

void tst_Telnet::dataIsEscaped()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    const Bytes raw = FromHex(data);
    Bytes out;
    telnet::EscapeData(raw.data(), raw.size(), out);
    QCOMPARE(Hex(out), wire);
}

void tst_Telnet::dataIsUnescapedWhereverItIsSplit_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("two status frames as ser2net sends them")
        << QByteArray("30 35 20 31 43 FF FF 30 34 20 31 41 FF FF")
        << QByteArray("30 35 20 31 43 FF 30 34 20 31 41 FF");
    QTest::newRow("notification between frames is no data")
        << QByteArray("30 33 FF FF FF FA 2C 6B 30 FF F0 30 34 FF FF")
        << QByteArray("30 33 FF 30 34 FF");
    QTest::newRow("0xFF inside a notification's value")
        << QByteArray("FF FA 2C 6B FF FF FF F0 41") << QByteArray("41");
    QTest::newRow("NOP and go-ahead carry nothing")
        << QByteArray("41 FF F1 42 FF F9 43") << QByteArray("41 42 43");
}

void tst_Telnet::dataIsUnescapedWhereverItIsSplit()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    telnet::Client whole = Agreed();
    telnet::Client split = Agreed();
    QCOMPARE(Hex(FeedWhole(whole, wire).data), data);
    QCOMPARE(Hex(FeedByteByByte(split, wire).data), data);
}

void tst_Telnet::negotiatesTheLineAsSer2netAnswers()
{
    telnet::Client client(PlayerLine());
    // Binary both ways, no go-ahead, and COM-PORT-OPTION offered.
    QCOMPARE(Hex(client.Start()), QByteArray("FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FB 2C"));
    const Fed greeting = FeedByteByByte(client, kSer2netGreeting);
    QVERIFY(greeting.data.empty());
    QVERIFY(client.HeardTelnet());
    // ECHO is refused, and once COM-PORT-OPTION is agreed the settings follow; never SET-CONTROL.
    QCOMPARE(Hex(greeting.reply), "FF FE 01 " + kSettingsRequest);
    QCOMPARE(client.GetStage(), telnet::Stage::Negotiating);
    const Fed answers = FeedByteByByte(client, kSer2netAnswers);
    QVERIFY(answers.reply.empty());
    QCOMPARE(client.GetStage(), telnet::Stage::Ready);
    QCOMPARE(client.GetFailure(), telnet::Failure::None);
    QVERIFY(!client.ReportsTransmitterEmpty());
}

void tst_Telnet::answersEachOptionOnce()
{
    telnet::Client client = Agreed();
    // The server repeats itself: nothing new to say (no loop of answers), and unknown options are
    // refused once each.
    QCOMPARE(Hex(FeedWhole(client, kSer2netGreeting).reply), QByteArray());
    QCOMPARE(Hex(FeedWhole(client, "FF FD 18 FF FD 18 FF FB 05 FF FB 05").reply),
             QByteArray("FF FC 18 FF FE 05"));
}

void tst_Telnet::refusingAnswers_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("failure");
    QTest::addColumn<uint>("value");
    const int failed = int(telnet::Stage::Failed);
    QTest::newRow("parity answered none")
        << QByteArray("FF FA 2C 65 00 00 12 C0 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 01 FF F0")
        << failed << int(telnet::Failure::ParityRefused) << 1u;
    QTest::newRow("speed answered 9600") << QByteArray("FF FA 2C 65 00 00 25 80 FF F0") << failed
                                         << int(telnet::Failure::BaudRefused) << 9600u;
    QTest::newRow("speed answered short") << QByteArray("FF FA 2C 65 12 C0 FF F0") << failed
                                          << int(telnet::Failure::BaudRefused) << 0x12C0u;
    QTest::newRow("data bits answered 7") << QByteArray("FF FA 2C 66 07 FF F0") << failed
                                          << int(telnet::Failure::DataSizeRefused) << 7u;
    QTest::newRow("stop bits answered 2") << QByteArray("FF FA 2C 68 02 FF F0") << failed
                                          << int(telnet::Failure::StopSizeRefused) << 2u;
    QTest::newRow("COM-PORT-OPTION withdrawn")
        << QByteArray("FF FE 2C") << failed << int(telnet::Failure::NoComPort) << 0u;
    QTest::newRow("three of four acknowledged is not ready")
        << QByteArray("FF FA 2C 65 00 00 12 C0 FF F0 FF FA 2C 66 08 FF F0 FF FA 2C 67 05 FF F0")
        << int(telnet::Stage::Negotiating) << int(telnet::Failure::None) << 0u;
    QTest::newRow("an answer to nothing asked changes nothing")
        << QByteArray("FF FA 2C 6C 00 FF F0 FF FA 2C 6B 30 FF F0")
        << int(telnet::Stage::Negotiating) << int(telnet::Failure::None) << 0u;
}

void tst_Telnet::refusingAnswers()
{
    QFETCH(QByteArray, answers);
    QFETCH(int, stage);
    QFETCH(int, failure);
    QFETCH(uint, value);
    telnet::Client client = Agreed();
    const Fed fed = FeedByteByByte(client, answers);
    QVERIFY(fed.data.empty());
    QCOMPARE(int(client.GetStage()), stage);
    QCOMPARE(int(client.GetFailure()), failure);
    QCOMPARE(client.RefusedValue(), value);
}

void tst_Telnet::transmitterEmptyIsCountedOnlyWhenTheServerSaysSo()
{
    telnet::Client client = Agreed();
    FeedWhole(client, kSer2netAnswers);
    QVERIFY(!client.ReportsTransmitterEmpty());
    FeedWhole(client, "FF FA 2C 6A 60 FF F0");
    QVERIFY(client.ReportsTransmitterEmpty());
    QCOMPARE(client.TransmitterEmptyCount(), quint64(1));
    FeedWhole(client, "FF FA 2C 6A 20 FF F0 FF FA 2C 6A 40 FF F0");
    QCOMPARE(client.TransmitterEmptyCount(), quint64(2));
}

void tst_Telnet::requestAfterReadyAsksAgain()
{
    telnet::Client client = Agreed();
    FeedWhole(client, kSer2netAnswers);
    LineSettings fast = PlayerLine();
    fast.baudRate = 9600;
    fast.parity = paNone;
    Bytes out;
    client.Request(fast, out);
    QCOMPARE(Hex(out),
             QByteArray("FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 "
                        "FF FA 2C 03 01 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 0A 40 FF F0"));
    QCOMPARE(client.GetStage(), telnet::Stage::Negotiating);
    FeedWhole(client, "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                      "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0");
    QCOMPARE(client.GetStage(), telnet::Stage::Ready);
}

void tst_Telnet::overlongSubnegotiationIsCut()
{
    telnet::Client client = Agreed();
    // A subnegotiation that never ends swallows what follows, and keeps no more than its limit.
    Bytes endless = FromHex("FF FA 2C 65");
    endless.resize(endless.size() + 1000000, 0x41);
    Bytes data;
    Bytes reply;
    client.Feed(endless.data(), endless.size(), data, reply);
    QVERIFY(data.empty());
    // Once it ends, data flows again.
    QCOMPARE(Hex(FeedWhole(client, "FF F0 41").data), QByteArray("41"));
    QCOMPARE(client.GetStage(), telnet::Stage::Failed); // a speed of 0x41414141 was no answer
}

QTEST_GUILESS_MAIN(tst_Telnet)
#include "tst_telnet.moc"
