// Decoding of a status frame: the hex pair rule, the value table of the word items, the number
// items, and frames that leave positions to what an earlier frame left there.
#include "receiver.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <string_view>

using namespace trevalo;

namespace
{

class RecordingSink : public RxSink
{
public:
    QStringList texts; // "Label=Text", in order
    void InsertLine(const std::uint8_t *, std::size_t) override {}
    void SetStatusText(const StatusItemRow &item, std::string_view text) override
    {
        texts << QString::fromLatin1(item.label) + '=' +
                     QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
};

// Feeds whole frames to the receiver, one event each.
class QueueSource : public ByteSource
{
public:
    QByteArray queue;
    int InQueCount() override { return int(queue.size()); }
    // Ignores the requested length and hands over one byte per call, so "01\xFF" takes three
    // calls. An empty queue gives 0 and leaves the buffer as it was.
    int Read(void *buffer, int) override
    {
        if (queue.isEmpty())
            return 0;
        *static_cast<char *>(buffer) = queue.front();
        queue.remove(0, 1);
        return 1;
    }
};

// A frame as the player sends it: item digits, one unread byte, value digits, terminator.
QByteArray Frame(const char *item, const char *value)
{
    // Frame("02", "2C") gives the six bytes 30 32 20 32 43 FF, with the value digits at positions
    // 3 and 4. Both arguments end at their first zero byte, which is why the rows with zero bytes
    // build their frame from an explicit length instead.
    return QByteArray(item) + ' ' + QByteArray(value) + '\xFF';
}

// The digit rule written out once more, to state what StatusItem and StatusValue must hold.
int Digit(unsigned char c)
{
    // There is no range check: whatever is not '0' to '9' has 0x37 taken off, which is right for
    // 'A' to 'F' and gives odd but fixed results elsewhere, such as 99 - 55 = 44 for 'c' and 32 -
    // 55 = -23 for a blank.
    return (c >= '0' && c <= '9') ? c - 0x30 : c - 0x37;
}
int Pair(char a, char b)
{
    // The casts to unsigned char matter where char is signed: without them 0xFF would count as -1
    // and give -56 instead of 200.
    return 16 * Digit(static_cast<unsigned char>(a)) + Digit(static_cast<unsigned char>(b));
}

} // namespace

class tst_Decoder : public QObject
{
    Q_OBJECT

private slots:
    void hexPairValue_data();
    void hexPairValue();
    void decode_data();
    void decode();
    void shortFrameReadsEarlierBytes_data();
    void shortFrameReadsEarlierBytes();
};

void tst_Decoder::hexPairValue_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("value");
    QTest::newRow("0 and 0") << int('0') << int('0') << 0;
    QTest::newRow("0 and 9") << int('0') << int('9') << 9;
    QTest::newRow("0 and A") << int('0') << int('A') << 10;
    QTest::newRow("F and F") << int('F') << int('F') << 255;
    QTest::newRow("2 and C") << int('2') << int('C') << 44;
    QTest::newRow("9 and 9") << int('9') << int('9') << 153;
    QTest::newRow("lower-case c counts as 44") << int('0') << int('c') << 44;
    QTest::newRow("lower-case a high digit") << int('a') << int('0') << 672;
    QTest::newRow("2 and lower-case c") << int('2') << int('c') << 76;
    QTest::newRow("blank is -23") << int(' ') << int('5') << -23 * 16 + 5;
    QTest::newRow("terminator is 200") << 0xFF << 0xFF << 3400;
    QTest::newRow("zero bytes") << 0 << 0 << -935;
    QTest::newRow("colon after 9 is 3") << int(':') << int('0') << 48;
    QTest::newRow("at sign before A is 9") << int('0') << int('@') << 9;
    QTest::newRow("G is 16") << int('0') << int('G') << 16;
}

void tst_Decoder::hexPairValue()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, value);
    QCOMPARE(HexPairValue(first, second), value);
}

