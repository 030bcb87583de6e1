// trevalo-remote's spelling of keys, keypad codes, fields and times, its script language and its
// command line: what is accepted, what it means, and the one-line reason for what is refused.
#include "cli.h"
#include "keys.h"
#include "recorder.h"
#include "recording_reader.h"
#include "script.h"
#include "spelling.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTest>

using namespace remote;

namespace
{

// toStdString encodes as UTF-8 and keeps the full length, so an embedded NUL reaches the parser.
// The "a NUL" row of badSteps_data depends on that; going through a C string would cut the text at
// the NUL and leave a valid "press Play".
std::string Std(const QString &text)
{
    return text.toStdString();
}

// The rows hold the words after the program's name, so element 0 is already a command or an
// option. Empty words are kept as elements, which the "empty port" row needs: it passes "--port"
// followed by "".
std::vector<std::string> Args(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(Std(s));
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared here and treats a slot ending in _data as
// the table for the slot of the same name: it runs first, and the test body then runs once per
// row. A body fetches columns by name with QFETCH, so a column's name and type must agree in both
// places. QVERIFY and QCOMPARE return from the body on failure, so a check placed before a
// dereference or an index guards it.
class tst_RemoteScript : public QObject
{
    Q_OBJECT

private slots:
    void jsonStringsHoldNoControlCharacter_data();
    void jsonStringsHoldNoControlCharacter();
    void recordingReadUpToItsLastWholeLine_data();
    void recordingReadUpToItsLastWholeLine();
    void keys_data();
    void keys();
    void badKeys_data();
    void badKeys();
    void everyKeyByItsSpelling();
    void keypad_data();
    void keypad();
    void durations_data();
    void durations();
    void steps_data();
    void steps();
    void badSteps_data();
    void badSteps();
    void wholeScriptStopsAtTheFirstBadLine();
    void windowsLineEndsReadAsUnixOnes_data();
    void windowsLineEndsReadAsUnixOnes();
    void commandLine_data();
    void commandLine();
    void badCommandLines_data();
    void badCommandLines();
    void helpSpeaksTheSystemsLanguage_data();
    void helpSpeaksTheSystemsLanguage();
};

// Names are matched without regard to case, digits by what the remote prints on the key, and
// numbers only behind "key:". The names are spelled as the key table spells them, oddities
// included, so correcting a spelling here would break the row.
void tst_RemoteScript::keys_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<int>("key");
    QTest::newRow("name") << "Play" << 47;
    QTest::newRow("name in lower case") << "open/close" << 4;
    QTest::newRow("name in upper case") << "STANDBY" << 1;
    QTest::newRow("name with a blank") << "Up Arror" << 22;
    QTest::newRow("name with a sign") << "volumn -" << 37;
    // A single digit is a name, not a key number: "1" gives key 6 and "0" gives key 20. To mean
    // key 1 by number, one writes "key:1", as the row for the prefix in any case does.
    QTest::newRow("digit key 1 is key 6") << "1" << 6;
    QTest::newRow("digit key 0 is key 20") << "0" << 20;
    // The text starts with a digit, so a parser that tried numbers before names would refuse it or
    // read it as 3. The whole word has to be looked up as a name.
    QTest::newRow("3D is a name, not a number") << "3d" << 38;
    QTest::newRow("number with prefix") << "key:47" << 47;
    QTest::newRow("prefix in any case") << "KEY:1" << 1;
    // Key 27 is one of the keys named NC, a name that badKeys_data shows to be refused. The number
    // is the way to reach such a key.
    QTest::newRow("shared name by number") << "key:27" << 27;
    QTest::newRow("last key") << "key:51" << 51;
}

void tst_RemoteScript::keys()
{
    QFETCH(QString, spelling);
    QFETCH(int, key);
    std::string error;
    const auto parsed = ParseKey(Std(spelling), error);
    // On refusal this shows the parser's reason and leaves the test, so the dereference below
    // never meets an empty optional.
    QVERIFY2(parsed.has_value(), error.c_str());
    QCOMPARE(*parsed, key);
}

// Each reason is a fragment that the message must contain, not the whole message. Rewording an
// error in the parser means updating the fragments here that quote it.
void tst_RemoteScript::badKeys_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bare key number") << "47"
                                     << "unknown key \"47\": a key number is written key:47";
    // Only one-digit words name digit keys, so "10" is neither a name nor an accepted number. The
    // message has to suggest the prefixed form, "key:10".
    QTest::newRow("bare number 1 to 9 is a digit key, 10 is not") << "10"
                                                                  << "key:10";
    // This row and the next check one list in two overlapping halves: the first runs from key:2 to
    // key:48, the second from key:48 to key:51. Together they pin the seven keys that share the
    // name, and the second also shows that lower case makes no difference.
    QTest::newRow("shared name NC")
        << "NC"
        << "belongs to several keys: write key:2, key:3, key:27, key:48";
    QTest::newRow("shared name nc") << "nc"
                                    << "key:48, key:49, key:50 and key:51";
    QTest::newRow("unknown name") << "Pause"
                                  << "unknown key \"Pause\"";
    // Together with the row for key 52 this pins both ends of the range; the accepted ends are
    // "key:1" and "key:51" in keys_data.
    QTest::newRow("key 0") << "key:0"
                           << "key numbers run from key:1 to key:51";
    QTest::newRow("key 52") << "key:52"
                            << "key numbers run from key:1 to key:51";
    QTest::newRow("prefix alone") << "key:"
                                  << "unknown key";
    // The sign makes this a number out of range, not an unknown name, so the user is told the
    // range.
    QTest::newRow("signed number") << "key:-4"
                                   << "key numbers run";
    QTest::newRow("empty") << ""
                           << "unknown key \"\"";
    QTest::newRow("name without its blank") << "UpArror"
                                            << "unknown key";
}

