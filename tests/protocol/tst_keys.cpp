// The key table, the code-text conversion and one key press, without any widget.
#include "keys.h"
#include "recording_sender.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <string>
#include <string_view>

using namespace trevalo;

namespace
{

// The view borrows the array's bytes, so the array must outlive it; here it is a fetched local
// that lasts for the whole test. Passing the size explicitly keeps an embedded NUL inside the text
// instead of ending it there.
std::string_view View(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// No row of convert_data() expects this value. If it is still there after a failed conversion,
// nothing was written, and if it is gone after a good one, the result really was stored.
constexpr std::int32_t kUntouched = 0x5A5A5A5A;

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the rows for the slot of the same name. Each press test builds its own FormState
// and RecordingSender, so no test depends on what an earlier one left behind.
class tst_Keys : public QObject
{
    Q_OBJECT

private slots:
    void convert_data();
    void convert();
    void convertErrorText_data();
    void convertErrorText();

    void tableRows_data();
    void tableRows();
    void tableCodesAreTheKeyNumbers();
    void controlNumbers_data();
    void controlNumbers();
    void nameLabelsSkipSixToEight();

    void keyByte_data();
    void keyByte();
    void keyByteOf_data();
    void keyByteOf();
    void keyOfByte_data();
    void keyOfByte();
    void keyOfByteUndoesKeyByteOf();
    void namedKeys_data();
    void namedKeys();

    void pressImmediate_data();
    void pressImmediate();
    void pressEveryTableKeyImmediate();
    void pressSameKeyTwice();
    void pressOddLength_data();
    void pressOddLength();
    void pressNotAnInteger_data();
    void pressNotAnInteger();
    void pressCombination_data();
    void pressCombination();
    void pressRefusedWritePropagates();
};

// ---- conversion -------------------------------------------------------------------------------

void tst_Keys::convert_data()
{
    // The values streamed into each row must follow the order and types of these columns, because
    // QFETCH looks them up by column name and type.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("two digits with leading zero") << QByteArray("01") << true << 1;
    QTest::newRow("two digits") << QByteArray("51") << true << 51;
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    // Blanks are accepted in front of the number only; the rejected rows further down cover a
    // blank behind it, inside it and after the sign.
    QTest::newRow("leading blank") << QByteArray(" 7") << true << 7;
    QTest::newRow("several leading blanks") << QByteArray("   42") << true << 42;
    QTest::newRow("plus sign") << QByteArray("+5") << true << 5;
    QTest::newRow("minus sign") << QByteArray("-5") << true << -5;
    QTest::newRow("blanks then sign") << QByteArray("  -12") << true << -12;
    QTest::newRow("dollar hex") << QByteArray("$1F") << true << 31;
    QTest::newRow("dollar hex lower case") << QByteArray("$1f") << true << 31;
    QTest::newRow("X hex") << QByteArray("X1F") << true << 31;
    QTest::newRow("x hex lower case") << QByteArray("x1f") << true << 31;
    QTest::newRow("0x hex") << QByteArray("0x1F") << true << 31;
    QTest::newRow("0X hex mixed case") << QByteArray("0X1f") << true << 31;
    // The sign stands before the prefix: -$10 is -(16) = -16. The reverse order, $-5, is among the
    // rejected rows.
    QTest::newRow("negative dollar hex") << QByteArray("-$10") << true << -16;
    QTest::newRow("plus 0x hex") << QByteArray("+0x10") << true << 16;
    QTest::newRow("blank then dollar hex") << QByteArray(" $C8") << true << 200;
    // Range is judged by value, not by the number of digits: this text is longer than any int32
    // needs, yet it reads as 42.
    QTest::newRow("many leading zeros") << QByteArray("0000000000000000000000042") << true << 42;
    QTest::newRow("largest int32") << QByteArray("2147483647") << true << 2147483647;
    // The literal 2147483648 does not fit an int, so the minimum is built as -2147483647 - 1 to
    // stay within int arithmetic.
    QTest::newRow("smallest int32") << QByteArray("-2147483648") << true << int(-2147483647 - 1);
    QTest::newRow("largest int32 in hex") << QByteArray("$7FFFFFFF") << true << 2147483647;
    QTest::newRow("smallest int32 in hex")
        << QByteArray("-$80000000") << true << int(-2147483647 - 1);

    // From here on the value column is only a filler, since convert() does not compare it when ok
    // is false.
    QTest::newRow("one past largest int32") << QByteArray("2147483648") << false << 0;
    QTest::newRow("one past smallest int32") << QByteArray("-2147483649") << false << 0;
    // Hex digits are not taken as a bit pattern. $80000000 means +2147483648, one too many, while
    // -$80000000 above is exactly the minimum and passes.
    QTest::newRow("hex 80000000 is out of signed range") << QByteArray("$80000000") << false << 0;
    QTest::newRow("hex FFFFFFFF is out of signed range") << QByteArray("$FFFFFFFF") << false << 0;
    QTest::newRow("far too many digits") << QByteArray("99999999999999999999") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("one blank") << QByteArray(" ") << false << 0;
    QTest::newRow("trailing blank") << QByteArray("1 ") << false << 0;
    QTest::newRow("blank inside") << QByteArray("1 2") << false << 0;
    QTest::newRow("blank after sign") << QByteArray("- 5") << false << 0;
    QTest::newRow("tab is not a blank") << QByteArray("\t5") << false << 0;
    QTest::newRow("0x without digits") << QByteArray("0x") << false << 0;
    QTest::newRow("dollar without digits") << QByteArray("$") << false << 0;
    QTest::newRow("x without digits") << QByteArray("x") << false << 0;
    QTest::newRow("hex letter in decimal") << QByteArray("1a") << false << 0;
    QTest::newRow("sign alone") << QByteArray("+") << false << 0;
    QTest::newRow("minus alone") << QByteArray("-") << false << 0;
    QTest::newRow("two signs") << QByteArray("+-5") << false << 0;
    QTest::newRow("sign after prefix") << QByteArray("$-5") << false << 0;
    QTest::newRow("two prefixes") << QByteArray("$0x5") << false << 0;
    QTest::newRow("letter beyond F in hex") << QByteArray("$1G") << false << 0;
    QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
    QTest::newRow("letters") << QByteArray("ZZ") << false << 0;
    // An octal escape takes at most three digits, so this is '1', NUL, '2'. The explicit length 3
    // is needed because the plain constructor would stop at the NUL and leave a valid "1".
    QTest::newRow("embedded NUL") << QByteArray("1\0002", 3) << false << 0;
    QTest::newRow("non-ASCII digit") << QByteArray("\xEF\xBC\x91") << false << 0; // fullwidth 1
}

void tst_Keys::convert()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    std::int32_t out = kUntouched;
    // The result flag is checked first, as it decides whether out must hold the value or still
    // hold the sentinel.
    QCOMPARE(TryStrToInt(View(text), &out), ok);
    if (ok) {
        QCOMPARE(out, value);
        // Both entry points must agree on every row: where TryStrToInt returns true StrToInt
        // returns the same number, and where it returns false StrToInt throws.
        QCOMPARE(StrToInt(View(text)), value);
    } else {
        QCOMPARE(out, kUntouched); // a failed conversion leaves the result alone
        QVERIFY_THROWS_EXCEPTION(ConvertError, StrToInt(View(text)));
    }
}

void tst_Keys::convertErrorText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    // A plain literal streamed into a row is stored as a QString, which matches the message
    // column.
    QTest::newRow("empty") << QByteArray("") << "'' is not a valid integer value";
    QTest::newRow("letters") << QByteArray("ZZ") << "'ZZ' is not a valid integer value";
    QTest::newRow("trailing blank") << QByteArray("1 ") << "'1 ' is not a valid integer value";
    QTest::newRow("out of range") << QByteArray("$80000000")
                                  << "'$80000000' is not a valid integer value";
    // The character takes two bytes in UTF-8. The message must carry both unchanged, or decoding
    // what() as UTF-8 would give different text.
    QTest::newRow("non-ASCII kept as it is")
        << QByteArray("é1") << QString::fromUtf8("'é1' is not a valid integer value");
}

