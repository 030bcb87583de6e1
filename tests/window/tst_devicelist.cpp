// The port list `Device`: a pick from the list and a change of its text choose a port; Return or
// Enter in its text changes nothing.
#include "form_child.h"
#include "window_on_pty.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <termios.h>

namespace
{

const QString kMissing = QStringLiteral("/dev/trevalo-no-such-port");

// Marks the open line with a setting the port never touches (the end-of-file character): a close
// puts back the settings found at the open, and a reopen starts from those, so the mark survives
// only while the port stays open.
bool markHeldLine(PtyPair &pty)
{
    termios tio{};
    if (!pty.slaveAttributes(&tio))
        return false;
    tio.c_cc[VEOF] = 0x07;
    return ::tcsetattr(pty.masterFd(), TCSANOW, &tio) == 0;
}

bool heldLineStillMarked(PtyPair &pty)
{
    termios tio{};
    return pty.slaveAttributes(&tio) && tio.c_cc[VEOF] == 0x07;
}

} // namespace

class tst_DeviceList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void returnChangesNothing_data();
    void returnChangesNothing();
    void pickAndTypingStillChoose();
};

void tst_DeviceList::returnChangesNothing_data()
{
    QTest::addColumn<bool>("openPort"); // the text names the open port, else a missing one
    QTest::addColumn<int>("key");

    QTest::newRow("Return on a missing port's name") << false << int(Qt::Key_Return);
    QTest::newRow("Enter on a missing port's name") << false << int(Qt::Key_Enter);
    QTest::newRow("Return on the open port's name") << true << int(Qt::Key_Return);
    QTest::newRow("Enter on the open port's name") << true << int(Qt::Key_Enter);
}

void tst_DeviceList::returnChangesNothing()
{
    QFETCH(bool, openPort);
    QFETCH(int, key);

    WindowOnPty w;
    QVERIFY(w.ready());
    auto *device = child<QComboBox>(*w.form, "Device");
    // QComboBox reports Return as a pick only when the text equals an item.
    const QString name = openPort ? w.pty.slavePath() : kMissing;
    device->addItem(name);
    device->lineEdit()->selectAll();
    device->lineEdit()->insert(name); // pasted: one change
    QCOMPARE(w.form->Comm1().Enabled(), openPort);
    QCOMPARE(w.boxes.takeAll().size(), openPort ? 0 : 1);
    if (openPort)
        QVERIFY(markHeldLine(w.pty));

    QTest::keyClick(device->lineEdit(), Qt::Key(key));
    QTest::qWait(50);

    QVERIFY(w.boxes.boxes.isEmpty()); // no second warning
    QCOMPARE(w.form->Comm1().Enabled(), openPort);
    QCOMPARE(device->currentText(), name);
    if (openPort) {
        // Not closed and opened again: the line is held as it was.
        QVERIFY(heldLineStillMarked(w.pty));
    }
}

void tst_DeviceList::pickAndTypingStillChoose()
{
    WindowOnPty w;
    QVERIFY(w.ready());
    auto *device = child<QComboBox>(*w.form, "Device");
    device->addItem(kMissing);

    // A pick from the list, by the keyboard in the open list.
    device->showPopup();
    QAbstractItemView *view = device->view();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(device->model()->index(device->count() - 1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.boxes.boxes[0].text, QStringLiteral("Not found this device \r") + kMissing);
    QVERIFY(!w.form->Comm1().Enabled());

    // The same item again is a pick again.
    w.boxes.takeAll();
    device->showPopup();
    QTRY_VERIFY(view->isVisible());
    view->setCurrentIndex(device->model()->index(device->count() - 1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(w.boxes.boxes.size(), 1);

    // Typing: one change per keystroke; deleting the last one is a change too.
    w.boxes.takeAll();
    device->lineEdit()->setFocus();
    QTest::keyClicks(device->lineEdit(), QStringLiteral("x"));
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.form->Comm1().DeviceName(), kMissing + QStringLiteral("x"));
    QTest::keyClick(device->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(w.boxes.boxes.size(), 2);
    QCOMPARE(w.form->Comm1().DeviceName(), kMissing);

    // Pasting the pseudo-terminal's name opens it, with no message.
    w.boxes.takeAll();
    device->lineEdit()->selectAll();
    device->lineEdit()->insert(w.pty.slavePath());
    QVERIFY(w.boxes.boxes.isEmpty());
    QVERIFY(w.form->Comm1().Enabled());
}

QTEST_MAIN(tst_DeviceList)
#include "tst_devicelist.moc"
