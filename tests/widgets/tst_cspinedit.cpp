// The keypad code field: what typing leaves in it, what reading it gives, how losing the focus and
// stepping bring its text into range, and that a click elsewhere sees the field already fixed.
#include "cspinedit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTimer>

#include <memory>

// Two readings are compared all along: Value(), which the field's own class works out from the
// text and which may rewrite that text, and value(), the number QSpinBox holds. Tests that care
// about the text therefore look at it before they call Value().
class tst_CSpinEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void typingKeepsText_data();
    void typingKeepsText();
    void readValue_data();
    void readValue();
    void readingLongSetTextGivesOne();
    void qtValueFollowsTextInRange_data();
    void qtValueFollowsTextInRange();
    void focusOut_data();
    void focusOut();
    void focusOutBySetFocus();
    void bringIntoRange_data();
    void bringIntoRange();
    void clickAtStartSendsOne();
    void clickSeesTextInRange_data();
    void clickSeesTextInRange();
    void stepping_data();
    void stepping();
    void clearedFieldComesBackAsOne();
    void enterBringsIntoRange_data();
    void enterBringsIntoRange();
    void contextMenuLeavesTextAlone();
    void fieldIsWindowColoured();

private:
    // Empties the field and types text into it, as the operator would.
    bool typeText(const QString &text);
    // The line edit inside the spin box, for setting text past the validator and for finding where
    // the field is drawn.
    QLineEdit *edit() const { return spin_->findChild<QLineEdit *>(); }
    void clickArrow(bool up);

    // The window owns the field and the button as their Qt parent, so the two plain pointers are
    // good only as long as it lives.
    std::unique_ptr<QWidget> window_;
    CSpinEdit *spin_ = nullptr;
    QPushButton *button_ = nullptr;
};

// Runs before every test function and every data row, so each starts from a new field showing 1
// and with the focus.
void tst_CSpinEdit::init()
{
    window_ = std::make_unique<QWidget>();
    window_->resize(240, 80);
    spin_ = new CSpinEdit(window_.get());
    spin_->setGeometry(8, 19, 57, 22);
    // The only other widget that can take the focus: Tab from the field ends here, and clicking it
    // is the click elsewhere.
    button_ = new QPushButton(QStringLiteral("Send KeyPad"), window_.get());
    button_->setGeometry(86, 18, 75, 25);
    window_->show();
    window_->activateWindow();
    // Keyboard focus goes to widgets of the active window only, so without this wait setFocus
    // might have no effect yet.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    spin_->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(spin_->hasFocus());
}

void tst_CSpinEdit::cleanup()
{
    // Deletes the field and the button along with the window; the pointers are cleared so that
    // none is left dangling between tests.
    window_.reset();
    spin_ = nullptr;
    button_ = nullptr;
}

// Returns false when the field could not be focused or emptied, so that the caller's QVERIFY stops
// the test there. True doesn't mean that all of the text was accepted: refused characters are just
// missing, and the tests compare for themselves.
bool tst_CSpinEdit::typeText(const QString &text)
{
    spin_->setFocus(Qt::OtherFocusReason);
    if (!QTest::qWaitFor([this] { return spin_->hasFocus(); }))
        return false;
    spin_->selectAll();
    // Deletes the selection by key instead of calling clear(), so the field goes through the empty
    // state the way it does under an operator's hands. A field that filled in a number at once
    // would fail the check that follows.
    QTest::keyClick(spin_, Qt::Key_Backspace);
    if (!spin_->text().isEmpty())
        return false;
    // Sent key by key, so every half-typed state has to pass the validator. An empty text leaves
    // the field empty.
    QTest::keyClicks(spin_, text);
    return true;
}

