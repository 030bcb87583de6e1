// The status frames a player sends: their encoding, the status tables they are built from, and
// that every frame built from the tables shows on the console what the tables say.
#include "form_state.h"
#include "frame_text.h"
#include "receiver.h"
#include "status_frame.h"
#include "status_table.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <map>
#include <stdexcept>
#include <string>

using namespace trevalo;

namespace
{

// Records the label each decoding sets, by its name.
class LabelSink : public RxSink
{
public:
    // Lines the decoder reports are dropped unchecked; the tests judge a decoding by its labels
    // alone.
    void InsertLine(const std::uint8_t *, std::size_t) override {}
    // The map is keyed by label, so a second call for the same label overwrites the first. One
    // entry in it therefore proves that one label was touched, not that there was one call.
    void SetStatusText(const StatusItemRow &item, std::string_view text) override
    {
        // The view's characters are copied here, so the recorded text stays valid after the
        // decoder returns.
        labels[QString::fromLatin1(item.label)] = QString::fromStdString(std::string(text));
    }
    std::map<QString, QString> labels;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the rows for the slot of the same name, which then runs once per row.
class tst_StatusFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void encodeStatusFrame_data();
    void encodeStatusFrame();
    void encodeStatusFrameRejects_data();
    void encodeStatusFrameRejects();
    void encodedFramesDecodeOnTheConsole_data();
    void encodedFramesDecodeOnTheConsole();
    void statusItemNames();
    void statusItemTable();
    void everyValueRowShowsItsText();
};

// Expected bytes are written out by hand to pin the two value encodings. Items that show a word
// carry the value as a plain byte, so 0x2C goes out as 2C. Items that show a number carry its two
// decimal digits, one per hex digit, so 59 goes out as 59 and not as 3B.
void tst_StatusFrame::encodeStatusFrame_data()
{
    // QFETCH finds a column by name and type, and each row streams its cells in the order of these
    // calls, so all three places have to change together.
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected");
    namespace i = status_item;
    namespace v = status_value;
    QTest::newRow("tray open") << i::kTray << v::kTrayOpen << frame("01 00");
    QTest::newRow("tray close") << i::kTray << v::kTrayClose << frame("01 01");
    QTest::newRow("play") << i::kPlayMode << v::kPlay << frame("03 09");
    QTest::newRow("root menu, hex value") << i::kPlayMode << v::kRootMenu << frame("03 23");
    QTest::newRow("jpg, upper-case hex") << i::kDiscType << v::kJpg << frame("02 2C");
    QTest::newRow("power on") << i::kPower << v::kPowerOn << frame("05 1B");
    QTest::newRow("value ff") << i::kPcb << 0xFF << frame("04 FF");
    // A 7 gives 07 under both encodings; the rows with 10, 59 and 99 are the ones that tell
    // decimal from hex.
    QTest::newRow("title 7, decimal") << i::kTitle << 7 << frame("07 07");
    // The same number, 10, appears both ways in one frame: as the item code it becomes 0A, as the
    // value it becomes 10.
    QTest::newRow("minutes 10, item in hex, value decimal") << i::kMinutes << 10 << frame("0A 10");
    QTest::newRow("seconds 59") << i::kSeconds << 59 << frame("0B 59");
    QTest::newRow("hours 0") << i::kHours << 0 << frame("09 00");
    QTest::newRow("chapter 99") << i::kChapter << 99 << frame("08 99");
    // Code 12 is one past the last item in the table. The encoder still accepts it and writes the
    // value as a plain byte, as it does for word items.
    QTest::newRow("unknown item 12, hex value") << 12 << 0x2C << frame("0C 2C");
    QTest::newRow("item 0") << 0 << 0 << frame("00 00");
    QTest::newRow("item 255") << 255 << 0xAB << frame("FF AB");
}

void tst_StatusFrame::encodeStatusFrame()
{
    QFETCH(int, item);
    QFETCH(int, value);
    QFETCH(QByteArray, expected);
    const std::string bytes = EncodeStatusFrame(item, value);
    QCOMPARE(readable(QByteArray::fromStdString(bytes)), readable(expected));
    QCOMPARE(int(bytes.size()), kStatusFrameSize);
    // A failed QCOMPARE leaves the function, so this byte is read only once the size has matched.
    QCOMPARE(bytes[2], kStatusFiller);
}

// Rows just outside the accepted ranges: an item code and a word value must each fit a byte, 0 to
// 255, while a number must fit two decimal digits, 0 to 99.
void tst_StatusFrame::encodeStatusFrameRejects_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    QTest::newRow("negative item") << -1 << 0;
    QTest::newRow("item 256") << 256 << 0;
    QTest::newRow("word value 256") << int(status_item::kPlayMode) << 256;
    QTest::newRow("negative word value") << int(status_item::kTray) << -1;
    QTest::newRow("seconds 100") << int(status_item::kSeconds) << 100;
    QTest::newRow("title -1") << int(status_item::kTitle) << -1;
    // 255 would pass as a word value, but it has three decimal digits, so a number item has to
    // refuse it.
    QTest::newRow("hex-sized number 0xFF") << int(status_item::kMinutes) << 0xFF;
}

