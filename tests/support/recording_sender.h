// A SenderIo that records what the key sender asks of the window and the port, in order, so a test
// can check which bytes went out and where the pauses fell.
#pragma once

#include "hex.h"
#include "keys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// What a refused write throws here; the real port throws its own error, the key sender only lets
// it pass.
class WriteRefused : public std::runtime_error
{
public:
    WriteRefused() : std::runtime_error("Write error") {}
};

class RecordingSender : public trevalo::SenderIo
{
public:
    // One entry per call: "write C9", "ask", "pause", "plain <text>", "warning <text>".
    std::vector<std::string> events;
    std::vector<std::uint8_t> written; // bytes whose write returned
    std::vector<std::string> plainMessages;
    std::vector<std::string> warnings;

    // Answer of PauseSelected(); given how many times it has been asked before (0 at first).
    std::function<bool(int)> pauseAnswer = [](int) { return false; };
    // The write with this number (1 for the first) throws WriteRefused; 0 never.
    int refuseWriteNumber = 0;

    int writeCalls = 0;
    int asks = 0;
    int pauses = 0;

    void WriteByte(std::uint8_t byte) override
    {
        ++writeCalls;
        if (writeCalls == refuseWriteNumber) {
            events.push_back("refused " + Hex(byte));
            throw WriteRefused();
        }
        written.push_back(byte);
        events.push_back("write " + Hex(byte));
    }
    void PlainMessage(const std::string &text) override
    {
        plainMessages.push_back(text);
        events.push_back("plain " + text);
    }
    void Warning(const std::string &text) override
    {
        warnings.push_back(text);
        events.push_back("warning " + text);
    }
    bool PauseSelected() override
    {
        events.push_back("ask");
        return pauseAnswer(asks++);
    }
    void Pause() override
    {
        ++pauses;
        events.push_back("pause");
    }

    static std::string Hex(std::uint8_t byte)
    {
        return {trevalo::HexDigit(byte >> 4u), trevalo::HexDigit(byte)};
    }
};

// The written bytes, for comparing with a QByteArray.
inline QByteArray Bytes(const std::vector<std::uint8_t> &bytes)
{
    QByteArray out;
    for (std::uint8_t b : bytes)
        out.append(char(b));
    return out;
}

// The recorded events, for comparing with a QStringList.
inline QStringList Events(const RecordingSender &io)
{
    QStringList out;
    for (const std::string &e : io.events)
        out.append(QString::fromStdString(e));
    return out;
}