void tst_RemoteScript::badKeys()
{
    QFETCH(QString, spelling);
    QFETCH(QString, reason);
    std::string error;
    QVERIFY(!ParseKey(Std(spelling), error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    // The reason is printed as a single line, so a newline in it would split the message. The
    // other tests of refused input make the same check.
    QVERIFY(error.find('\n') == std::string::npos);
}

// Going over the whole table catches what sample rows can't: KeySpelling must not hand out a bare
// name that several keys share, as ParseKey would refuse it, nor a name that leads to another key.
void tst_RemoteScript::everyKeyByItsSpelling()
{
    // What `keys` lists as the spelling of each key leads back to that key.
    for (const trevalo::KeyRow &row : trevalo::KeyTable) {
        std::string error;
        const auto parsed = ParseKey(KeySpelling(row.number), error);
        QVERIFY2(parsed.has_value(), error.c_str());
        QCOMPARE(*parsed, row.number);
    }
}

// A number outside 1 to 200 is still valid here: it is brought to the nearest end and flagged, so
// that the caller can tell the user. Only text that isn't a number, or is too big to be read as
// one, is refused.
void tst_RemoteScript::keypad_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("clamped");
    QTest::newRow("in range") << "128" << true << 128 << false;
    QTest::newRow("lowest") << "1" << true << 1 << false;
    QTest::newRow("highest") << "200" << true << 200 << false;
    QTest::newRow("above is brought to 200") << "300" << true << 200 << true;
    QTest::newRow("zero is brought to 1") << "0" << true << 1 << true;
    QTest::newRow("negative is brought to 1") << "-5" << true << 1 << true;
    // Both hex prefixes are covered: $1F is 16 + 15 = 31, and 0xC8 is 12 * 16 + 8 = 200, the
    // highest value that passes without clamping.
    QTest::newRow("hex with $") << "$1F" << true << 31 << false;
    QTest::newRow("hex with 0x") << "0xC8" << true << 200 << false;
    QTest::newRow("leading blanks") << "  7" << true << 7 << false;
    QTest::newRow("not a number") << "abc" << false << 0 << false;
    QTest::newRow("empty") << "" << false << 0 << false;
    QTest::newRow("trailing junk") << "12x" << false << 0 << false;
    // 99999999999 is above 4294967295, the largest unsigned 32-bit value. It is refused and not
    // brought to 200, unlike 300, so a wrapped value can't slip through as a valid one.
    QTest::newRow("beyond 32 bits") << "99999999999" << false << 0 << false;
}

void tst_RemoteScript::keypad()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    QFETCH(bool, clamped);
    bool wasClamped = false;
    std::string error;
    const auto parsed = ParseKeypad(Std(text), wasClamped, error);
    QCOMPARE(parsed.has_value(), valid);
    // A refused text has no value to compare, so the check ends with the message. Going on would
    // dereference an empty optional; the value and clamped columns of such rows are only fillers.
    if (!valid) {
        QVERIFY2(QString::fromStdString(error).contains("bad keypad number"), error.c_str());
        return;
    }
    QCOMPARE(*parsed, value);
    QCOMPARE(wasClamped, clamped);
}

void tst_RemoteScript::durations_data()
{
    QTest::addColumn<QString>("text");
    // Times are whole milliseconds. The numbers are wrapped in qint64 because Qt Test checks the
    // type of each streamed value against its column when the test runs, and a plain int would not
    // match.
    QTest::addColumn<qint64>("ms"); // -1: refused
    QTest::newRow("seconds") << "3 s" << qint64(3000);
    QTest::newRow("seconds, no blank") << "3s" << qint64(3000);
    QTest::newRow("fraction") << "1.5 s" << qint64(1500);
    QTest::newRow("milliseconds") << "500 ms" << qint64(500);
    QTest::newRow("milliseconds, no blank") << "20ms" << qint64(20);
    QTest::newRow("zero") << "0 s" << qint64(0);
    // The limit of one day is itself allowed: 86400 s is 86400000 ms. The row with 86401 s is the
    // first whole second past it.
    QTest::newRow("a day") << "86400 s" << qint64(86400000);
    QTest::newRow("no unit") << "3" << qint64(-1);
    QTest::newRow("minutes are not a unit") << "3 min" << qint64(-1);
    QTest::newRow("fraction of a millisecond") << "1.5 ms" << qint64(-1);
    // 1.0001 s would be 1000.1 ms, which is no whole number of milliseconds. It is refused rather
    // than rounded, as is 1.5 ms, while 1.5 s passes as 1500 ms.
    QTest::newRow("four decimals") << "1.0001 s" << qint64(-1);
    QTest::newRow("over a day") << "86401 s" << qint64(-1);
    QTest::newRow("negative") << "-1 s" << qint64(-1);
    QTest::newRow("huge") << "99999999999 s" << qint64(-1);
}