void tst_Keys::convertErrorText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);

    // QVERIFY_THROWS_EXCEPTION checks only the type of the exception, so the text needs a try
    // block of its own. The QFAIL line is reached only when StrToInt returns normally.
    try {
        StrToInt(View(text));
        QFAIL("no ConvertError thrown");
    } catch (const ConvertError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
}

// ---- key table --------------------------------------------------------------------------------

void tst_Keys::tableRows_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name");

    // The name of key n is at index n - 1, so names[46] is "Play" for key 47. The spellings are
    // compared letter by letter with the table, so an odd one must be changed in both places or in
    // neither.
    const char *const names[kKeyCount] = {
        "Standby",  "NC",          "NC",       "Open/Close",  "Audio",     "1",
        "2",        "3",           "Angle",    "4",           "5",         "6",
        "Subtitle", "7",           "8",        "9",           "Search",    "Mute",
        "CLR",      "0",           "Title",    "Up Arror",    "Menu",      "Left Arror",
        "Enter",    "Right Arror", "NC",       "Down Arror",  "Repeat",    "Return",
        "Setup",    "Display",     "Volumn +", "First Track", "End Track", "Zoom",
        "Volumn -", "3D",          "A-B",      "Mode",        "FB",        "FF",
        "Prev",     "Next",        "Stop",     "Puser",       "Play",      "nc",
        "nc",       "nc",          "nc"};
    for (int key = 1; key <= kKeyCount; ++key) {
        // The number goes into the row name because "NC" and "nc" occur several times; with the
        // name alone those rows could not be told apart in the test output.
        const QByteArray row = QByteArray("key ") + QByteArray::number(key) + ' ' + names[key - 1];
        QTest::newRow(row.constData()) << key << QString::fromUtf8(names[key - 1]);
    }
}