// Asks the style where the arrow is, since its place and size differ between styles. The option
// has to repeat the field's own frame and button symbols, or the rectangle would be for a spin box
// that looks different.
void tst_CSpinEdit::clickArrow(bool up)
{
    QStyleOptionSpinBox option;
    option.initFrom(spin_);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin_->buttonSymbols();
    option.frame = spin_->hasFrame();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QRect arrow = spin_->style()->subControlRect(
        QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, spin_);
    QVERIFY(!arrow.isEmpty());
    QTest::mouseClick(spin_, Qt::LeftButton, Qt::NoModifier, arrow.center());
}

void tst_CSpinEdit::startState()
{
    QCOMPARE(spin_->text(), QStringLiteral("1"));
    QCOMPARE(spin_->Value(), 1);
    QCOMPARE(spin_->value(), 1);
    QCOMPARE(spin_->MinValue(), 1);
    QCOMPARE(spin_->MaxValue(), 200);
    QCOMPARE(spin_->minimum(), 1);
    QCOMPARE(spin_->maximum(), 200);
    QCOMPARE(spin_->singleStep(), 1);
    // Without this the operator could not reach the field with the Tab key.
    QVERIFY(spin_->focusPolicy() & Qt::TabFocus);
}

// While typing goes on, text is neither corrected nor brought into range; only characters that
// can't belong to a number are refused, one at a time.
void tst_CSpinEdit::typingKeepsText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");

    // A plain QSpinBox refuses the first two outright.
    QTest::newRow("above the range") << "300"
                                     << "300";
    QTest::newRow("dollar hex") << "$1F"
                                << "$1F";
    QTest::newRow("0x hex") << "0x10"
                            << "0x10";
    QTest::newRow("signed dollar hex, mixed case") << "+$Ff"
                                                   << "+$Ff";
    QTest::newRow("below the range") << "0"
                                     << "0";
    QTest::newRow("negative") << "-5"
                              << "-5";
    QTest::newRow("leading blank") << " 7"
                                   << " 7";
    // Hex letters get in without a prefix, because the validator looks at the characters and not
    // at whether they make a number yet.
    QTest::newRow("hex letters that are no number") << "abc"
                                                    << "abc";
    QTest::newRow("letter beyond F refused") << "12g"
                                             << "12";
    // Only the point is dropped; the 5 typed after it is still added, which gives 15.
    QTest::newRow("decimal point refused") << "1.5"
                                           << "15";
    QTest::newRow("punctuation refused") << "?"
                                         << "";
    // 17 digits are typed and the last one finds no room.
    QTest::newRow("length limited to 16") << "12345678901234567"
                                          << "1234567890123456";
}

void tst_CSpinEdit::typingKeepsText()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);

    QVERIFY(typeText(typed));
    QCOMPARE(spin_->text(), text);
    QVERIFY(spin_->hasFocus());
}

// Value() takes decimal, or hex after $, x or 0x, with a sign or a blank in front. A number
// outside 1 to 200 is returned as it is and its text left alone; whatever is no number gives 1 and
// puts 1 in the field.
void tst_CSpinEdit::readValue_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("textAfter");

    QTest::newRow("maximum") << "200" << 200 << "200";
    QTest::newRow("128") << "128" << 128 << "128";
    QTest::newRow("minimum") << "1" << 1 << "1";
    QTest::newRow("dollar hex") << "$1F" << 31 << "$1F";
    QTest::newRow("0x hex") << "0x10" << 16 << "0x10";
    QTest::newRow("x hex") << "x10" << 16 << "x10";
    QTest::newRow("leading blank") << " 7" << 7 << " 7";
    QTest::newRow("plus sign") << "+5" << 5 << "+5";
    QTest::newRow("above the range reads unchanged") << "300" << 300 << "300";
    QTest::newRow("zero reads unchanged") << "0" << 0 << "0";
    QTest::newRow("negative reads unchanged") << "-5" << -5 << "-5";
    // The sign goes before the prefix: 10 hex is 16, so this reads as -16.
    QTest::newRow("negative hex reads unchanged") << "-$10" << -16 << "-$10";
    QTest::newRow("empty reads as 1") << "" << 1 << "1";
    QTest::newRow("letters read as 1") << "abc" << 1 << "1";
    QTest::newRow("prefix alone reads as 1") << "$" << 1 << "1";
    QTest::newRow("sign alone reads as 1") << "-" << 1 << "1";
    QTest::newRow("trailing blank reads as 1") << "5 " << 1 << "1";
    // One more than the largest 32-bit int, 2147483647, so it counts as no number and not as a
    // large one.
    QTest::newRow("beyond 32 bits reads as 1") << "2147483648" << 1 << "1";
}

