// The operator's way through the combination group and the keypad field, on the real window with
// a pseudo-terminal playing the player: each row is a script of clicks and typing, and what the
// player received, what the window shows and which boxes came up are compared at the end.
#include "form_child.h"
#include "window_on_pty.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

using namespace std::chrono_literals;

namespace
{

// Compared whole with each box's text in script(), so a reworded message fails every row that
// brings one up.
const QString kFullWarning = QString::fromUtf8("輸入的組合鍵已超過10個");

// Takes int values so that bytes above 0x7F, such as 0xCC, can stand in a row without a cast each;
// the cast to char keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// One step of a script:
//   "combo", "immediate"   the mode switch
//   "key N"                a click on key N's button
//   "clear", "copy K", "command K"
//   "50mSec", "0mSec"      the pause choice
//   "keypad TEXT"          types TEXT over the keypad field, then clicks "Send KeyPad"
//   "type TEXT"            types TEXT over the keypad field only
//   "up", "down"           the Up or Down key in the keypad field
//   "send"                 clicks "Send KeyPad" as the field stands
void runStep(TForm1 &form, const QString &step)
{
    // The verb ends at the first space and the rest is the argument: "copy 2" gives "copy" and
    // "2". "keypad " gives an empty argument, which is how a row leaves the field empty.
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    const QString arg = step.section(QLatin1Char(' '), 1);
    // Copy K is found at index K - 1, so "copy 2" clicks Button8. The Command buttons need no
    // table: "command 2" is Button2.
    static const QStringList copyButtons = {"Button7", "Button8", "Button9", "Button10",
                                            "Button11"};
    // Stays null for a verb no branch knows, which the check before the click turns into a fatal
    // error. Steps that end without a click return early.
    QAbstractButton *button = nullptr;
    if (verb == QLatin1String("combo"))
        button = child<QRadioButton>(form, "RadioButton2");
    else if (verb == QLatin1String("immediate"))
        button = child<QRadioButton>(form, "RadioButton1");
    else if (verb == QLatin1String("50mSec"))
        button = child<QRadioButton>(form, "RadioButton3");
    else if (verb == QLatin1String("0mSec"))
        button = child<QRadioButton>(form, "RadioButton4");
    else if (verb == QLatin1String("key"))
        button = keyButton(form, arg.toInt());
    else if (verb == QLatin1String("clear"))
        button = child<QAbstractButton>(form, "Button6");
    else if (verb == QLatin1String("copy"))
        button = child<QAbstractButton>(form, copyButtons.at(arg.toInt() - 1));
    else if (verb == QLatin1String("command"))
        button = child<QAbstractButton>(form, QStringLiteral("Button") + arg);
    else if (verb == QLatin1String("send"))
        button = child<QAbstractButton>(form, "Button12");
    else if (verb == QLatin1String("keypad") || verb == QLatin1String("type")) {
        // The old text is selected and deleted before typing, because an empty argument types
        // nothing and would otherwise leave the old number in place. The focus set here is what a
        // following "up" or "down" relies on.
        auto *spin = child<QSpinBox>(form, "CSpinEdit1");
        spin->setFocus();
        spin->findChild<QLineEdit *>()->selectAll();
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, arg);
        if (verb == QLatin1String("type"))
            return;
        button = child<QAbstractButton>(form, "Button12");
    } else if (verb == QLatin1String("up") || verb == QLatin1String("down")) {
        auto *spin = child<QSpinBox>(form, "CSpinEdit1");
        // The arrow keys are meant for the field as "type" left it, so a script that puts them
        // anywhere else stops here instead of testing another situation.
        if (!spin->hasFocus())
            qFatal("step %s: the keypad field has no focus", qPrintable(step));
        QTest::keyClick(spin, verb == QLatin1String("up") ? Qt::Key_Up : Qt::Key_Down);
        return;
    }
    if (!button)
        qFatal("unknown step %s", qPrintable(step));
    // A disabled button ignores clicks, so without this stop the script would run on and fail
    // later in a comparison that doesn't name the step.
    if (!button->isEnabled())
        qFatal("step %s: the control is disabled", qPrintable(step));
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Qt Test calls script_data() for the table and then script() once per row. Nothing is kept in the
// class, so rows don't depend on one another.
class tst_Combinations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void script_data();
    void script();
};