void tst_Keys::tableRows()
{
    QFETCH(int, key);
    QFETCH(QString, name);

    // Keys count from 1 and the array from 0, so key 1 is row 0 and key 51 is row 50. The number
    // stored in the row must agree with its position.
    const KeyRow &row = KeyTable[std::size_t(key - 1)];
    QCOMPARE(row.number, key);
    QCOMPARE(QString::fromUtf8(row.name), name);
}

void tst_Keys::tableCodesAreTheKeyNumbers()
{
    // The literal pins the table size independently of kKeyCount, which the loops of this file use
    // as their limit.
    QCOMPARE(int(KeyTable.size()), 51);
    for (int key = 1; key <= kKeyCount; ++key) {
        const KeyRow &row = KeyTable[std::size_t(key - 1)];
        // Width 2 with '0' as the fill character gives "04" for key 4 and "51" for key 51.
        const QString expected = QStringLiteral("%1").arg(key, 2, 10, QLatin1Char('0'));
        QCOMPARE(QString::fromUtf8(row.code), expected);
        // The text in the row must also convert back to its key number, because PressKey takes the
        // code as text and converts it.
        QCOMPARE(StrToInt(row.code), key);
        QCOMPARE(int(std::string_view(row.code).size()) % 2, 0); // passes the length test
    }
}

void tst_Keys::controlNumbers_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("label");
    QTest::addColumn<int>("edit");

    // The edit number is the key plus 6 throughout, e.g. 47 gives 53. The label number equals the
    // key up to 5 and is the key plus 3 from 6 on, so 5 gives 5 but 6 gives 9.
    QTest::newRow("Standby, first key") << 1 << 1 << 7;
    QTest::newRow("Audio, last key before the gap") << 5 << 5 << 11;
    QTest::newRow("1, first key after the gap") << 6 << 9 << 12;
    QTest::newRow("Angle") << 9 << 12 << 15;
    QTest::newRow("Volumn -") << 37 << 40 << 43;
    QTest::newRow("Play") << 47 << 50 << 53;
    QTest::newRow("last key") << 51 << 54 << 57;
}