void tst_RemoteScript::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    std::string error;
    const auto parsed = ParseDuration(Std(text), error);
    if (ms < 0) {
        QVERIFY(!parsed);
        QVERIFY(!error.empty());
        return;
    }
    QVERIFY2(parsed.has_value(), error.c_str());
    QCOMPARE(qint64(*parsed), ms);
}

// The detail column is a short rendering of the parsed step that the test body builds again from
// the Step; its form depends on the kind. A new kind of step needs a case in that switch as well
// as rows here.
void tst_RemoteScript::steps_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind"); // Step::Kind, or -1 for no step
    QTest::addColumn<QString>("detail");
    using K = Step::Kind;
    QTest::newRow("blank") << "   " << -1 << "";
    QTest::newRow("comment") << "# press Play" << -1 << "";
    QTest::newRow("press one") << "press Play" << int(K::Press) << "47";
    // Quotes hold a name with a blank together as one word. The four words give keys 4, 22, 27 and
    // 6, in the order written; the last is the digit key 1, not key number 1.
    QTest::newRow("press several, quoted name")
        << "press Open/Close \"Up Arror\" key:27 1" << int(K::Press) << "4 22 27 6";
    QTest::newRow("press with a comment") << "press Stop # and then" << int(K::Press) << "45";
    // A carriage return left by a Windows line end must count as blank space. Taken as part of the
    // word, it would make "Stop" an unknown key.
    QTest::newRow("press with CR line end") << "press Stop\r" << int(K::Press) << "45";
    QTest::newRow("keypad") << "keypad 128" << int(K::Keypad) << "128";
    QTest::newRow("keypad hex") << "keypad $C8" << int(K::Keypad) << "200";
    QTest::newRow("wait") << "wait 1.5 s" << int(K::Wait) << "1500";
    QTest::newRow("expect is") << "expect Play_Mode is \"Play\" within 3 s" << int(K::ExpectIs)
                               << "Play_Mode=Play 3000";
    // The field name is written in lower case and comes back with the label's own spelling. The
    // blanks around the line are dropped, while those inside the quotes belong to the expected
    // text.
    QTest::newRow("expect is, text with blanks and #")
        << "  expect play_mode is \"Fast Forward *2\" within 500ms  " << int(K::ExpectIs)
        << "Play_Mode=Fast Forward *2 500";
    QTest::newRow("expect a number") << "expect Seconds_Number is \"59\" within 2 s"
                                     << int(K::ExpectIs) << "Seconds_Number=59 2000";
    QTest::newRow("expect Unknown") << "expect Tray_Status is \"Unknown\" within 0 s"
                                    << int(K::ExpectIs) << "Tray_Status=Unknown 0";
    QTest::newRow("expect becomes") << "expect Disc_Type becomes \"DVD\" within 10 s"
                                    << int(K::ExpectBecomes) << "Disc_Type=DVD 10000";
    QTest::newRow("expect changes") << "expect Seconds_Number changes within 3 s"
                                    << int(K::ExpectChanges) << "Seconds_Number 3000";
    // The dash stands for a step with neither a field nor a hex line, which any frame satisfies.
    QTest::newRow("expect any frame")
        << "expect frame within 2 s" << int(K::ExpectFrame) << "- 2000";
    QTest::newRow("expect frame of a field")
        << "expect frame Tray_Status within 2 s" << int(K::ExpectFrame) << "Tray_Status 2000";
    // The lower-case ff comes back as FF. The blank after "=" is part of the stored text: each
    // byte is kept with a blank before it, so the expected string is " 30 33 20 30 39 FF".
    QTest::newRow("expect frame by its line") << "expect frame \"30 33 20 30 39 ff\" within 2 s"
                                              << int(K::ExpectFrame) << "= 30 33 20 30 39 FF 2000";
}

void tst_RemoteScript::steps()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    std::optional<Step> step;
    std::string reason;
    // The 4 is an arbitrary line number that must come back in step->line. It differs from 0 and 1
    // so that a default or a fixed value would be noticed.
    QVERIFY2(ParseStep(Std(line), 4, step, reason), reason.c_str());
    // A blank or comment line is a success without a step: ParseStep returns true and leaves the
    // optional empty. Callers must therefore look at the step as well as at the result.
    if (kind < 0) {
        QVERIFY(!step);
        return;
    }
    QVERIFY(step);
    QCOMPARE(int(step->kind), kind);
    QCOMPARE(step->line, 4);
    QString seen;
    // Only the members that the step's kind uses are rendered, so a row says nothing about the
    // others. The time, for instance, is checked for waits and expectations but not for a press.
    switch (step->kind) {
    case Step::Kind::Press: {
        QStringList keys;
        for (int k : step->keys)
            keys << QString::number(k);
        seen = keys.join(' ');
        break;
    }
    case Step::Kind::Keypad:
        seen = QString::number(step->keypad);
        break;
    case Step::Kind::Wait:
        seen = QString::number(step->ms);
        break;
    case Step::Kind::ExpectIs:
    case Step::Kind::ExpectBecomes:
        seen = QString::fromLatin1(step->field->label) + "=" +
               QString::fromStdString(step->expected) + " " + QString::number(step->ms);
        break;
    case Step::Kind::ExpectChanges:
        seen = QString::fromLatin1(step->field->label) + " " + QString::number(step->ms);
        break;
    case Step::Kind::ExpectFrame:
        // The field is tested first because it may be null for this kind, unlike the other
        // expectations. Without a field, an empty expected text means any frame, and otherwise the
        // text is the frame's hex line.
        seen = (step->field              ? QString::fromLatin1(step->field->label)
                : step->expected.empty() ? QStringLiteral("-")
                                         : "=" + QString::fromStdString(step->expected)) +
               " " + QString::number(step->ms);
        break;
    }
    QCOMPARE(seen, detail);
    // The step's own text, for result lines, is the line without comment and outer blanks.
    QVERIFY(!QString::fromStdString(step->text).startsWith(' '));
    // Only the "press with a comment" row has these words, so it alone can fail here; for the
    // others the check holds by itself.
    QVERIFY(!QString::fromStdString(step->text).contains("# and then"));
}

