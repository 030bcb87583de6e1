// The window against a pseudo-terminal that plays the player: start-up, port choice, key presses,
// the mode switch, errors and shutdown.
#include "form_child.h"
#include "keys.h"
#include "mainwindow.h"
#include "pty_pair.h"
#include "recording_boxes.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QTest>
#include <QToolButton>

#include <termios.h>

using namespace std::chrono_literals;

namespace
{

// A name that no system has as a serial device.
const QString kMissingPort = QStringLiteral("Com9999");

// Probes the path with a port object of its own. While a form holds the line this second open is
// refused, as closingTheWindowReleasesThePort checks, so true means that nobody holds it. The
// probe closes again at once, so it never stands in the way of a later open.
bool canOpen(const QString &path)
{
    QSerialPort other;
    other.setPortName(path);
    const bool ok = other.open(QIODevice::ReadWrite);
    other.close();
    return ok;
}

} // namespace

// Nothing is shared between the tests: each one that needs a window builds its own. The order of
// the locals matters: the pseudo-terminal first, then the recorder of the boxes, then the form.
// The recorder is thus in place for a box shown from the form's constructor, and on the way out
// the form goes first, while the line it holds still exists.
class tst_Form : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startWithDeviceOpensQuietly();
    void lineSettingsReachTheDevice();
    // Qt Test runs a slot ending in _data before the slot of the same name, and then runs that
    // slot once for every row.
    void hiddenListsSelectTheItemOfTheirText_data();
    void hiddenListsSelectTheItemOfTheirText();
    void hiddenListItemSetsItsSetting_data();
    void hiddenListItemSetsItsSetting();
    void keyWritesItsByte_data();
    void keyWritesItsByte();
    void singleClickOnNameSendsNothing();
    void codeTextErrors_data();
    void codeTextErrors();
    void modeSwitchEnablesCombinationGroup();
    void deviceChangeOnTyping();
    void deviceChangeOnPick();
    void deviceChangeFailureLeavesNoPortOpen();
    void closingTheWindowReleasesThePort();
};

void tst_Form::startWithDeviceOpensQuietly()
{
    PtyPair pty;
    QVERIFY(pty.isOpen());
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(form.Comm1().Enabled());
    QVERIFY(!child<QGroupBox>(form, "GroupBox1")->isEnabled());
    QVERIFY(pty.read(200ms).isEmpty()); // opening sends nothing
}

// Reads the settings back from the terminal itself, then from the port object, so a setting that
// is stored but not applied is caught.
void tst_Form::lineSettingsReachTheDevice()
{
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    QVERIFY(form.Comm1().Enabled());
    termios tio{};
    QVERIFY(pty.slaveAttributes(&tio));
    QCOMPARE(cfgetospeed(&tio), speed_t(B4800));
    QCOMPARE(cfgetispeed(&tio), speed_t(B4800));
    // The whole size field is compared, since CS8 shares bits with the smaller sizes: a plain test
    // for a set bit would also pass for 7 data bits.
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(tio.c_cflag & CMSPAR);    // space parity; the pty driver itself drops PARENB
    QVERIFY(!(tio.c_cflag & CSTOPB)); // one stop bit
    // No parity test (IGNPAR means nothing without INPCK), no marking, no stripping.
    QVERIFY(!(tio.c_iflag & (INPCK | PARMRK | ISTRIP | IGNBRK | INLCR | IGNCR | ICRNL)));
    QCOMPARE(form.Comm1().Parity(), paSpace);
    QCOMPARE(form.Comm1().BaudRate(), br4800);
    QCOMPARE(form.Comm1().Databits(), da8);
    QCOMPARE(form.Comm1().Stopbits(), sb10);
}

void tst_Form::hiddenListsSelectTheItemOfTheirText_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    QTest::newRow("Baud_rate") << "Baud_rate"
                               << "4800";
    QTest::newRow("Parity") << "Parity"
                            << "Space";
    QTest::newRow("DataBits") << "DataBits"
                              << "8";
    QTest::newRow("StopBits") << "StopBits"
                              << "1";
}