void tst_Keys::controlNumbers()
{
    QFETCH(int, key);
    QFETCH(int, label);
    QFETCH(int, edit);

    QCOMPARE(NameLabelNumber(key), label);
    QCOMPARE(CodeEditNumber(key), edit);
}

void tst_Keys::nameLabelsSkipSixToEight()
{
    // A set drops duplicates, so two keys sharing a control number would leave fewer elements than
    // expected and fail the comparison.
    QSet<int> labels;
    QSet<int> edits;
    for (int key = 1; key <= kKeyCount; ++key) {
        labels.insert(NameLabelNumber(key));
        edits.insert(CodeEditNumber(key));
    }
    QSet<int> expectedLabels;
    for (int n = 1; n <= 54; ++n) {
        // Labels 1 to 54 without 6, 7 and 8 are 51 numbers, one for each key; the edits 7 to 57
        // are 51 as well, without a gap.
        if (n < 6 || n > 8)
            expectedLabels.insert(n);
    }
    QSet<int> expectedEdits;
    for (int n = 7; n <= 57; ++n)
        expectedEdits.insert(n);
    QCOMPARE(labels, expectedLabels);
    QCOMPARE(edits, expectedEdits);
}

void tst_Keys::keyByte_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("byte");

    // The byte is the low 8 bits of the value: 201 is 0xC9, 256 is 0x100 and leaves 0x00, and -1
    // has all bits set and leaves 0xFF.
    QTest::newRow("key 1") << 201 << 0xC9;
    QTest::newRow("key 51") << 251 << 0xFB;
    QTest::newRow("keypad 1") << 1 << 0x01;
    QTest::newRow("keypad 128") << 128 << 0x80;
    QTest::newRow("keypad 200") << 200 << 0xC8;
    QTest::newRow("256 wraps to 0") << 256 << 0x00;
    QTest::newRow("minus one") << -1 << 0xFF;
    // The minimum is 0x80000000 and the maximum 0x7FFFFFFF, so their low bytes are 0x00 and 0xFF.
    QTest::newRow("smallest int32") << int(-2147483647 - 1) << 0x00;
    QTest::newRow("largest int32") << 2147483647 << 0xFF;
}

void tst_Keys::keyByte()
{
    QFETCH(int, value);
    QFETCH(int, byte);

    // QCOMPARE wants the same type on both sides, and as int a mismatch is printed as a number.
    // KeyByte and KeypadByte must give the same byte for the same value.
    QCOMPARE(int(KeyByte(value)), byte);
    QCOMPARE(int(KeypadByte(value)), byte);
}

void tst_Keys::keyByteOf_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("byte");

    // A key's byte is 200 plus its number: key 4 gives 204 = 0xCC and key 51 gives 251 = 0xFB.
    QTest::newRow("key 1 Standby") << 1 << 0xC9;
    QTest::newRow("key 4 Open/Close") << 4 << 0xCC;
    QTest::newRow("key 37 Volumn -") << 37 << 0xED;
    QTest::newRow("key 47 Play") << 47 << 0xF7;
    QTest::newRow("key 51 nc") << 51 << 0xFB;
}

void tst_Keys::keyByteOf()
{
    QFETCH(int, key);
    QFETCH(int, byte);

    QCOMPARE(int(KeyByteOf(key)), byte);
}

void tst_Keys::keyOfByte_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("key");

    QTest::newRow("key 1") << 0xC9 << 1;
    QTest::newRow("key 4") << 0xCC << 4;
    QTest::newRow("key 51") << 0xFB << 51;
    // 0xC8 is 200, just below the first key, and 0xFC is 252, just above the last one. Together
    // they fix both ends of the key range, and 0 is the answer for "no key".
    QTest::newRow("keypad 200 is no key") << 0xC8 << 0;
    QTest::newRow("keypad 1 is no key") << 0x01 << 0;
    QTest::newRow("0xFC is no key") << 0xFC << 0;
    QTest::newRow("terminator is no key") << 0xFF << 0;
    QTest::newRow("zero is no key") << 0x00 << 0;
}