void tst_RemoteScript::badSteps_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown step") << "push Play"
                                  << "unknown step \"push\"";
    QTest::newRow("press nothing") << "press"
                                   << "press needs at least one key";
    QTest::newRow("press a key number") << "press 47"
                                        << "a key number is written key:47";
    // Without quotes the line is split at the blank, so "Up" is looked up by itself and the
    // message names that word, not "Up Arror".
    QTest::newRow("name with a blank, unquoted") << "press Up Arror"
                                                 << "unknown key \"Up\"";
    // A script is stricter than ParseKeypad and the command line, which bring 300 to 200. Here the
    // line is refused, so a script can't send a number other than the one it states.
    QTest::newRow("keypad out of range") << "keypad 300"
                                         << "outside 1 to 200";
    QTest::newRow("keypad not a number") << "keypad ten"
                                         << "bad keypad number";
    QTest::newRow("keypad twice") << "keypad 1 2"
                                  << "keypad takes one number";
    QTest::newRow("wait without unit") << "wait 2"
                                       << "bad time \"2\"";
    QTest::newRow("unknown field") << "expect Play is \"Play\" within 1 s"
                                   << "unknown status field \"Play\"";
    // The text is checked against what the field can show while the script is parsed. A misspelt
    // expectation is thus reported at once instead of timing out during a run.
    QTest::newRow("text the field never shows") << "expect Play_Mode is \"Paused\" within 1 s"
                                                << "Play_Mode never reads \"Paused\"";
    QTest::newRow("word for a number field") << "expect Seconds_Number is \"five\" within 1 s"
                                             << "shows a number";
    QTest::newRow("text not quoted") << "expect Play_Mode is Play within 1 s"
                                     << "the text goes in double quotes";
    QTest::newRow("quote not closed") << "expect Play_Mode is \"Play within 1 s"
                                      << "double quote is not closed";
    QTest::newRow("no within") << "expect Play_Mode is \"Play\""
                               << "ends with \"within\"";
    QTest::newRow("within without time") << "expect frame within"
                                         << "needs a time";
    QTest::newRow("words after the time") << "expect frame within 1 s please"
                                          << "unexpected words after the time";
    QTest::newRow("neither is, becomes nor changes")
        << "expect Play_Mode turns \"Play\" within 1 s"
        << "is \"TEXT\", becomes \"TEXT\" or changes";
    QTest::newRow("becomes, text not quoted")
        << "expect Disc_Type becomes DVD within 10 s"
        << "the text goes in double quotes: expect Disc_Type becomes \"DVD\" within T";
    QTest::newRow("becomes a text the field never shows")
        << "expect Disc_Type becomes \"CD\" within 1 s"
        << "Disc_Type never reads \"CD\"";
    // FF ends a frame, so a hex line must have it exactly once, as the last byte. This row lacks
    // it, and the next one has it at the start too.
    QTest::newRow("hex line without FF") << "expect frame \"30 33\" within 1 s"
                                         << "does not end in FF";
    QTest::newRow("hex line with FF inside") << "expect frame \"FF 30 FF\" within 1 s"
                                             << "FF before its end";
    QTest::newRow("hex line not hex") << "expect frame \"3G FF\" within 1 s"
                                      << "bad hex line";
    // The NUL is appended as a QChar because one inside the literal would end the C string before
    // it reached the QString.
    QTest::newRow("a NUL") << QString("press Play") + QChar(0) << "NUL";
}

void tst_RemoteScript::badSteps()
{
    QFETCH(QString, line);
    QFETCH(QString, reason);
    std::optional<Step> step;
    std::string error;
    QVERIFY(!ParseStep(Std(line), 1, step, error));
    // A refused line must leave no half-built step behind, whatever had been read before the
    // error.
    QVERIFY(!step);
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    QVERIFY(error.find('\n') == std::string::npos);
}

void tst_RemoteScript::wholeScriptStopsAtTheFirstBadLine()
{
    const std::string script = "# demo\npress Play\n\nexpect Play_Mode is \"Play\" within 3 s\n"
                               "wait 2 parsecs\npress Stop\nbogus\n";
    std::vector<Step> steps;
    ScriptError error;
    QVERIFY(!ParseScript(script, steps, error));
    QCOMPARE(error.line, 5);
    QVERIFY2(QString::fromStdString(error.reason).contains("bad time"), error.reason.c_str());

    // The same vector and error are used again on purpose: the two steps counted below must be
    // those of this text, with nothing left of the failed parse. The text also has no newline at
    // its end, and its last line must still be read.
    QVERIFY(ParseScript("press Play\nexpect frame within 1 s", steps, error));
    QCOMPARE(steps.size(), std::size_t(2));
    QCOMPARE(steps[1].line, 2);
}