void tst_Form::hiddenListsSelectTheItemOfTheirText()
{
    QFETCH(QString, list);
    QFETCH(QString, text);
    RecordingBoxes boxes;
    // No device is needed here. The failed open puts its warning into the recorder, and this test
    // does not look at it.
    TForm1 form(kMissingPort);
    auto *combo = child<QComboBox>(form, list);
    QCOMPARE(combo->currentText(), text);
    // An editable combo box can show a text that belongs to no item; its index is then -1.
    QVERIFY(combo->currentIndex() >= 0);
    QCOMPARE(combo->itemText(combo->currentIndex()), text); // not item 0 under another text
    // Putting the form in place changed no setting of the port.
    QCOMPARE(form.Comm1().BaudRate(), br4800);
    QCOMPARE(form.Comm1().Parity(), paSpace);
    QCOMPARE(form.Comm1().Databits(), da8);
    QCOMPARE(form.Comm1().Stopbits(), sb10);
}

// The form starts at 4800, Space, 8 and 1. Choosing the item that is already current signals no
// change in a combo box, so the rows for these four first pick another item and then come back.
void tst_Form::hiddenListItemSetsItsSetting_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("before"); // an item picked first, or empty
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("setting"); // the port's property afterwards

    // The row's name is put together from its values: "Parity", "Odd", "Space" gives "Parity Odd
    // then Space", and with nothing picked first "Parity Even".
    const auto add = [](const char *list, const char *before, const char *item, int setting) {
        QTest::addRow("%s %s%s%s", list, before, *before ? " then " : "", item)
            << QString::fromLatin1(list) << QString::fromLatin1(before) << QString::fromLatin1(item)
            << setting;
    };
    add("Baud_rate", "", "1200", br1200);
    add("Baud_rate", "", "2400", br2400);
    add("Baud_rate", "1200", "4800", br4800);
    add("Baud_rate", "", "9600", br9600);
    add("Baud_rate", "", "14400", br14400);
    add("Baud_rate", "", "19200", br19200);
    add("Baud_rate", "", "38400", br38400);
    add("Baud_rate", "", "57600", br56000);
    add("Baud_rate", "", "115200", br115200);
    add("Parity", "", "Even", paEven);
    add("Parity", "", "Mark", paMark);
    add("Parity", "", "None", paNone);
    add("Parity", "", "Odd", paOdd);
    add("Parity", "Odd", "Space", paSpace);
    add("DataBits", "", "5", da5);
    add("DataBits", "", "6", da6);
    add("DataBits", "", "7", da7);
    add("DataBits", "5", "8", da8);
    add("StopBits", "1.5", "1", sb10);
    add("StopBits", "", "1.5", sb20);
    // This row and the next belong together: the same pick leaves sb20 after "1.5" and sb10 after
    // the start, so the outcome depends only on what was set before.
    add("StopBits", "1.5", "2", sb20); // "2" changes nothing
    add("StopBits", "", "2", sb10);
}

void tst_Form::hiddenListItemSetsItsSetting()
{
    QFETCH(QString, list);
    QFETCH(QString, before);
    QFETCH(QString, item);
    QFETCH(int, setting);
    // A closed port keeps every setting for its next open, refused ones included.
    RecordingBoxes boxes;
    TForm1 form(kMissingPort);
    // Drops the start-up warning, so that the check at the end counts only boxes raised by the
    // picks.
    boxes.takeAll();
    auto *combo = child<QComboBox>(form, list);
    for (const QString &pick : {before, item}) {
        if (pick.isEmpty())
            continue;
        // findText gives -1 for a text not in the list, and setting that index would merely clear
        // the choice. The check stops the row there and names the text.
        const int index = combo->findText(pick);
        QVERIFY2(index >= 0, qPrintable(pick));
        combo->setCurrentIndex(index); // as a pick from the list would
    }
    // The last branch takes every name not tested above it, so a row for another list needs a
    // branch of its own.
    int actual = -1;
    if (list == QLatin1String("Baud_rate"))
        actual = form.Comm1().BaudRate();
    else if (list == QLatin1String("Parity"))
        actual = form.Comm1().Parity();
    else if (list == QLatin1String("DataBits"))
        actual = form.Comm1().Databits();
    else
        actual = form.Comm1().Stopbits();
    QCOMPARE(actual, setting);
    QVERIFY(boxes.boxes.isEmpty());
}