void tst_Keys::keyOfByte()
{
    QFETCH(int, byte);
    QFETCH(int, key);

    QCOMPARE(KeyOfByte(std::uint8_t(byte)), key);
    // A byte is a key's or a keypad code's, never both; zero and the bytes above the keys are
    // neither.
    QCOMPARE(IsKeypadByte(std::uint8_t(byte)), key == 0 && byte >= 0x01 && byte <= 0xC8);
}

void tst_Keys::keyOfByteUndoesKeyByteOf()
{
    for (int key = 1; key <= kKeyCount; ++key)
        QCOMPARE(KeyOfByte(KeyByteOf(key)), key);
    int keys = 0;
    // The first loop shows that each key comes back from its own byte. This one counts over all
    // 256 bytes how many give a key; a total of kKeyCount means that no further byte is taken for
    // one. The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop
    // would not end.
    for (int byte = 0; byte <= 0xFF; ++byte)
        keys += KeyOfByte(std::uint8_t(byte)) != 0;
    QCOMPARE(keys, kKeyCount);
}

void tst_Keys::namedKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("name");

    // These rows tie the named constants to table positions. If a constant or a table row moves
    // without the other, the name found at that position no longer matches.
    QTest::newRow("standby") << key::kStandby << "Standby";
    QTest::newRow("open/close") << key::kOpenClose << "Open/Close";
    QTest::newRow("mute") << key::kMute << "Mute";
    QTest::newRow("title") << key::kTitle << "Title";
    QTest::newRow("menu") << key::kMenu << "Menu";
    QTest::newRow("enter") << key::kEnter << "Enter";
    QTest::newRow("repeat") << key::kRepeat << "Repeat";
    QTest::newRow("display") << key::kDisplay << "Display";
    QTest::newRow("zoom") << key::kZoom << "Zoom";
    QTest::newRow("a-b") << key::kAb << "A-B";
    QTest::newRow("rewind is FB") << key::kRewind << "FB";
    QTest::newRow("forward is FF") << key::kForward << "FF";
    QTest::newRow("prev") << key::kPrev << "Prev";
    QTest::newRow("next") << key::kNext << "Next";
    QTest::newRow("stop") << key::kStop << "Stop";
    QTest::newRow("pause is Puser") << key::kPause << "Puser";
    QTest::newRow("play") << key::kPlay << "Play";
}

void tst_Keys::namedKeys()
{
    QFETCH(int, key);
    QFETCH(QString, name);

    QCOMPARE(QString::fromUtf8(KeyTable[std::size_t(key - 1)].name), name);
}

// ---- one press --------------------------------------------------------------------------------

void tst_Keys::pressImmediate_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("byte");

    // The byte sent is the low 8 bits of 200 plus the converted code, so "01" gives 201 = 0xC9.
    // The codes in these rows all have an even length, since an odd one would be turned away
    // before conversion.
    QTest::newRow("Standby 01") << QByteArray("01") << 0xC9;
    QTest::newRow("NC 27 is sent like the others") << QByteArray("27") << 0xE3;
    QTest::newRow("Volumn - 37") << QByteArray("37") << 0xED;
    QTest::newRow("Play 47") << QByteArray("47") << 0xF7;
    QTest::newRow("nc 51") << QByteArray("51") << 0xFB;
    QTest::newRow("56 gives the low 8 bits of 256") << QByteArray("56") << 0x00;
    QTest::newRow("00 gives 200") << QByteArray("00") << 0xC8;
    // The sign is accepted here too: 200 - 1 = 199 = 0xC7.
    QTest::newRow("-1 gives 199") << QByteArray("-1") << 0xC7;
    QTest::newRow("lower-case x hex is upper-cased and read") << QByteArray("x1") << 0xC9;
    // 0x1f is 31, and 200 + 31 = 231 = 0xE7.
    QTest::newRow("lower-case 0x hex") << QByteArray("0x1f") << 0xE7;
    QTest::newRow("leading blanks") << QByteArray("  05") << 0xCD;
    // 2147483647 + 200 overflows 32 bits; the key byte is still the low 8 bits of the sum.
    QTest::newRow("largest int32 wraps") << QByteArray("2147483647") << 0xC7;
}

