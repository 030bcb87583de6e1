// A pseudo-terminal pair that plays the player: the program opens slavePath(), the test reads and
// writes the master side.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

class PtyPair
{
public:
    PtyPair();  // QFAIL-free: check isOpen()
    ~PtyPair(); // closes both ends

    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const { return master_ >= 0; }
    QString slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Writes everything to the master side (the player talking).
    bool write(const QByteArray &bytes);
    // Reads what has arrived from the program within the given time; stops early once `atLeast`
    // bytes have been read.
    QByteArray read(std::chrono::milliseconds within, int atLeast = 1 << 30);
    // Reads until nothing more has arrived for `quiet`: the whole backlog of a line that moves
    // again.
    QByteArray drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
    // Closes the master: the program sees the device go away.
    void closeMaster();
    // termios of the slave as the driver holds it now.
    bool slaveAttributes(struct termios *out) const;

private:
    int master_ = -1;
    int slaveKeeper_ = -1; // keeps the slave configured between opens by the program
    QString slavePath_;
};