// In these rows the byte is 0xC8 plus the key's number: key 27 is 0x1B, and 0xC8 + 0x1B = 0xE3.
void tst_Form::keyWritesItsByte_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("byNameLabel");
    QTest::addColumn<int>("byte");
    QTest::newRow("Standby by button") << 1 << false << 0xC9;
    QTest::newRow("Standby by name") << 1 << true << 0xC9;
    QTest::newRow("Open/Close by button") << 4 << false << 0xCC;
    QTest::newRow("Audio by name (last label below 6)") << 5 << true << 0xCD;
    // From this key on, the label's number in these rows is the key's number plus 3: 6 gives
    // Label9, 37 gives Label40, 51 gives Label54. Keys 5 and 6 stand on either side of the jump.
    QTest::newRow("key 1 '1' by name (Label9)") << 6 << true << 0xCE;
    QTest::newRow("NC key 27 by button") << 27 << false << 0xE3;
    QTest::newRow("Volumn - by button") << 37 << false << 0xED;
    QTest::newRow("Volumn - by name (Label40)") << 37 << true << 0xED;
    QTest::newRow("Play by button") << 47 << false << 0xF7;
    QTest::newRow("last nc by button") << 51 << false << 0xFB;
    QTest::newRow("last nc by name (Label54)") << 51 << true << 0xFB;
}

void tst_Form::keyWritesItsByte()
{
    QFETCH(int, key);
    QFETCH(bool, byNameLabel);
    QFETCH(int, byte);
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (byNameLabel) {
        auto *label =
            child<QLabel>(form, QStringLiteral("Label%1").arg(trevalo::NameLabelNumber(key)));
        child<QTabWidget>(form, "PageControl1")->setCurrentIndex(1);
        QTest::mouseDClick(label, Qt::LeftButton);
    } else {
        QTest::mouseClick(child<QToolButton>(form, QStringLiteral("SpeedButton%1").arg(key)),
                          Qt::LeftButton);
    }
    // The comparison is with exactly one byte, so a press that writes nothing fails, and so does
    // one whose byte is read twice.
    QCOMPARE(pty.read(300ms), QByteArray(1, char(byte)));
    QVERIFY(boxes.boxes.isEmpty());
    // Every press reads its code again and writes again.
    QTest::mouseClick(child<QToolButton>(form, QStringLiteral("SpeedButton%1").arg(key)),
                      Qt::LeftButton);
    QCOMPARE(pty.read(300ms), QByteArray(1, char(byte)));
}

// Counterpart of the by-name rows of keyWritesItsByte: there a double click on this same label
// writes 0xED.
void tst_Form::singleClickOnNameSendsNothing()
{
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    form.show();
    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(1);
    QTest::mouseClick(child<QLabel>(form, "Label40"), Qt::LeftButton);
    QVERIFY(pty.read(200ms).isEmpty());
}