void tst_Keys::pressImmediate()
{
    QFETCH(QByteArray, code);
    QFETCH(int, byte);

    FormState state;
    // The combination text starts out non-empty so that clearing it would be noticed as well as
    // adding to it.
    std::string combo = " 01";
    RecordingSender io;
    PressKey(state, View(code), true, combo, io);

    // Exactly one byte is expected. Building it from a count and a character also works for 0x00,
    // which a plain string literal could not express.
    QCOMPARE(Bytes(io.written), QByteArray(1, char(byte)));
    QVERIFY(io.plainMessages.empty());
    QVERIFY(io.warnings.empty());
    QCOMPARE(io.asks, 0);
    QCOMPARE(state.ComboCount, 0);
    QCOMPARE(QString::fromStdString(combo), QStringLiteral(" 01"));
}

void tst_Keys::pressEveryTableKeyImmediate()
{
    // One state and one sender serve all the presses, so anything a press left behind would show
    // in a later one. The expected bytes run from 0xC9 to 0xFB in table order.
    FormState state;
    std::string combo;
    RecordingSender io;
    for (const KeyRow &row : KeyTable)
        PressKey(state, row.code, true, combo, io);

    QByteArray expected;
    for (int key = 1; key <= kKeyCount; ++key)
        expected.append(char(KeyByteOf(key)));
    QCOMPARE(Bytes(io.written), expected);
    QCOMPARE(state.ComboCount, 0);
}

void tst_Keys::pressSameKeyTwice()
{
    FormState state;
    std::string combo;
    RecordingSender io;
    // The same code pressed again must be sent again; the second press is neither merged with the
    // first nor dropped.
    PressKey(state, "04", true, combo, io);
    PressKey(state, "04", true, combo, io);
    QCOMPARE(Bytes(io.written), QByteArray("\xCC\xCC"));
}

void tst_Keys::pressOddLength_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<bool>("bufferFull");

    QTest::newRow("one digit, immediate") << QByteArray("1") << true << false;
    QTest::newRow("three digits, immediate") << QByteArray("001") << true << false;
    QTest::newRow("one digit, combination") << QByteArray("1") << false << false;
    QTest::newRow("three digits, combination") << QByteArray("001") << false << false;
    // The length test comes before the buffer is looked at.
    QTest::newRow("one digit, combination, buffer full") << QByteArray("1") << false << true;
    // The length is tested before the conversion. Otherwise this code would end in a ConvertError
    // instead of the message.
    QTest::newRow("odd and not a number") << QByteArray("ZZZ") << true << false;
    // Counted in characters: one two-byte character is an odd length.
    QTest::newRow("one non-ASCII character") << QByteArray("é") << true << false;
}

void tst_Keys::pressOddLength()
{
    QFETCH(QByteArray, code);
    QFETCH(bool, immediate);
    QFETCH(bool, bufferFull);

    FormState state;
    std::string combo = " 07";
    // The buffer is filled with 207, the key value of code "07" (200 + 7), to show that a full
    // buffer does not change the outcome.
    if (bufferFull) {
        state.ComboCount = kComboCapacity;
        for (int i = 0; i < kComboCapacity; ++i)
            state.ComboCodes[i] = 207;
    }
    const FormState before = state;
    RecordingSender io;
    PressKey(state, View(code), immediate, combo, io);

    // The one message must be the only event, so nothing was written before or after it.
    QCOMPARE(Events(io), QStringList{"plain char error"});
    QVERIFY(io.written.empty());
    // Comparing with the copy covers both cases: the count stays 0 for an empty buffer and
    // kComboCapacity for a full one.
    QCOMPARE(state.ComboCount, before.ComboCount);
    QCOMPARE(QString::fromStdString(combo), QStringLiteral(" 07"));
}