void tst_StatusFrame::encodeStatusFrameRejects()
{
    QFETCH(int, item);
    QFETCH(int, value);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, EncodeStatusFrame(item, value));
}

// Labels and texts are spelled out here instead of being read from the table, so a wrong word in
// the table fails a row. everyValueRowShowsItsText cannot notice that, because it compares the
// table with itself.
void tst_StatusFrame::encodedFramesDecodeOnTheConsole_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    namespace i = status_item;
    namespace v = status_value;
    // The conversions match those in LabelSink, Latin-1 for labels and UTF-8 for texts, so both
    // sides of the comparison are built alike.
    const auto row = [](const char *name, int item, int value, const char *label,
                        const char *text) {
        QTest::newRow(name) << item << value << QString::fromLatin1(label)
                            << QString::fromUtf8(text);
    };
    row("tray open", i::kTray, v::kTrayOpen, "Tray_Status", "Open");
    row("tray close", i::kTray, v::kTrayClose, "Tray_Status", "Close");
    row("no disc", i::kDiscType, v::kNoDisc, "Disc_Type", "No Disc");
    row("disc read", i::kDiscType, v::kDiscRead, "Disc_Type", "Read");
    row("dvd", i::kDiscType, v::kDvd, "Disc_Type", "DVD");
    row("vcd", i::kDiscType, v::kVcd, "Disc_Type", "VCD");
    row("mp3", i::kDiscType, v::kMp3, "Disc_Type", "MP3");
    row("cdda", i::kDiscType, v::kCdda, "Disc_Type", "CDDA");
    row("jpg", i::kDiscType, v::kJpg, "Disc_Type", "JPG");
    row("not available", i::kPlayMode, v::kNotAvailable, "Play_Mode", "Function Not available");
    row("play", i::kPlayMode, v::kPlay, "Play_Mode", "Play");
    row("stop", i::kPlayMode, v::kStop, "Play_Mode", "Stop");
    row("pause", i::kPlayMode, v::kPause, "Play_Mode", "Pause");
    row("step", i::kPlayMode, v::kStep, "Play_Mode", "Step");
    row("forward 2", i::kPlayMode, v::kForward2, "Play_Mode", "Fast Forward *2");
    row("forward 4", i::kPlayMode, v::kForward4, "Play_Mode", "Fast Forward *4");
    row("forward 8", i::kPlayMode, v::kForward8, "Play_Mode", "Fast Forward *8");
    row("rewind 2", i::kPlayMode, v::kRewind2, "Play_Mode", "Rewind *2");
    row("rewind 4", i::kPlayMode, v::kRewind4, "Play_Mode", "Rewind *4");
    row("rewind 8", i::kPlayMode, v::kRewind8, "Play_Mode", "Rewind *8");
    row("slow forward", i::kPlayMode, v::kSlowForward, "Play_Mode", "Slow Forward");
    row("slow backward", i::kPlayMode, v::kSlowBackward, "Play_Mode", "Slow Backward");
    row("mute", i::kPlayMode, v::kMute, "Play_Mode", "Mute");
    row("unmute", i::kPlayMode, v::kUnMute, "Play_Mode", "UnMute");
    row("zoom on", i::kPlayMode, v::kZoomOn, "Play_Mode", "Zoom On");
    row("zoom off", i::kPlayMode, v::kZoomOff, "Play_Mode", "Zoom Off");
    row("root menu", i::kPlayMode, v::kRootMenu, "Play_Mode", "Root Menu");
    row("pcb on", i::kPcb, v::kPcbOn, "PCB_Status", "PCB On");
    row("pcb off", i::kPcb, v::kPcbOff, "PCB_Status", "PCB Off");
    row("power on", i::kPower, v::kPowerOn, "Power_Status", "Power On");
    row("power off", i::kPower, v::kPowerOff, "Power_Status", "Power Off");
    row("repeat off", i::kRepeat, v::kRepeatOff, "Repeat_Status", "Off");
    row("repeat chapter", i::kRepeat, v::kRepeatChapter, "Repeat_Status", "Chapter");
    row("repeat title", i::kRepeat, v::kRepeatTitle, "Repeat_Status", "Title");
    row("repeat disc", i::kRepeat, v::kRepeatDisc, "Repeat_Status", "Disc");
    row("a-b on", i::kRepeat, v::kAbOn, "Repeat_Status", "A-B On");
    row("a-b off", i::kRepeat, v::kAbOff, "Repeat_Status", "A-B Off");
    // Numbers are shown without padding: 7 travels as the byte 07 and comes back as "7".
    row("title 7", i::kTitle, 7, "Title_Number", "7");
    row("chapter 12", i::kChapter, 12, "Chapter_Number", "12");
    row("hours 1", i::kHours, 1, "Hours_Number", "1");
    row("minutes 10", i::kMinutes, 10, "Minutes_Number", "10");
    row("seconds 59", i::kSeconds, 59, "Seconds_Number", "59");
    // Zero is a value to show, so the label reads "0" and is not left empty.
    row("seconds 0", i::kSeconds, 0, "Seconds_Number", "0");
}