// A key's byte is 200 plus its number: key 4 is 204 (0xCC) and key 47 is 247 (0xF7). The keypad
// sends its number as it stands, so 128 is 0x80. Code texts give each key as a space and two
// digits.
void tst_Combinations::script_data()
{
    // Each row must supply its values in this order and with these exact types; script() fetches
    // them by name.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("written");    // everything the player received, in order
    QTest::addColumn<QString>("newCode");       // Edit6 at the end
    QTest::addColumn<QStringList>("slotTexts"); // Edit1 to Edit5 at the end
    QTest::addColumn<int>("warnings");          // full-buffer warnings; no other box may come
    QTest::addColumn<QString>("keypadText");    // the keypad field at the end

    const QStringList noSlots = {"", "", "", "", ""};
    QTest::newRow("composing sends nothing") << QStringList{"combo", "key 4", "key 47"}
                                             << QByteArray() << " 04 47" << noSlots << 0 << "1";
    QTest::newRow("copy into slot 2, Command 2 replays it")
        << QStringList{"combo", "key 4", "key 47", "copy 2", "command 2"} << bytes({0xCC, 0xF7})
        << " 04 47" << QStringList{"", " 04 47", "", "", ""} << 0 << "1";
    // Ten keys fill the buffer, ending with key 10 as 0xD2. Key 11 brings the one warning and
    // leaves no trace: 0xD3 is neither shown, copied nor sent.
    QTest::newRow("the eleventh key is refused with the warning")
        << QStringList{"combo", "key 1", "key 2", "key 3",  "key 4",  "key 5",  "key 6",
                       "key 7", "key 8", "key 9", "key 10", "key 11", "copy 1", "command 1"}
        << bytes({0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2})
        << " 01 02 03 04 05 06 07 08 09 10"
        << QStringList{" 01 02 03 04 05 06 07 08 09 10", "", "", "", ""} << 1 << "1";
    // Both slots first hold 04 47. Command 1 still sends 0xCC 0xF7 after slot 2 was overwritten,
    // and Command 2 sends 0xF5 alone.
    QTest::newRow("a later copy replaces a slot whole and leaves the others")
        << QStringList{"combo", "key 4",  "key 47", "copy 1",    "copy 2",
                       "clear", "key 45", "copy 2", "command 1", "command 2"}
        << bytes({0xCC, 0xF7, 0xF5}) << " 45" << QStringList{" 04 47", " 45", "", "", ""} << 0
        << "1";
    QTest::newRow("Clear then Copy empties a slot")
        << QStringList{"combo", "key 4", "copy 3", "clear", "copy 3", "command 3"} << QByteArray()
        << "" << noSlots << 0 << "1";
    QTest::newRow("slots before any copy write nothing")
        << QStringList{"combo", "command 1", "command 2", "command 3", "command 4", "command 5"}
        << QByteArray() << "" << noSlots << 0 << "1";
    // Key 47 is clicked in immediate mode, so its 0xF7 goes out at once, ahead of the replayed
    // 0xCC, and it never joins the buffer. Key 45 is then added after the kept 04.
    QTest::newRow("switching modes keeps the buffer and the slots")
        << QStringList{"combo",  "key 4", "copy 1",    "immediate",
                       "key 47", "combo", "command 1", "key 45"}
        << bytes({0xF7, 0xCC}) << " 04 45" << QStringList{" 04", "", "", "", ""} << 0 << "1";
    // Only content and order are checked; the pause itself isn't measured.
    QTest::newRow("with 50mSec every byte still arrives, in order")
        << QStringList{"combo", "key 4", "key 47", "key 45", "copy 5", "50mSec", "command 5"}
        << bytes({0xCC, 0xF7, 0xF5}) << " 04 47 45" << QStringList{"", "", "", "", " 04 47 45"} << 0
        << "1";

    QTest::newRow("keypad: 1 at start")
        << QStringList{"send"} << bytes({0x01}) << "" << noSlots << 0 << "1";
    QTest::newRow("keypad: 200") << QStringList{"keypad 200"} << bytes({0xC8}) << "" << noSlots << 0
                                 << "200";
    QTest::newRow("keypad: 128") << QStringList{"keypad 128"} << bytes({0x80}) << "" << noSlots << 0
                                 << "128";
    QTest::newRow("keypad: 300 is sent as 200")
        << QStringList{"keypad 300"} << bytes({0xC8}) << "" << noSlots << 0 << "200";
    QTest::newRow("keypad: 0 is sent as 1")
        << QStringList{"keypad 0"} << bytes({0x01}) << "" << noSlots << 0 << "1";
    QTest::newRow("keypad: an empty field is sent as 1")
        << QStringList{"keypad "} << bytes({0x01}) << "" << noSlots << 0 << "1";
    // The digits before the x don't count: the whole text is rejected, and the result is 1, not
    // 12.
    QTest::newRow("keypad: 12x is no number, sent as 1")
        << QStringList{"keypad 12x"} << bytes({0x01}) << "" << noSlots << 0 << "1";
    // The step comes before the limits: 0 + 1 is 1. Limiting first would make it 1 and then 2.
    QTest::newRow("keypad: 0, Up gives 1")
        << QStringList{"type 0", "up", "send"} << bytes({0x01}) << "" << noSlots << 0 << "1";
    // Again the step comes first: 299 is cut to 200, where limiting first would end at 199.
    QTest::newRow("keypad: 300, Down gives 200")
        << QStringList{"type 300", "down", "send"} << bytes({0xC8}) << "" << noSlots << 0 << "200";
    QTest::newRow("keypad: -5, Up gives 1")
        << QStringList{"type -5", "up", "send"} << bytes({0x01}) << "" << noSlots << 0 << "1";
    QTest::newRow("keypad: 150, Up twice gives 152")
        << QStringList{"type 150", "up", "up", "send"} << bytes({0x98}) << "" << noSlots << 0
        << "152";
    QTest::newRow("keypad: 1, Down stays 1")
        << QStringList{"type 1", "down", "send"} << bytes({0x01}) << "" << noSlots << 0 << "1";
    // Text that is no number counts as 1 before the step, hence 2.
    QTest::newRow("keypad: letters, Up gives 2")
        << QStringList{"type abc", "up", "send"} << bytes({0x02}) << "" << noSlots << 0 << "2";
    // The field keeps the text as typed rather than turning it into 31.
    QTest::newRow("keypad: hexadecimal $1F")
        << QStringList{"keypad $1F"} << bytes({0x1F}) << "" << noSlots << 0 << "$1F";
    // The keypad sends at once even while a combination is being composed, so slot 1 gets only the
    // 04.
    QTest::newRow("keypad in combination mode leaves the buffer alone")
        << QStringList{"combo", "key 4", "keypad 128", "copy 1"} << bytes({0x80}) << " 04"
        << QStringList{" 04", "", "", "", ""} << 0 << "128";
}