void tst_Decoder::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("shown"); // "Label=Text", or empty when no label changes

    // Tray: "Open" for 00, "Close" for anything else.
    QTest::newRow("tray 00 Open") << Frame("01", "00") << "Tray_Status=Open";
    QTest::newRow("tray 01 Close") << Frame("01", "01") << "Tray_Status=Close";
    QTest::newRow("tray 7F Close") << Frame("01", "7F") << "Tray_Status=Close";
    QTest::newRow("tray FF Close") << Frame("01", "FF") << "Tray_Status=Close";
    QTest::newRow("tray blank-0 Close") << Frame("01", " 0") << "Tray_Status=Close";

    // Disc type.
    QTest::newRow("disc 02 No Disc") << Frame("02", "02") << "Disc_Type=No Disc";
    QTest::newRow("disc 03 Read") << Frame("02", "03") << "Disc_Type=Read";
    QTest::newRow("disc 04 DVD") << Frame("02", "04") << "Disc_Type=DVD";
    QTest::newRow("disc 05 VCD") << Frame("02", "05") << "Disc_Type=VCD";
    QTest::newRow("disc 06 MP3") << Frame("02", "06") << "Disc_Type=MP3";
    QTest::newRow("disc 07 CDDA") << Frame("02", "07") << "Disc_Type=CDDA";
    QTest::newRow("disc 2C JPG") << Frame("02", "2C") << "Disc_Type=JPG";
    QTest::newRow("disc 0 and lower-case c is 44 JPG") << Frame("02", "0c") << "Disc_Type=JPG";
    QTest::newRow("disc 2 and lower-case c is 76 unchanged") << Frame("02", "2c") << "";
    QTest::newRow("disc 08 unchanged") << Frame("02", "08") << "";
    QTest::newRow("disc 01 unchanged") << Frame("02", "01") << "";
    QTest::newRow("disc 00 unchanged") << Frame("02", "00") << "";

    // Play mode.
    QTest::newRow("play 08") << Frame("03", "08") << "Play_Mode=Function Not available";
    QTest::newRow("play 09") << Frame("03", "09") << "Play_Mode=Play";
    QTest::newRow("play 0A") << Frame("03", "0A") << "Play_Mode=Stop";
    QTest::newRow("play 0B") << Frame("03", "0B") << "Play_Mode=Pause";
    QTest::newRow("play 0C") << Frame("03", "0C") << "Play_Mode=Step";
    QTest::newRow("play 0D") << Frame("03", "0D") << "Play_Mode=Fast Forward *2";
    QTest::newRow("play 0E") << Frame("03", "0E") << "Play_Mode=Fast Forward *4";
    QTest::newRow("play 0F") << Frame("03", "0F") << "Play_Mode=Fast Forward *8";
    QTest::newRow("play 10") << Frame("03", "10") << "Play_Mode=Rewind *2";
    QTest::newRow("play 11") << Frame("03", "11") << "Play_Mode=Rewind *4";
    QTest::newRow("play 12") << Frame("03", "12") << "Play_Mode=Rewind *8";
    QTest::newRow("play 13") << Frame("03", "13") << "Play_Mode=Slow Forward";
    QTest::newRow("play 14") << Frame("03", "14") << "Play_Mode=Slow Backward";
    QTest::newRow("play 15") << Frame("03", "15") << "Play_Mode=Mute";
    QTest::newRow("play 16") << Frame("03", "16") << "Play_Mode=UnMute";
    QTest::newRow("play 17") << Frame("03", "17") << "Play_Mode=Zoom On";
    QTest::newRow("play 18") << Frame("03", "18") << "Play_Mode=Zoom Off";
    QTest::newRow("play 23 Root Menu") << Frame("03", "23") << "Play_Mode=Root Menu";
    QTest::newRow("play 19 (25) unchanged") << Frame("03", "19") << "";
    QTest::newRow("play 22 (34) unchanged") << Frame("03", "22") << "";
    QTest::newRow("play 07 unchanged") << Frame("03", "07") << "";
    QTest::newRow("play 24 (36) unchanged") << Frame("03", "24") << "";
    QTest::newRow("play 0 and lower-case a (42) unchanged") << Frame("03", "0a") << "";

    // Board and power: one value on, every other off.
    QTest::newRow("pcb 19 On") << Frame("04", "19") << "PCB_Status=PCB On";
    QTest::newRow("pcb 18 Off") << Frame("04", "18") << "PCB_Status=PCB Off";
    QTest::newRow("pcb 1A Off") << Frame("04", "1A") << "PCB_Status=PCB Off";
    QTest::newRow("pcb 00 Off") << Frame("04", "00") << "PCB_Status=PCB Off";
    QTest::newRow("power 1B On") << Frame("05", "1B") << "Power_Status=Power On";
    QTest::newRow("power 1A Off") << Frame("05", "1A") << "Power_Status=Power Off";
    QTest::newRow("power 1C Off") << Frame("05", "1C") << "Power_Status=Power Off";
    QTest::newRow("power 00 Off") << Frame("05", "00") << "Power_Status=Power Off";

    // Repeat mode.
    QTest::newRow("repeat 1D Off") << Frame("06", "1D") << "Repeat_Status=Off";
    QTest::newRow("repeat 1E Chapter") << Frame("06", "1E") << "Repeat_Status=Chapter";
    QTest::newRow("repeat 1F Title") << Frame("06", "1F") << "Repeat_Status=Title";
    QTest::newRow("repeat 20 Disc") << Frame("06", "20") << "Repeat_Status=Disc";
    QTest::newRow("repeat 21 A-B On") << Frame("06", "21") << "Repeat_Status=A-B On";
    QTest::newRow("repeat 22 A-B Off") << Frame("06", "22") << "Repeat_Status=A-B Off";
    QTest::newRow("repeat 1C unchanged") << Frame("06", "1C") << "";
    QTest::newRow("repeat 23 unchanged") << Frame("06", "23") << "";

    // Number items: bytes 3 and 4 as decimal digits, without a check that they are digits.
    QTest::newRow("title 05 without leading zero") << Frame("07", "05") << "Title_Number=5";
    QTest::newRow("chapter 12") << Frame("08", "12") << "Chapter_Number=12";
    QTest::newRow("hours 00") << Frame("09", "00") << "Hours_Number=0";
    QTest::newRow("minutes 0A (item 10)") << Frame("0A", "30") << "Minutes_Number=30";
    QTest::newRow("seconds 0B 59") << Frame("0B", "59") << "Seconds_Number=59";
    QTest::newRow("seconds 99") << Frame("0B", "99") << "Seconds_Number=99";
    QTest::newRow("blank and 5 is -155") << Frame("07", " 5") << "Title_Number=-155";
    QTest::newRow("A and 0 is 170") << Frame("08", "A0") << "Chapter_Number=170";
    QTest::newRow("hex letter as units digit") << Frame("09", "5F") << "Hours_Number=72";
    QTest::newRow("two zero bytes is -528")
        << QByteArray("0A \x00\x00\xFF", 6) << "Minutes_Number=-528";
    QTest::newRow("two terminator bytes") << QByteArray("0B \xFF\xFF\xFF") << "Seconds_Number=2277";

    // Items outside 1 to 11.
    QTest::newRow("item 00 nothing") << Frame("00", "00") << "";
    QTest::newRow("item 0C nothing") << Frame("0C", "09") << "";
    QTest::newRow("item 0 and lower-case a (42) nothing") << Frame("0a", "09") << "";
    QTest::newRow("decimal-looking 11 is item 17, nothing") << Frame("11", "05") << "";
    QTest::newRow("negative item nothing") << Frame(" 1", "00") << "";
    QTest::newRow("item FF nothing") << Frame("FF", "00") << "";

    // Longer frames: bytes 5 to 8 are not read.
    QTest::newRow("ten-byte frame reads its first bytes")
        << QByteArray("03 09abc\x01\xFF") << "Play_Mode=Play";
}