// A boxKind of -1 stands for no box at all, and an empty `written` for nothing sent. The rows show
// two stages: a text of odd length is turned down as "char error" before it is converted, while
// "zz" and the empty text have an even length and fail only in the conversion.
void tst_Form::codeTextErrors_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("boxKind");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("odd length") << "1" << int(RecordingBoxes::PlainBox) << "char error"
                                << QByteArray();
    QTest::newRow("three digits") << "001" << int(RecordingBoxes::PlainBox) << "char error"
                                  << QByteArray();
    QTest::newRow("not an integer, upper-cased in the message")
        << "zz" << int(RecordingBoxes::ErrorBox) << "'ZZ' is not a valid integer value."
        << QByteArray();
    QTest::newRow("empty") << "" << int(RecordingBoxes::ErrorBox)
                           << "'' is not a valid integer value." << QByteArray();
    // 0xC8 is 200, and 200 + 56 = 256, whose low 8 bits are 0. One zero byte is expected, which is
    // not the same as an empty array.
    QTest::newRow("low 8 bits, no range check") << "56" << -1 << "" << QByteArray(1, '\0');
    QTest::newRow("hexadecimal code") << "$1" << -1 << "" << QByteArray(1, char(0xC9));
    // 200 - 1 = 199, which is 0xC7.
    QTest::newRow("negative code") << "-1" << -1 << "" << QByteArray(1, char(0xC7));
}

void tst_Form::codeTextErrors()
{
    QFETCH(QString, code);
    QFETCH(int, boxKind);
    QFETCH(QString, boxText);
    QFETCH(QByteArray, written);
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    form.show();
    // Key 2's edit: Edit7, key 1's, would cut the text to 2 characters.
    child<QLineEdit>(form, "Edit8")->setText(code);
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton2"), Qt::LeftButton);
    QCOMPARE(pty.read(300ms), written);
    if (boxKind < 0) {
        QVERIFY(boxes.boxes.isEmpty());
    } else {
        // The count comes first: a failed comparison leaves the test, so the lines below never
        // index an empty list.
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(int(boxes.boxes[0].kind), boxKind);
        QCOMPARE(boxes.boxes[0].text, boxText);
    }
    // Outside combination mode a press leaves the combination empty, whether its code was sent or
    // refused.
    QCOMPARE(form.FormState().ComboCount, 0);
}

void tst_Form::modeSwitchEnablesCombinationGroup()
{
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    form.show();
    auto *group = child<QGroupBox>(form, "GroupBox1");
    QTest::mouseClick(child<QRadioButton>(form, "RadioButton2"), Qt::LeftButton);
    QVERIFY(group->isEnabled());
    QVERIFY(child<QPushButton>(form, "Button6")->isEnabled());
    // In combination mode a press composes instead of writing.
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton4"), Qt::LeftButton);
    QVERIFY(pty.read(200ms).isEmpty());
    // A composed key is added as a blank and its code, hence the blank in front of the first one.
    QCOMPARE(child<QLineEdit>(form, "Edit6")->text(), QStringLiteral(" 04"));
    QTest::mouseClick(child<QRadioButton>(form, "RadioButton1"), Qt::LeftButton);
    QVERIFY(!group->isEnabled());
    QCOMPARE(form.FormState().ComboCount, 1); // switching keeps the buffer
    // Back in single mode the same key is written at once, and only its own byte goes out (0xC8 +
    // 4), although the combination still holds a key.
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton4"), Qt::LeftButton);
    QCOMPARE(pty.read(300ms), QByteArray(1, char(0xCC)));
}