void tst_RemoteScript::windowsLineEndsReadAsUnixOnes_data()
{
    QTest::addColumn<QByteArray>("script");
    const QByteArray unix = "# tray, then play\n"
                            "press Open/Close   # the tray\n"
                            "\n"
                            "wait 500 ms\n"
                            "expect Play_Mode is \"Play\" within 3 s\n"
                            "expect frame \"30 33 20 30 39 FF\" within 1.5 s\n"
                            "keypad 128\n";
    QByteArray windows = unix;
    // The text has no carriage return yet, so each LF becomes exactly one CRLF. chopped(2) below
    // then removes the last pair whole.
    windows.replace("\n", "\r\n");
    QTest::newRow("LF") << unix;
    QTest::newRow("CRLF") << windows;
    QTest::newRow("CRLF, no line end after the last line") << windows.chopped(2);
    QTest::newRow("CRLF after a UTF-8 byte-order mark, as Notepad may save it")
        << QByteArray("\xEF\xBB\xBF") + windows;
}

void tst_RemoteScript::windowsLineEndsReadAsUnixOnes()
{
    QFETCH(QByteArray, script);
    const std::string reference =
        "# tray, then play\npress Open/Close   # the tray\n\nwait 500 ms\n"
        "expect Play_Mode is \"Play\" within 3 s\n"
        "expect frame \"30 33 20 30 39 FF\" within 1.5 s\nkeypad 128\n";
    std::vector<Step> expected;
    ScriptError error;
    QVERIFY(ParseScript(reference, expected, error));
    std::vector<Step> steps;
    QVERIFY2(ParseScript(script.toStdString(), steps, error), error.reason.c_str());
    // The sizes must agree before the loop, which indexes both vectors up to the size of the
    // first.
    QCOMPARE(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        QCOMPARE(steps[i].kind, expected[i].kind);
        // Comparing line numbers shows that CR and LF together end one line, not two; comparing
        // the text shows that no carriage return stays in what result lines print.
        QCOMPARE(steps[i].line, expected[i].line);
        QCOMPARE(steps[i].text, expected[i].text);
        QCOMPARE(steps[i].keys, expected[i].keys);
        QCOMPARE(steps[i].keypad, expected[i].keypad);
        QCOMPARE(steps[i].ms, expected[i].ms);
        QCOMPARE(steps[i].field, expected[i].field);
        QCOMPARE(steps[i].expected, expected[i].expected);
    }
}

// The expected column is the invocation as the test body writes it out again. Keys appear as
// numbers and times as milliseconds, so each row checks the conversion along with the parsing.
void tst_RemoteScript::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("keys") << QStringList{"keys"} << "keys";
    QTest::newRow("press") << QStringList{"--port", "/dev/x", "press", "Play", "key:4"}
                           << "press /dev/x 47,4 pause 0";
    QTest::newRow("press, options after, = form")
        << QStringList{"press", "Open/Close", "--pause=50", "--port=/dev/x"}
        << "press /dev/x 4 pause 50";
    // After "--" words are no longer read as options. The key's name is also given in another case
    // than in keys_data and still leads to key 37.
    QTest::newRow("key named like an option after --")
        << QStringList{"--port", "/dev/x", "press", "--", "Volumn -"} << "press /dev/x 37 pause 0";
    QTest::newRow("keypad clamped")
        << QStringList{"--port", "Com3", "keypad", "300"} << "keypad Com3 200 clamped";
    // A word starting with a minus sign would normally be taken for an option. After keypad a
    // negative number has to pass as the value, and it is then brought to 1.
    QTest::newRow("keypad negative number is no option")
        << QStringList{"--port", "Com3", "keypad", "-5"} << "keypad Com3 1 clamped";
    QTest::newRow("watch json") << QStringList{"--port", "/dev/x", "watch", "--json"}
                                << "watch /dev/x json";
    QTest::newRow("run") << QStringList{"--port", "/dev/x", "--log",   "l",    "run",
                                        "a",      "b",      "--junit", "j.xml"}
                         << "run /dev/x a,b junit j.xml log l";
    // 8 h is 8 * 3600 * 1000 = 28800000 ms. With --for alone the number of passes stays 0, and the
    // doubled blanks come from the empty junit and log paths.
    QTest::newRow("run all night")
        << QStringList{"--port", "/dev/x", "run", "a", "--for", "8h", "--record", "n.jsonl"}
        << "run /dev/x a junit  log  repeat 0 for 28800000 record n.jsonl";
    // 1h30m is 90 minutes, or 5400000 ms. Both limits may be given together, and each is kept as
    // written.
    QTest::newRow("run again and again, stopping at a failure")
        << QStringList{"--port", "/dev/x", "run", "a", "--repeat=20", "--stop-on-failure",
                       "--for",  "1h30m"}
        << "run /dev/x a junit  log  repeat 20 for 5400000 stop";
    QTest::newRow("report") << QStringList{"report", "n.jsonl", "--html", "n.html"}
                            << "report n.jsonl n.html silence 5000";
    // The option and its value stand between the recordings and must not disturb their order: b,
    // a, c, neither sorted nor regrouped. The 5000 is the silence in ms when --silence isn't
    // given.
    QTest::newRow("report of several recordings, in the order given")
        << QStringList{"report", "b.jsonl", "a.jsonl", "--html", "n.html", "c.jsonl"}
        << "report b.jsonl,a.jsonl,c.jsonl n.html silence 5000";
    QTest::newRow("report, shorter silences")
        << QStringList{"report", "--silence", "800 ms", "n.jsonl", "--html", "n.html"}
        << "report n.jsonl n.html silence 800";
    QTest::newRow("ports, JSON") << QStringList{"ports", "--json"} << "ports json";
    // "nonsense" is no key and no port is given, yet the line is accepted: asking for help sets
    // aside what would otherwise be errors.
    QTest::newRow("help wins") << QStringList{"press", "--help", "nonsense"} << "help";
    QTest::newRow("-h") << QStringList{"-h"} << "help";
    QTest::newRow("version") << QStringList{"--version"} << "version";
}