void tst_CSpinEdit::readValue()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    QFETCH(QString, textAfter);

    QVERIFY(typeText(typed));
    QCOMPARE(spin_->text(), typed); // nothing changed it before the read
    QCOMPARE(spin_->Value(), value);
    QCOMPARE(spin_->text(), textAfter);
    // Reading is no end of the editing, so the focus stays where it was.
    QVERIFY(spin_->hasFocus());
    // Reading again gives the same.
    QCOMPARE(spin_->Value(), value);
    QCOMPARE(spin_->text(), textAfter);
    // Where reading replaced the text, the number QSpinBox holds has to follow it, or the two
    // would disagree.
    if (textAfter != typed)
        QCOMPARE(spin_->value(), 1);
}

void tst_CSpinEdit::readingLongSetTextGivesOne()
{
    // Text that did not come through typing (no validator) is read just as safely.
    edit()->setText(QString(1000, QLatin1Char('9')));
    // Far beyond 32 bits, so it is treated like 2147483648 in the rows above: 1 is returned and
    // also put in the field.
    QCOMPARE(spin_->Value(), 1);
    QCOMPARE(spin_->text(), QStringLiteral("1"));
    edit()->setText(QStringLiteral("1") + QChar(0) + QStringLiteral("2"));
    QCOMPARE(spin_->Value(), 1);
    edit()->setText(QStringLiteral("\uFF11")); // a full-width digit is no digit here
    QCOMPARE(spin_->Value(), 1);
}

// Numbers in range reach value() during the typing itself, with no read and no loss of focus in
// between, whatever their spelling.
void tst_CSpinEdit::qtValueFollowsTextInRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("qtValue");

    QTest::newRow("150") << "150" << 150;
    QTest::newRow("dollar hex") << "$1F" << 31;
    QTest::newRow("leading zeros") << "007" << 7;
}

void tst_CSpinEdit::qtValueFollowsTextInRange()
{
    QFETCH(QString, typed);
    QFETCH(int, qtValue);

    QVERIFY(typeText(typed));
    QCOMPARE(spin_->value(), qtValue);
}

// Two rules meet here: a number out of range goes to the nearer limit, and text that is no number
// becomes 1. Text already in range is not rewritten. These rows also serve bringIntoRange.
void tst_CSpinEdit::focusOut_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<int>("value");

    QTest::newRow("above the range") << "300"
                                     << "200" << 200;
    QTest::newRow("just above the range") << "201"
                                          << "200" << 200;
    QTest::newRow("zero") << "0"
                          << "1" << 1;
    QTest::newRow("negative") << "-5"
                              << "1" << 1;
    QTest::newRow("negative hex") << "-$10"
                                  << "1" << 1;
    QTest::newRow("empty") << ""
                           << "1" << 1;
    QTest::newRow("letters") << "abc"
                             << "1" << 1;
    QTest::newRow("prefix alone") << "0x"
                                  << "1" << 1;
    // Becomes 1 and not 200: it doesn't fit in 32 bits, so it is no number and there is no nearer
    // limit to go to.
    QTest::newRow("beyond 32 bits") << "2147483648"
                                    << "1" << 1;
    // C9 hex is 12 * 16 + 9 = 201, one above the maximum; C8 further down is exactly 200.
    QTest::newRow("hex above the range") << "$C9"
                                         << "200" << 200;
    QTest::newRow("in range stays") << "150"
                                    << "150" << 150;
    QTest::newRow("maximum stays") << "200"
                                   << "200" << 200;
    QTest::newRow("minimum stays") << "1"
                                   << "1" << 1;
    // A number in range keeps the spelling it was typed in.
    QTest::newRow("dollar hex in range stays as typed") << "$1F"
                                                        << "$1F" << 31;
    QTest::newRow("hex maximum stays as typed") << "$C8"
                                                << "$C8" << 200;
    QTest::newRow("leading zeros stay") << "007"
                                        << "007" << 7;
    QTest::newRow("leading blank stays") << " 7"
                                         << " 7" << 7;
}