// Two pseudo-terminals are used so that the last key press shows which line the form really writes
// to. The steps build on each other: each leaves the text that the next one starts from.
void tst_Form::deviceChangeOnTyping()
{
    PtyPair first;
    PtyPair second;
    RecordingBoxes boxes;
    TForm1 form(first.slavePath());
    form.show();
    // A widget on a hidden page cannot take the focus, so the page is brought up before the text
    // gets it.
    child<QTabWidget>(form, "PageControl1")->setCurrentIndex(2);
    auto *device = child<QComboBox>(form, "Device");
    device->lineEdit()->setFocus();
    // Deleting the selected text is one change: the name is empty, the open fails, and the
    // warning shows an empty second line.
    device->lineEdit()->selectAll();
    QTest::keyClick(device->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Not found this device \r"));
    QVERIFY(!form.Comm1().Enabled());
    QVERIFY(canOpen(first.slavePath())); // the old port was released
    boxes.takeAll();

    // Each keystroke is one change, each partial name fails with the warning.
    QTest::keyClicks(device->lineEdit(), QStringLiteral("zq"));
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Not found this device \rz"));
    QCOMPARE(boxes.boxes[1].text, QStringLiteral("Not found this device \rzq"));
    QVERIFY(!form.Comm1().Enabled());
    QTest::keyClick(device->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(device->lineEdit(), Qt::Key_Backspace);
    // Two more changes, "zq" to "z" and "z" to nothing, on top of the two above. They also leave
    // the text empty, so the path inserted next stands alone.
    QCOMPARE(boxes.boxes.size(), 4);

    // Pasting the second pty's path is one change, and it opens. (Typing it key by key would try
    // every partial name, and "/dev/pts/1" of "/dev/pts/12" may be somebody's terminal.)
    boxes.takeAll();
    const QString path = second.slavePath();
    device->lineEdit()->insert(path);
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(form.Comm1().Enabled());
    QCOMPARE(form.Comm1().DeviceName(), path);
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton1"), Qt::LeftButton);
    QCOMPARE(second.read(300ms), QByteArray(1, char(0xC9)));
    // The old line must stay silent: the key went to the new port only.
    QVERIFY(first.read(100ms).isEmpty());
}

void tst_Form::deviceChangeOnPick()
{
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    form.show();
    auto *device = child<QComboBox>(form, "Device");
    // Put the pty in the list the way an operator's pick would find it, then pick it twice: the
    // same item again is a change too, and each pick closes and reopens the port.
    device->addItem(pty.slavePath());
    const int row = device->count() - 1;
    // The second round picks the item that is already current. A combo box reports that as an
    // activation but not as a change of index, so a handler tied to the index alone would miss it.
    for (int pick = 0; pick < 2; ++pick) {
        device->showPopup();
        QAbstractItemView *list = device->view();
        // The key is meant for the open list, so the test waits until the list is up, and below
        // until it is gone, before the next round opens it again.
        QTRY_VERIFY(list->isVisible());
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(device->currentText(), pty.slavePath());
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(form.Comm1().Enabled());
        QCOMPARE(form.Comm1().DeviceName(), pty.slavePath());
    }
    QTest::mouseClick(child<QToolButton>(form, "SpeedButton2"), Qt::LeftButton);
    QCOMPARE(pty.read(300ms), QByteArray(1, char(0xCA)));
}

void tst_Form::deviceChangeFailureLeavesNoPortOpen()
{
    PtyPair pty;
    RecordingBoxes boxes;
    TForm1 form(pty.slavePath());
    auto *device = child<QComboBox>(form, "Device");
    // Setting the text from the program does not count as the operator's change, so DeviceChange
    // is called by hand. The single box expected below covers both: none from this line, one from
    // the call.
    device->setEditText(kMissingPort);
    form.DeviceChange();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].kind, RecordingBoxes::WarningBox);
    // The capital N tells this warning from the one at start-up, which begins with a small one.
    QCOMPARE(boxes.boxes[0].text, QStringLiteral("Not found this device \r") + kMissingPort);
    QVERIFY(!form.Comm1().Enabled());
    // The old port is given up even though the new one could not be opened; the form does not go
    // back to it.
    QVERIFY(canOpen(pty.slavePath()));
}

void tst_Form::closingTheWindowReleasesThePort()
{
    PtyPair pty;
    RecordingBoxes boxes;
    {
        TForm1 form(pty.slavePath());
        form.show();
        QVERIFY(form.Comm1().Enabled());
        // Without this check the last one would prove nothing, as a path that can be opened at any
        // time would pass it too.
        QVERIFY(!canOpen(pty.slavePath())); // held while the window lives
        // The form lives on the stack, so closing only hides it and the end of the block destroys
        // it. The port is looked at after both, so the test does not say which of the two releases
        // it.
        form.close();
    }
    QVERIFY(canOpen(pty.slavePath()));
}

QTEST_MAIN(tst_Form)
#include "tst_form.moc"
