// The player's end of the serial line: a new pseudo-terminal or a real serial device, set to the
// console's line (4800 baud, 8 data bits, space parity, 1 stop bit, raw). POSIX only.
#pragma once

#include <string>

namespace playersim
{

class SerialLine
{
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Creates a pseudo-terminal. The console opens path(); the player reads and writes fd().
    // The player keeps the console's side open as well, so that its line settings stay as set
    // here between the console's opens and a console that closes is no hang-up. Returns false
    // with error set when the system gives no pseudo-terminal.
    bool OpenPseudoTerminal(std::string &error);

    // Opens the serial device at path for this program alone and sets the line. Returns false
    // with error set when it can't be opened or set.
    bool OpenDevice(const std::string &path, std::string &error);

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    bool isPseudoTerminal() const { return keeper_ >= 0; }

    // Bytes written but not yet taken by the other side: on a pseudo-terminal those the console
    // has not read, on a device those the UART has not sent. -1 when the driver won't say.
    int UnsentBytes() const;

    // The line settings as the driver holds them now, in words.
    std::string DescribeSettings() const;

private:
    void Close();

    int fd_ = -1;     // non-blocking; the player's end
    int keeper_ = -1; // the console's end of a pseudo-terminal, held open
    std::string path_;
};

} // namespace playersim