void tst_Keys::pressNotAnInteger_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<QString>("message");

    // An empty code has length 0, which is even, so it passes the length test and fails only in
    // the conversion. The other codes here have an even number of characters for the same reason.
    QTest::newRow("empty code, immediate")
        << QByteArray("") << true << "'' is not a valid integer value";
    QTest::newRow("empty code, combination")
        << QByteArray("") << false << "'' is not a valid integer value";
    QTest::newRow("upper-case letters")
        << QByteArray("ZZ") << true << "'ZZ' is not a valid integer value";
    // The code is upper-cased before it is converted, so the error quotes "ZZ". Only ASCII letters
    // are affected, as the last row shows.
    QTest::newRow("lower-case letters are reported upper-cased")
        << QByteArray("zz") << true << "'ZZ' is not a valid integer value";
    QTest::newRow("0x without digits, upper-cased")
        << QByteArray("0x") << false << "'0X' is not a valid integer value";
    QTest::newRow("trailing blank")
        << QByteArray("1 ") << true << "'1 ' is not a valid integer value";
    QTest::newRow("non-ASCII stays as it is")
        << QByteArray("é1") << true << QString::fromUtf8("'é1' is not a valid integer value");
}

void tst_Keys::pressNotAnInteger()
{
    QFETCH(QByteArray, code);
    QFETCH(bool, immediate);
    QFETCH(QString, message);

    FormState state;
    std::string combo = " 07";
    RecordingSender io;
    // Neither a message nor a write accompanies the failure; the exception reaches the caller and
    // is the only sign of it, in both modes.
    try {
        PressKey(state, View(code), immediate, combo, io);
        QFAIL("no ConvertError thrown");
    } catch (const ConvertError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    QVERIFY(io.events.empty());
    // The conversion has to come before the buffer or the display text is changed, otherwise a bad
    // code would leave half an entry.
    QCOMPARE(state.ComboCount, 0);
    QCOMPARE(QString::fromStdString(combo), QStringLiteral(" 07"));
}

void tst_Keys::pressCombination_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("keyValue");
    QTest::addColumn<QByteArray>("comboText");

    QTest::newRow("Open/Close") << QByteArray("04") << 204 << QByteArray(" 04");
    // The buffer keeps the whole key value, not the byte.
    QTest::newRow("56 is kept as 256") << QByteArray("56") << 256 << QByteArray(" 56");
    // The display gets the code text as read, not its upper-cased form.
    QTest::newRow("lower-case hex shown as read") << QByteArray("x1") << 201 << QByteArray(" x1");
    // The display text gains one blank and then the code as given, so two leading blanks in the
    // code become three.
    QTest::newRow("leading blanks kept in the display")
        << QByteArray("  05") << 205 << QByteArray("   05");
}

void tst_Keys::pressCombination()
{
    QFETCH(QByteArray, code);
    QFETCH(int, keyValue);
    QFETCH(QByteArray, comboText);

    FormState state;
    std::string combo;
    RecordingSender io;
    PressKey(state, View(code), false, combo, io);

    // In combination mode a press only collects: no byte is sent and no message shown. The code
    // goes into the buffer as a number and into the display as text.
    QVERIFY(io.events.empty());
    QCOMPARE(state.ComboCount, 1);
    QCOMPARE(state.ComboCodes[0], keyValue);
    QCOMPARE(QByteArray::fromStdString(combo), comboText);
}

void tst_Keys::pressRefusedWritePropagates()
{
    FormState state;
    std::string combo;
    RecordingSender io;
    // The first write is refused. The exception must pass through PressKey, and a writeCalls of 1
    // shows that the write is not tried again.
    io.refuseWriteNumber = 1;
    QVERIFY_THROWS_EXCEPTION(WriteRefused, PressKey(state, "01", true, combo, io));
    QVERIFY(io.written.empty());
    QCOMPARE(io.writeCalls, 1);
    QCOMPARE(state.ComboCount, 0);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_Keys)
#include "tst_keys.moc"