void tst_RemoteScript::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    Invocation inv;
    std::string error;
    QVERIFY2(ParseCommandLine(Args(args), inv, error), error.c_str());
    using C = Invocation::Command;
    QString seen;
    const QString port = QString::fromStdString(inv.port);
    switch (inv.command) {
    case C::Help:
        seen = "help";
        break;
    case C::Version:
        seen = "version";
        break;
    case C::Keys:
        seen = "keys";
        break;
    case C::Press: {
        QStringList keys;
        for (int k : inv.keys)
            keys << QString::number(k);
        seen = "press " + port + " " + keys.join(',') + " pause " + QString::number(inv.pauseMs);
        break;
    }
    case C::Keypad:
        seen = "keypad " + port + " " + QString::number(inv.keypad) +
               (inv.keypadClamped ? " clamped" : "");
        break;
    case C::Watch:
        seen = "watch " + port + (inv.json ? " json" : "");
        break;
    case C::Ports:
        seen = QString("ports") + (inv.json ? " json" : "");
        break;
    case C::Run: {
        QStringList scripts;
        for (const std::string &s : inv.scripts)
            scripts << QString::fromStdString(s);
        seen = "run " + port + " " + scripts.join(',') + " junit " +
               QString::fromStdString(inv.junitPath) + " log " +
               QString::fromStdString(inv.logPath);
        // A plain run leaves this tail out, so its row ends with the log path. When passes repeat
        // or a recording is kept, the limits are shown even where they are 0.
        if (inv.Repeats() || !inv.recordPath.empty())
            seen += " repeat " + QString::number(inv.repeat) + " for " +
                    QString::number(inv.forMs) +
                    (inv.recordPath.empty() ? ""
                                            : " record " + QString::fromStdString(inv.recordPath)) +
                    (inv.stopOnFailure ? " stop" : "");
        break;
    }
    case C::Report: {
        QStringList recordings;
        for (const std::string &r : inv.recordings)
            recordings << QString::fromStdString(r);
        seen = "report " + recordings.join(',') + " " + QString::fromStdString(inv.htmlPath) +
               " silence " + QString::number(inv.silenceMs);
        break;
    }
    }
    QCOMPARE(seen, expected);
}

// Each line has to be refused for the reason in its row. Some lines have a second fault, such as
// "--json=yes watch", which also lacks a port, so the rows fix which one is reported.
void tst_RemoteScript::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"send", "Play"} << "unknown command \"send\"";
    QTest::newRow("unknown option")
        << QStringList{"--baud", "9600", "keys"} << "unknown option --baud";
    QTest::newRow("no port") << QStringList{"press", "Play"} << "press needs the port";
    QTest::newRow("empty port") << QStringList{"--port", "", "watch"} << "--port needs a device";
    QTest::newRow("port without value") << QStringList{"watch", "--port"} << "--port needs a value";
    QTest::newRow("port twice") << QStringList{"--port", "a", "--port", "b", "watch"}
                                << "--port is given twice";
    QTest::newRow("unknown key") << QStringList{"--port", "a", "press", "Play", "Fly"}
                                 << "unknown key \"Fly\"";
    QTest::newRow("bad keypad number")
        << QStringList{"--port", "a", "keypad", "1x"} << "bad keypad number \"1x\"";
    QTest::newRow("two keypad numbers")
        << QStringList{"--port", "a", "keypad", "1", "2"} << "keypad takes one number";
    QTest::newRow("bad pause") << QStringList{"--port", "a", "press", "Play", "--pause", "fast"}
                               << "--pause: bad number of milliseconds";
    // One above the limit of 60000 ms; the message must state the range that is allowed.
    QTest::newRow("pause too long")
        << QStringList{"--port", "a", "press", "Play", "--pause", "60001"} << "give 0 to 60000";
    QTest::newRow("json with press")
        << QStringList{"--port", "a", "press", "Play", "--json"} << "--json does not go with press";
    QTest::newRow("junit with watch")
        << QStringList{"--port", "a", "watch", "--junit", "j"} << "--junit does not go with watch";
    QTest::newRow("port with keys")
        << QStringList{"--port", "a", "keys"} << "--port does not go with keys";
    QTest::newRow("run without scripts")
        << QStringList{"--port", "a", "run"} << "run needs at least one script";
    QTest::newRow("bad duration, no unit")
        << QStringList{"--port", "a", "run", "s", "--for", "8"} << "--for: bad duration \"8\"";
    // Units must run from large to small: 1h30m is accepted in commandLine_data, while the same
    // parts the other way round are not.
    QTest::newRow("bad duration, units out of order")
        << QStringList{"--port", "a", "run", "s", "--for", "30m1h"} << "--for: bad duration";
    QTest::newRow("duration under a second")
        << QStringList{"--port", "a", "run", "s", "--for", "0s"} << "shorter than a second";
    // 31 days are 744 hours, so 800 h is past the limit.
    QTest::newRow("duration over a month")
        << QStringList{"--port", "a", "run", "s", "--for", "800h"} << "longer than 31 days";
    QTest::newRow("no passes") << QStringList{"--port", "a", "run", "s", "--repeat", "0"}
                               << "--repeat needs a number of passes";
    QTest::newRow("repeat with press")
        << QStringList{"--port", "a", "press", "Play", "--repeat", "2"}
        << "--repeat does not go with press";
    QTest::newRow("report without a page")
        << QStringList{"report", "n.jsonl"} << "report needs --html FILE";
    QTest::newRow("report of no recording")
        << QStringList{"report", "--html", "x"} << "report needs at least one recording";
    QTest::newRow("report needs no port")
        << QStringList{"--port", "a", "report", "n", "--html", "x"}
        << "--port does not go with report";
    // A silence of zero length would match every gap between frames, so the value must be above 0
    // although "0 s" is a valid time elsewhere.
    QTest::newRow("silence of nothing")
        << QStringList{"report", "n", "--html", "x", "--silence", "0 s"} << "longer than 0";
    QTest::newRow("flag with a value")
        << QStringList{"--json=yes", "watch"} << "--json takes no value";
}