void tst_CSpinEdit::focusOut()
{
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);
    QFETCH(int, value);

    QVERIFY(typeText(typed));
    QTest::keyClick(spin_, Qt::Key_Tab);
    QTRY_VERIFY(button_->hasFocus());
    // Text and value() are checked before Value() is called, because that call may rewrite the
    // text and hide a field which losing the focus had not corrected. The text is then checked
    // again to show that reading changed nothing.
    QCOMPARE(spin_->text(), textAfter);
    QCOMPARE(spin_->value(), value);
    QCOMPARE(spin_->Value(), value);
    QCOMPARE(spin_->text(), textAfter);
}

// The focus can also be moved by the program, without a key or a click, and the text has to be
// corrected then too.
void tst_CSpinEdit::focusOutBySetFocus()
{
    QVERIFY(typeText(QStringLiteral("300")));
    button_->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(button_->hasFocus());
    QCOMPARE(spin_->text(), QStringLiteral("200"));
    QCOMPARE(spin_->Value(), 200);
}

void tst_CSpinEdit::bringIntoRange_data()
{
    focusOut_data();
}

// The explicit call must give the same result as losing the focus, but leave the focus in the
// field.
void tst_CSpinEdit::bringIntoRange()
{
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);
    QFETCH(int, value);

    QVERIFY(typeText(typed));
    spin_->BringIntoRange();
    QCOMPARE(spin_->text(), textAfter);
    QCOMPARE(spin_->value(), value);
    QCOMPARE(spin_->Value(), value);
    QVERIFY(spin_->hasFocus());
}

// The untouched field already gives a number that can be sent.
void tst_CSpinEdit::clickAtStartSendsOne()
{
    QList<int> sent;
    // The lambda holds a reference to a local list, while the connection lasts until the button is
    // deleted in cleanup, so the button must not be clicked after the test has returned.
    connect(button_, &QPushButton::clicked, button_,
            [this, &sent] { sent.append(spin_->Value()); });
    QTest::mouseClick(button_, Qt::LeftButton);
    QCOMPARE(sent, QList<int>{1});
}

// "sent" is what the button's handler gets from Value(). On its own Value() would give 300 for
// "300", so 200 shows that the field was corrected first.
void tst_CSpinEdit::clickSeesTextInRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("textAfter");

    QTest::newRow("above the range") << "300" << 200 << "200";
    QTest::newRow("zero") << "0" << 1 << "1";
    QTest::newRow("empty") << "" << 1 << "1";
    QTest::newRow("letters") << "abc" << 1 << "1";
    QTest::newRow("negative") << "-5" << 1 << "1";
    QTest::newRow("maximum") << "200" << 200 << "200";
    QTest::newRow("128") << "128" << 128 << "128";
    QTest::newRow("dollar hex") << "$1F" << 31 << "$1F";
}

// Pressing the mouse on the button moves the focus there before the click is signalled, and the
// correction has to happen within that gap.
void tst_CSpinEdit::clickSeesTextInRange()
{
    QFETCH(QString, typed);
    QFETCH(int, sent);
    QFETCH(QString, textAfter);

    QList<int> values;
    QStringList texts;
    connect(button_, &QPushButton::clicked, button_, [this, &values, &texts] {
        // The text is noted before Value() is called: for "abc" the read itself would put 1 in the
        // field and hide a missing correction.
        texts.append(spin_->text());
        values.append(spin_->Value());
    });
    QVERIFY(typeText(typed));
    QTest::mouseClick(button_, Qt::LeftButton);
    QCOMPARE(values, QList<int>{sent});
    QCOMPARE(texts, QStringList{textAfter}); // already fixed when the click was handled
    QVERIFY(button_->hasFocus());
    QCOMPARE(spin_->text(), textAfter);
}