// The named values must be the codes the console's decoder knows, or the simulator would report
// states the console shows differently.
void tst_StatusFrame::encodedFramesDecodeOnTheConsole()
{
    QFETCH(int, item);
    QFETCH(int, value);
    QFETCH(QString, label);
    QFETCH(QString, text);
    const std::string bytes = EncodeStatusFrame(item, value);
    // The frame is put straight into a fresh state, so the decoder sees nothing left over from an
    // earlier row.
    FormState state;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        state.RxFrame[k] = static_cast<unsigned char>(bytes[k]);
    LabelSink sink;
    DecodeStatusFrame(state, sink);
    QCOMPARE(state.StatusItem, item);
    // This has to come before the two lines below: on an empty map begin() must not be
    // dereferenced.
    QCOMPARE(int(sink.labels.size()), 1);
    QCOMPARE(sink.labels.begin()->first, label);
    QCOMPARE(sink.labels.begin()->second, text);
}

void tst_StatusFrame::statusItemNames()
{
    QCOMPARE(QString(FindStatusItem(status_item::kTray)->name), QStringLiteral("Tray"));
    QCOMPARE(QString(FindStatusItem(status_item::kPlayMode)->name), QStringLiteral("Play Mode"));
    QCOMPARE(QString(FindStatusItem(status_item::kSeconds)->name), QStringLiteral("Seconds"));
    // Codes start at 1, so 0 and 12 are the nearest misses on either side of the table.
    QVERIFY(FindStatusItem(0) == nullptr);
    QVERIFY(FindStatusItem(12) == nullptr);
    QVERIFY(FindStatusItem(-1) == nullptr);
}

// The item table in code order, labels named as the window's controls; the window looks its labels
// up by these names.
void tst_StatusFrame::statusItemTable()
{
    const char *const labels[] = {"Tray_Status",    "Disc_Type",      "Play_Mode",
                                  "PCB_Status",     "Power_Status",   "Repeat_Status",
                                  "Title_Number",   "Chapter_Number", "Hours_Number",
                                  "Minutes_Number", "Seconds_Number"};
    // Checked before the loop because labels holds 11 entries; a longer table fails here instead
    // of reading past the array.
    QCOMPARE(kStatusItemCount, 11);
    for (int code = 1; code <= kStatusItemCount; ++code) {
        const StatusItemRow *item = FindStatusItem(code);
        QVERIFY(item != nullptr);
        QCOMPARE(item->code, code);
        // Codes count from 1 and indexes from 0: code 7 has index 6, which is "Title_Number" in
        // the list above.
        QCOMPARE(StatusIndex(*item), std::size_t(code - 1));
        QCOMPARE(QString(item->label), QString(labels[code - 1]));
        // Codes 1 to 6 show words and 7 to 11 show numbers.
        QCOMPARE(item->isNumber, code >= 7);
    }
}

// Every row of the value table, encoded as the player sends it, shows its text in its item's
// label: the encoder, the decoder and the table agree.
void tst_StatusFrame::everyValueRowShowsItsText()
{
    // Walking the table itself means a new row is covered without a change here.
    for (const StatusValueRow &row : kStatusValues) {
        const StatusItemRow *item = FindStatusItem(row.item);
        // A row must belong to a known item that shows words; number items take their text from
        // the value's digits and have no rows.
        QVERIFY(item != nullptr && !item->isNumber);
        const std::string bytes = EncodeStatusFrame(row.item, row.code);
        FormState state;
        for (std::size_t k = 0; k < bytes.size(); ++k)
            state.RxFrame[k] = static_cast<unsigned char>(bytes[k]);
        LabelSink sink;
        DecodeStatusFrame(state, sink);
        // Word values travel as plain bytes, so the decoder must hand back exactly the row's code.
        QCOMPARE(state.StatusValue, row.code);
        QCOMPARE(int(sink.labels.size()), 1);
        QCOMPARE(sink.labels.begin()->first, QString(item->label));
        QCOMPARE(sink.labels.begin()->second, QString(row.text));
    }
}

// The generated main creates a QCoreApplication, so no display is needed. The .moc include below
// belongs here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_StatusFrame)
#include "tst_status_frame.moc"