void tst_Decoder::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, shown);

    FormState state;
    for (int i = 0; i < frame.size() && i < kFrameCapacity; ++i)
        state.RxFrame[i] = static_cast<unsigned char>(frame[i]);
    RecordingSink sink;
    DecodeStatusFrame(state, sink);

    QCOMPARE(state.StatusItem, Pair(frame[0], frame[1]));
    QCOMPARE(state.StatusValue, Pair(frame[3], frame[4]));
    QCOMPARE(sink.texts, shown.isEmpty() ? QStringList{} : QStringList{shown});
}

void tst_Decoder::shortFrameReadsEarlierBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("first frame ever: positions 3 and 4 zero, Close")
        << QList<QByteArray>{"01\xFF"} << QStringList{"Tray_Status=Close"};
    QTest::newRow("after a frame with 0 and 0 there: Open")
        << QList<QByteArray>{Frame("02", "00"), "01\xFF"} << QStringList{"Tray_Status=Open"};
    QTest::newRow("after a frame with 0 and 1 there: Close")
        << QList<QByteArray>{Frame("05", "01"), "01\xFF"}
        << QStringList{"Power_Status=Power Off", "Tray_Status=Close"};
    QTest::newRow("terminator at position 3 is read as a digit")
        << QList<QByteArray>{Frame("05", "1B"), "04 \xFF"}
        << QStringList{"Power_Status=Power On", "PCB_Status=PCB Off"};
    QTest::newRow("number item from an earlier frame's digits")
        << QList<QByteArray>{Frame("00", "42"), "0B\xFF"} << QStringList{"Seconds_Number=42"};
    QTest::newRow("an overlong frame leaves positions 3 and 4 to the next short frame")
        << QList<QByteArray>{QByteArray("02 ") + "0000000000000000" + '\xFF', "01\xFF"}
        << QStringList{"Tray_Status=Open"};
}

void tst_Decoder::shortFrameReadsEarlierBytes()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, shown);

    FormState state;
    QueueSource source;
    RecordingSink sink;
    for (const QByteArray &frame : frames) {
        source.queue = frame;
        Comm1RxChar(state, source, sink);
    }
    QCOMPARE(sink.texts, shown);
}

QTEST_GUILESS_MAIN(tst_Decoder)
#include "tst_decoder.moc"