void tst_CSpinEdit::stepping_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("arrow"); // the arrow buttons, else the Up and Down keys
    QTest::addColumn<int>("steps");  // positive up, negative down
    QTest::addColumn<QString>("textAfter");

    // Plain C strings keep the table short; each entry is turned into test rows by the loop below
    // it.
    struct Row {
        const char *name;
        const char *typed;
        int steps;
        const char *textAfter;
    };
    // Each step counts from the number in the text, and the result is then brought into range: 202
    // down is 201, which becomes 200. At the ends of the 32-bit range the sum must not wrap, or
    // 2147483647 up would turn negative and end at 1. "$C8" up keeps its spelling because the
    // number stays 200.
    const Row rows[] = {
        {"up at 200 stays 200", "200", 1, "200"},
        {"down at 1 stays 1", "1", -1, "1"},
        {"up from 100", "100", 1, "101"},
        {"down from 100", "100", -1, "99"},
        {"up from 199 twice stops at 200", "199", 2, "200"},
        {"down from 2 twice stops at 1", "2", -2, "1"},
        // Out of range: the step comes first, the range after it.
        {"up from 300 is the maximum", "300", 1, "200"},
        {"down from 300 is the maximum", "300", -1, "200"},
        {"down from 201 is the maximum", "201", -1, "200"},
        {"down from 202 is 201, brought to the maximum", "202", -1, "200"},
        {"up from 0 is the minimum", "0", 1, "1"},
        {"down from 0 is the minimum", "0", -1, "1"},
        {"up from -5 is the minimum", "-5", 1, "1"},
        {"up from hex above the range is the maximum", "$C9", 1, "200"},
        {"down from the largest 32-bit number is the maximum", "2147483647", -1, "200"},
        {"up from the largest 32-bit number does not wrap", "2147483647", 1, "200"},
        {"up from the smallest 32-bit number does not wrap", "-2147483648", 1, "1"},
        {"down from the smallest 32-bit number does not wrap", "-2147483648", -1, "1"},
        // Not a number: it reads as 1, then steps.
        {"up from empty steps from 1", "", 1, "2"},
        {"down from empty is the minimum", "", -1, "1"},
        {"up from letters steps from 1", "abc", 1, "2"},
        {"up from dollar hex", "$1F", 1, "32"},
        {"down from 0x hex", "0x10", -1, "15"},
        {"up at 200 written in hex stays as typed", "$C8", 1, "$C8"},
    };
    // Every entry runs twice, by key and by arrow button, as both ways have to give the same text.
    for (const Row &row : rows) {
        QTest::addRow("%s, keys", row.name) << QString::fromLatin1(row.typed) << false << row.steps
                                            << QString::fromLatin1(row.textAfter);
        QTest::addRow("%s, arrows", row.name) << QString::fromLatin1(row.typed) << true << row.steps
                                              << QString::fromLatin1(row.textAfter);
    }
}

void tst_CSpinEdit::stepping()
{
    QFETCH(QString, typed);
    QFETCH(bool, arrow);
    QFETCH(int, steps);
    QFETCH(QString, textAfter);

    QVERIFY(typeText(typed));
    const bool up = steps > 0;
    // The sign of steps only chooses the direction; its size is the number of presses, so "199"
    // with 2 goes to 200 and then stays there.
    for (int i = 0; i < qAbs(steps); ++i) {
        if (arrow)
            clickArrow(up);
        else
            QTest::keyClick(spin_, up ? Qt::Key_Up : Qt::Key_Down);
    }
    // Compared before Value() is called below, so the step alone must have produced this text.
    QCOMPARE(spin_->text(), textAfter);
    QVERIFY(spin_->hasFocus());
    // Whatever the start, a step has to end in range, with both readings agreeing.
    const int expected = spin_->Value();
    QVERIFY(expected >= 1 && expected <= 200);
    QCOMPARE(spin_->value(), expected);
}