void tst_Combinations::script()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, written);
    QFETCH(QString, newCode);
    QFETCH(QStringList, slotTexts);
    QFETCH(int, warnings);
    QFETCH(QString, keypadText);

    WindowOnPty window;
    // Must pass before the form is dereferenced below; on failure the row ends here.
    QVERIFY(window.ready());
    TForm1 &form = *window.form;
    PtyPair &pty = window.pty;
    RecordingBoxes &boxes = window.boxes;

    for (const QString &step : steps)
        runStep(form, step);

    // Every write has returned by now; the wait only lets a stray byte after them show.
    const QByteArray received = pty.read(300ms, int(written.size()) + 1);
    QCOMPARE(received.toHex(' '), written.toHex(' '));
    QCOMPARE(child<QLineEdit>(form, "Edit6")->text(), newCode);
    for (int k = 1; k <= 5; ++k)
        QCOMPARE(child<QLineEdit>(form, QStringLiteral("Edit%1").arg(k))->text(),
                 slotTexts.at(k - 1));
    // Any box of another kind or text fails the row at once, so the count covers full-buffer
    // warnings alone.
    int warningCount = 0;
    for (const auto &box : boxes.boxes) {
        QCOMPARE(box.kind, RecordingBoxes::WarningBox);
        QCOMPARE(box.text, kFullWarning);
        ++warningCount;
    }
    QCOMPARE(warningCount, warnings);
    // Compares the text, not the value, since "$1F" and "31" would be the same number.
    QCOMPARE(child<QSpinBox>(form, "CSpinEdit1")->text(), keypadText);
}

QTEST_MAIN(tst_Combinations)
#include "tst_combinations.moc"