void tst_RemoteScript::badCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    Invocation inv;
    std::string error;
    QVERIFY(!ParseCommandLine(Args(args), inv, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    QVERIFY(error.find('\n') == std::string::npos);
}

namespace
{

// A run of one pass: Play pressed, the tray's and the play mode's frames, a failure, a long
// silence, an unknown frame and one too long to be one.
const std::string kRecorded =
    "{\"recording\":\"trevalo-remote\",\"format\":1,\"version\":\"1\",\"t\":0,"
    "\"w\":\"2026-12-16T01:00:00.000+00:00\",\"port\":\"/dev/x\",\"scripts\":[\"a\"]}\n"
    "{\"t\":0,\"line\":\"a:2\",\"text\":\"expect Play_Mode is \\\"Pause\\\" within 1 s\"}\n"
    "{\"t\":1,\"w\":\"2026-12-16T01:00:00.001+00:00\",\"pass\":1}\n"
    "{\"t\":2,\"w\":\"2026-12-16T01:00:00.002+00:00\",\"tx\":\"F7\",\"what\":\"key:47 Play\"}\n"
    "{\"t\":50,\"f\":\"3031203030FF\"}\n"
    "{\"t\":90,\"f\":\"3033203039FF\"}\n"
    "{\"t\":1003,\"w\":\"2026-12-16T01:00:01.003+00:00\",\"result\":\"FAIL\",\"line\":\"a:2\","
    "\"pass\":1,\"detail\":\"Play_Mode reads \\\"Play\\\" after 1 s\"}\n"
    "{\"t\":9000,\"f\":\"3043203030FF\"}\n"
    "{\"t\":9100,\"f\":\"41414141414141414141414141FF\"}\n"
    "{\"t\":9200,\"w\":\"2026-12-16T01:00:09.200+00:00\",\"end\":\"done\",\"status\":1,"
    "\"passes\":1}\n";

} // namespace

// A recording may stop anywhere, as when the program is killed while writing. The cuts are byte
// counts from the end of kRecorded, so changing its last two lines means counting again.
void tst_RemoteScript::recordingReadUpToItsLastWholeLine_data()
{
    QTest::addColumn<int>("cut"); // bytes left off the end
    QTest::addColumn<bool>("endedEarly");
    QTest::addColumn<int>("frames");
    QTest::newRow("whole") << 0 << false << 4;
    // The end line is 81 characters and its newline, so 82 bytes remove it whole. The four frame
    // lines before it remain.
    QTest::newRow("without its end line") << 82 << true << 4;
    // The 18 bytes beyond the end line fall inside the hex text of the last frame line. That line
    // is no longer whole and must be dropped, not reported as an error, which leaves three frames.
    QTest::newRow("cut in the middle of a frame's line") << 100 << true << 3;
}

void tst_RemoteScript::recordingReadUpToItsLastWholeLine()
{
    QFETCH(int, cut);
    QFETCH(bool, endedEarly);
    QFETCH(int, frames);
    remote::RunRecord record;
    remote::RecordingError error;
    const std::string text = kRecorded.substr(0, kRecorded.size() - std::size_t(cut));
    // 5000 is the silence threshold in ms. In this recording only the gap from 90 to 9000 ms
    // exceeds it.
    QVERIFY2(remote::ReadRecording(text, 5000, record, error), error.reason.c_str());
    QCOMPARE(record.endedEarly, endedEarly);
    QCOMPARE(record.frames, frames);
    QCOMPARE(record.lines.size(), std::size_t(1));
    QCOMPARE(record.lines[0].failed, 1);
    QCOMPARE(record.failures.size(), std::size_t(1));
    QCOMPARE(record.failures[0].t, 1003);
    QCOMPARE(record.failures[0].detail, std::string("Play_Mode reads \"Play\" after 1 s"));
    // The FAIL line has no step text of its own. The reader has to find it through "a:2" in the
    // line record near the start.
    QCOMPARE(record.failures[0].text, std::string("expect Play_Mode is \"Pause\" within 1 s"));
    QCOMPARE(record.keys.size(), std::size_t(1));
    // The tray opened at 50 ms, the play mode went to Play at 90 ms.
    const auto &tray = record.lanes[0];
    // Entry 0 covers the time before the first tray frame, so the change to Open is entry 1.
    QCOMPARE(tray.size(), std::size_t(2));
    QCOMPARE(tray[1].from, 50);
    QCOMPARE(tray[1].text, std::string("Open"));
    QCOMPARE(record.lanes[2].back().text, std::string("Play"));
    // 90 ms to 9000 ms without a frame.
    QCOMPARE(record.silences.size(), std::size_t(1));
    // The silence starts at the last frame before it, 90, and its length is 9000 - 90 = 8910. The
    // FAIL line at 1003 ms doesn't break it, since only frames count.
    QCOMPARE(record.silences[0].from, 90);
    QCOMPARE(record.silences[0].length, 8910);
    // The frame at 9000 ms is well formed but has no known meaning. It lies before either cut, so
    // the count is 1 in each row.
    QCOMPARE(record.unknownFrames, 1);
    // The overlong frame is 13 bytes of 41 and one FF, 14 in all. It counts among the four frames,
    // but its bytes are counted as outside; with the cut through its line, both counts lose it.
    QCOMPARE(record.bytesOutside, frames == 4 ? 14 : 0);
}

void tst_RemoteScript::jsonStringsHoldNoControlCharacter_data()
{
    // What watch --json prints and the recording holds: valid JSON that reads back as `read`.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("read");
    // The values are wrapped in QByteArray because Qt Test turns a plain C string into a QString,
    // which would not match the column's type.
    QTest::newRow("quote and backslash")
        << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"") << QString("a\"b\\c");
    QTest::newRow("title sequence in a port name")
        << QByteArray("\x1b]0;x\x07") << QByteArray("\"\\u001b]0;x\\u0007\"")
        << QString("\x1b]0;x\x07");
    QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray("\"\\u007f\"") << QString("\x7f");
    QTest::newRow("C1 CSI as UTF-8")
        << QByteArray("\xc2\x9b") << QByteArray("\"\\u009b\"") << QString(QChar(0x9b));
    QTest::newRow("Latin-1 byte read as its character")
        << QByteArray("caf\xe9") << QByteArray("\"caf\\u00e9\"") << QString::fromUtf8("café");
    QTest::newRow("UTF-8 kept") << QByteArray("播放 é") << QByteArray("\"播放 é\"")
                                << QString::fromUtf8("播放 é");
}