// Empties the field by a call and not by keys; losing the focus must bring the 1 back all the
// same.
void tst_CSpinEdit::clearedFieldComesBackAsOne()
{
    QVERIFY(typeText(QStringLiteral("150")));
    spin_->clear();
    QCOMPARE(spin_->text(), QString());
    QTest::keyClick(spin_, Qt::Key_Tab);
    QTRY_VERIFY(button_->hasFocus());
    QCOMPARE(spin_->text(), QStringLiteral("1"));
    QCOMPARE(spin_->value(), 1);
}

void tst_CSpinEdit::enterBringsIntoRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("textAfter");

    QTest::newRow("above the range") << "300"
                                     << "200";
    QTest::newRow("letters") << "abc"
                             << "1";
    QTest::newRow("dollar hex in range stays as typed") << "$1F"
                                                        << "$1F";
}

// Enter corrects the text at once and keeps the focus, so the operator sees the number before
// going on.
void tst_CSpinEdit::enterBringsIntoRange()
{
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);

    QVERIFY(typeText(typed));
    QTest::keyClick(spin_, Qt::Key_Return);
    QCOMPARE(spin_->text(), textAfter);
    QVERIFY(spin_->hasFocus());
}

// The menu runs its own event loop inside sendEvent, so the test can't go on until something
// closes it; the timer does that from within the loop.
void tst_CSpinEdit::contextMenuLeavesTextAlone()
{
    // Opening the field's context menu (to paste, say) is no end of the editing.
    QVERIFY(typeText(QString()));
    QTimer closer;
    closer.setInterval(20);
    int closed = 0;
    connect(&closer, &QTimer::timeout, &closer, [&closed] {
        // Until the menu is up there is no popup, and the timer just tries again 20 ms later.
        if (QWidget *popup = QApplication::activePopupWidget()) {
            popup->close();
            ++closed;
        }
    });
    closer.start();
    const QPoint inside(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, inside, spin_->mapToGlobal(inside));
    QApplication::sendEvent(spin_, &event); // returns when the menu has been closed
    closer.stop();
    // Exactly one popup was closed, so the menu really opened and the text check that follows
    // means something.
    QCOMPARE(closed, 1);
    QCOMPARE(spin_->text(), QString());

    // Leaving the field for real must still correct it after the menu has come and gone.
    QTest::keyClick(spin_, Qt::Key_Tab);
    QTRY_VERIFY(button_->hasFocus());
    QCOMPARE(spin_->text(), QStringLiteral("1"));
}

void tst_CSpinEdit::fieldIsWindowColoured()
{
    // The parent's colour is not the field's: give the parent a loud one.
    QPalette loud = window_->palette();
    loud.setColor(QPalette::Window, Qt::red);
    loud.setColor(QPalette::Button, Qt::red);
    window_->setPalette(loud);
    // Read after the window's palette was changed, so a field that took on its parent's colour
    // would show red here.
    const QColor base = spin_->palette().color(QPalette::Base);
    QVERIFY(base != QColor(Qt::red));

    const QImage image = spin_->grab().toImage();
    const QRect field = edit()->geometry();
    // Right end of the edit: no text there ("1" is drawn at the left).
    const QPoint probe(field.right() - 2, field.center().y());
    // The grabbed image is in device pixels and the probe in widget units: at a ratio of 2 the
    // point (50, 11) is found at (100, 22). Without the scaling, a dense screen would have the
    // wrong spot checked.
    const qreal ratio = image.devicePixelRatio();
    QCOMPARE(image.pixelColor(QPoint(int(probe.x() * ratio), int(probe.y() * ratio))), base);
}

QTEST_MAIN(tst_CSpinEdit)
#include "tst_cspinedit.moc"
