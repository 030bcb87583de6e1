// trevalo-player-sim's command language: what each verb makes of its words, and the one-line
// reason for a line it refuses.
#include "commands.h"

#include <QTest>

using playersim::Command;
using Kind = playersim::Command::Kind;
// Lets QtTest keep a Kind in a data column. It has to stand at file scope, before addColumn and
// QFETCH use the type.
Q_DECLARE_METATYPE(Command::Kind)

class tst_SimCommands : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void refused_data();
    void refused();
};

// The rows give a value for every column, so a field that a verb doesn't use is checked too and
// must stay 0 or empty. A number lands in count or in delayMs depending on the verb: 47 for key in
// count, 250 for sleep in delayMs.
void tst_SimCommands::commands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("note");
    QTest::newRow("key") << "key 47" << Kind::Key << QByteArray() << 47 << 0 << "";
    QTest::newRow("status") << "status" << Kind::Status << QByteArray() << 0 << 0 << "";
    // The closing FF is added by the command; the user types just the two halves.
    QTest::newRow("frame as typed, lower case kept")
        << "frame 0a 2c" << Kind::Send << QByteArray("0a 2c\xFF") << 0 << 0 << "frame 0a 2c";
    // 30 and 33 are the characters 0 and 3 in ASCII. The FF at the end is the one typed: raw adds
    // none of its own.
    QTest::newRow("raw bytes in any case")
        << "raw 30 33 ff" << Kind::Send << QByteArray("03\xFF") << 0 << 0 << "raw bytes";
    // Three frames in one send. The literal is split after each \xFF because a hex escape takes
    // all the hex digits that follow, and would swallow the 03 of the next frame.
    QTest::newRow("unknown") << "unknown" << Kind::Send
                             << QByteArray("0C 00\xFF"
                                           "03 19\xFF"
                                           "02 08\xFF")
                             << 0 << 0 << "unknown item and values";
    // "03 0C" is 5 characters and the dashes are 9, which makes the 14 before FF.
    QTest::newRow("overlong by default 14 bytes")
        << "overlong" << Kind::Send << QByteArray("03 0C---------\xFF") << 0 << 0
        << "overlong frame, 14 bytes before FF";
    // With no words, both the 20 ms and the frame are defaults; the next row gives both.
    QTest::newRow("split by default")
        << "split" << Kind::Split << QByteArray("03 13\xFF") << 0 << 20 << "split 20 ms apart";
    QTest::newRow("split with a frame") << "split 5 03 09" << Kind::Split << QByteArray("03 09\xFF")
                                        << 0 << 5 << "split 5 ms apart";
    QTest::newRow("garbage") << "garbage 9" << Kind::Garbage << QByteArray() << 9 << 0 << "";
    // The value counts up from 00, one frame a step, and the whole burst is already laid out in
    // bytes, so count stays 0.
    QTest::newRow("burst of seconds") << "burst 2" << Kind::Send
                                      << QByteArray("0B 00\xFF"
                                                    "0B 01\xFF")
                                      << 0 << 0 << "burst of 2 frames";
    QTest::newRow("burst of a frame given") << "burst 2 03 09" << Kind::Send
                                            << QByteArray("03 09\xFF"
                                                          "03 09\xFF")
                                            << 0 << 0 << "burst of 2 frames";
    QTest::newRow("splitmode") << "splitmode 0" << Kind::SplitMode << QByteArray() << 0 << 0 << "";
    QTest::newRow("sleep after blanks and before a comment")
        << "\t sleep 250  # a while" << Kind::Sleep << QByteArray() << 0 << 250 << "";
    QTest::newRow("quit") << "quit" << Kind::Quit << QByteArray() << 0 << 0 << "";
    QTest::newRow("exit is quit") << "exit" << Kind::Quit << QByteArray() << 0 << 0 << "";
    QTest::newRow("help takes anything") << "help me" << Kind::Help << QByteArray() << 0 << 0 << "";
}

void tst_SimCommands::commands()
{
    QFETCH(QString, line);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(int, delayMs);
    QFETCH(QString, note);
    std::optional<Command> command;
    std::string error;
    QVERIFY2(playersim::ParseCommand(line.toStdString(), command, error), error.c_str());
    // A true result isn't enough, as a blank line gives that too. QVERIFY leaves the function on
    // failure, so the lines below don't read an empty optional.
    QVERIFY(command.has_value());
    QCOMPARE(command->kind, kind);
    QCOMPARE(QByteArray::fromStdString(command->bytes), bytes);
    QCOMPARE(command->count, count);
    QCOMPARE(command->delayMs, delayMs);
    QCOMPARE(QString::fromStdString(command->note), note);
}

void tst_SimCommands::refused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error"); // empty: no command and no error
    QTest::newRow("blank") << "   "
                           << "";
    // The text after the # would be a good command, but it must not be run.
    QTest::newRow("comment") << "# key 4"
                             << "";
    QTest::newRow("unknown verb") << "jump 3"
                                  << "unknown command 'jump'; try help";
    QTest::newRow("verbs are lower case") << "KEY 4"
                                          << "unknown command 'KEY'; try help";
    // One past the upper end of the range, 51. The overlong and garbage rows sit one below their
    // lower ends, 10 and 1.
    QTest::newRow("key 52") << "key 52"
                            << "'52' is not a number from 1 to 51";
    QTest::newRow("key without a number") << "key"
                                          << "wrong number of arguments for 'key'; try help";
    QTest::newRow("status with a word") << "status now"
                                        << "wrong number of arguments for 'status'; try help";
    QTest::newRow("frame of three characters") << "frame 031 09"
                                               << "a frame needs two item characters";
    QTest::newRow("raw alone") << "raw"
                               << "raw needs at least one byte";
    QTest::newRow("raw not hex") << "raw 3G"
                                 << "'3G' is not a byte in hex (00 to FF)";
    QTest::newRow("overlong too short") << "overlong 9"
                                        << "'9' is not a number from 10 to 100000";
    QTest::newRow("split with half a frame") << "split 5 03"
                                             << "split takes nothing, MS, or MS II VV";
    QTest::newRow("garbage none") << "garbage 0"
                                  << "'0' is not a number from 1 to 1000000";
    QTest::newRow("burst of three words") << "burst 2 03"
                                          << "burst takes N, or N II VV";
    // 3600000 ms is exactly an hour and the highest value let through, so this is one too many.
    QTest::newRow("sleep past an hour") << "sleep 3600001"
                                        << "'3600001' is not a number from 0 to 3600000";
    // The expected text may be just the start of the reason, so this row leaves open what follows
    // the verb.
    QTest::newRow("quit with a word") << "quit now"
                                      << "wrong number of arguments for 'quit'";
}

void tst_SimCommands::refused()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    std::optional<Command> command;
    std::string reason;
    const bool ok = playersim::ParseCommand(line.toStdString(), command, reason);
    // Holds for both kinds of row: neither a blank line nor a refused one may leave a command
    // behind.
    QVERIFY(!command.has_value());
    // Rows with no error need their own branch, since any string starts with an empty one and the
    // check at the end would prove nothing for them.
    if (error.isEmpty()) {
        QVERIFY(ok);
        return;
    }
    QVERIFY(!ok);
    // Compares the beginning only, and prints the real reason when it differs.
    QVERIFY2(QString::fromStdString(reason).startsWith(error), reason.c_str());
}

QTEST_APPLESS_MAIN(tst_SimCommands)
#include "tst_sim_commands.moc"
