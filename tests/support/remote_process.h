// trevalo-remote as a process of its own, for the tests that run the built program: where it is,
// the example script from the source tree, and one run of it with its output taken in as it comes.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

// Generous: the machine may be busy and the build sanitized.
constexpr int kRemoteWaitMs = 30000;

// The built trevalo-remote in the build tree (see testBinaryDir()).
QString remotePath();
// The example script in the source tree.
QString examplePath();

// One run of trevalo-remote; killed at the end if it still runs.
class Remote
{
public:
    explicit Remote(const QStringList &args);
    ~Remote();
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;

    // Runs `modifier` in the child before the program starts (a session, a user of its own).
    void setChildModifier(const std::function<void()> &modifier);
    bool start();
    // Runs to the end; false when it did not end in time or did not exit normally.
    bool finish(int withinMs = kRemoteWaitMs);
    bool run(int withinMs = kRemoteWaitMs) { return start() && finish(withinMs); }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    int status() const { return process_.exitCode(); }

    // All of stdout and stderr so far.
    QString out();
    QString err();
    QStringList outLines() { return out().split('\n', Qt::SkipEmptyParts); }
    // Waits until stdout holds `count` lines.
    bool waitForLines(int count, int withinMs = kRemoteWaitMs);
    // Waits until `count` lines of stdout match, or the program ends.
    bool waitForOut(const QRegularExpression &pattern, int count = 1, int withinMs = kRemoteWaitMs);
    // Waits until stderr holds `text`, or the program ends.
    bool waitForErr(const QString &text, int withinMs = kRemoteWaitMs);
    void signal(int number);

private:
    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};