void tst_RemoteScript::jsonStringsHoldNoControlCharacter()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, json);
    QFETCH(QString, read);
    const QByteArray written = QByteArray::fromStdString(JsonString(text.toStdString()));
    QCOMPARE(written, json);
    QJsonParseError error{};
    // The string is put in an array because QJsonDocument takes an array or an object at the top
    // level, not a bare string.
    const QJsonDocument document = QJsonDocument::fromJson("[" + written + "]", &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.array().at(0).toString(), read);
}

// A Windows user reads COM12 and Ctrl+Break in the help, never a Linux device or signal; a Linux
// user the other way round.
void tst_RemoteScript::helpSpeaksTheSystemsLanguage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
#ifdef _WIN32
    QTest::newRow("a COM port") << "COM12" << true;
    QTest::newRow("a COM port above 9 in the device namespace") << "\\\\.\\COM12" << true;
    QTest::newRow("Ctrl+Break ends watch") << "Ctrl+Break" << true;
    QTest::newRow("the console window closing ends watch") << "console window" << true;
    QTest::newRow("no Linux device") << "/dev/" << false;
    QTest::newRow("no signal") << "SIGTERM" << false;
#else
    // The rows are chosen when the test is built, so each system checks only its own help text.
    // Rows with shown false guard against words of the other system getting in.
    QTest::newRow("a USB adapter's device") << "/dev/ttyUSB0" << true;
    QTest::newRow("SIGTERM ends watch") << "SIGTERM" << true;
    QTest::newRow("no Windows key") << "Ctrl+Break" << false;
    QTest::newRow("no Windows device namespace") << "\\\\.\\" << false;
#endif
}

void tst_RemoteScript::helpSpeaksTheSystemsLanguage()
{
    QFETCH(QString, text);
    QFETCH(bool, shown);
    const QString help = QString::fromStdString(HelpText());
    // One comparison serves both kinds of row: the text must be there when shown is true and
    // absent when it is false. A failure prints the whole help.
    QVERIFY2(help.contains(text) == shown, qPrintable(help));
}

// The guiless main creates a QCoreApplication, so the tests need no display. The .moc include
// below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_RemoteScript)
#include "tst_remote_script.moc"
