// The telnet side of a line behind a device server (RFC 854 with RFC 2217's COM-PORT-OPTION):
// bytes from the server in, the line's data and the bytes to send back out, and where the
// negotiation of the line settings stands. Plain C++ with no sockets and no clock, so that the
// protocol is tested from tables and fuzzed; the socket and the deadlines are the caller's.
// Its own rather than libtelnet's or gensio's: neither is in the Windows kit, gensio brings an
// event loop of its own beside Qt's, and the part of telnet a serial line needs (0xFF doubled, the
// four option verbs, subnegotiation) is small next to the COM-PORT-OPTION checks, which are this
// program's either way.
#pragma once

#include "port_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace telnet
{

using Bytes = std::vector<unsigned char>;

// The telnet bytes this layer speaks.
enum : unsigned char {
    kSe = 240,
    kSb = 250,
    kWill = 251,
    kWont = 252,
    kDo = 253,
    kDont = 254,
    kIac = 255,
    kBinary = 0,
    kSuppressGoAhead = 3,
    kComPort = 44,
};

// COM-PORT-OPTION commands, client to server; the server answers each with the command plus 100.
enum : unsigned char {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetLineStateMask = 10,
    kServerOffset = 100,
    kNotifyLineState = 106,
};

// The line-state bit that says the server's transmitter (shift register) is empty.
constexpr unsigned char kTransmitterEmpty = 0x40;

// Appends `count` bytes of line data to `out` as telnet carries them: every 0xFF doubled.
void EscapeData(const unsigned char *bytes, std::size_t count, Bytes &out);

// Where the negotiation stands.
enum class Stage {
    Negotiating, // waiting for the server's answers
    Ready,       // every setting asked for was acknowledged with the value asked for
    Failed       // see Failure()
};

// Why the negotiation failed.
enum class Failure {
    None,
    NoComPort,       // the server refused COM-PORT-OPTION (WONT/DONT)
    BaudRefused,     // it answered SET-BAUDRATE with another speed
    DataSizeRefused, // ... SET-DATASIZE with another size
    ParityRefused,   // ... SET-PARITY with another parity
    StopSizeRefused  // ... SET-STOPSIZE with other stop bits
};

// A telnet client for one connection. It asks for binary transmission both ways, no go-ahead,
// and COM-PORT-OPTION; once the server agrees to the last, it asks for the line settings and
// checks each acknowledgement. It never sends SET-CONTROL: the handshake and the modem lines
// (DTR, RTS) stay as the server has them. Options it does not know are refused.
class Client
{
public:
    // `settings`: the speed, data bits, parity and stop bits to ask for; flow control is not
    // negotiated. Settings RFC 2217 has no value for (da4) are asked for as the nearest (5 bits)
    // and fail on the server's answer.
    explicit Client(const LineSettings &settings);

    // The bytes that open the negotiation; send them first, once.
    Bytes Start();

    // Takes bytes from the server, in order, split anywhere. Appends the line's data (unescaped)
    // to `data` and what must be sent back (answers to the server's options, the settings once
    // COM-PORT-OPTION is agreed) to `reply`.
    void Feed(const unsigned char *bytes, std::size_t count, Bytes &data, Bytes &reply);

    // Asks for new settings on a Ready connection: appends the requests to `out` and goes back
    // to Negotiating until they are acknowledged.
    void Request(const LineSettings &settings, Bytes &out);

    Stage GetStage() const { return stage_; }
    Failure GetFailure() const { return failure_; }
    // Whether any telnet command has come from the server yet: a server that speaks none is not
    // a telnet server.
    bool HeardTelnet() const { return heardTelnet_; }
    // The value the server answered for the setting that failed (0 when none).
    std::uint32_t RefusedValue() const { return refusedValue_; }

    // The server's line-state notifications: whether it has ever said that its transmitter is
    // empty (so that it can tell), and how many such notifications have come so far.
    bool ReportsTransmitterEmpty() const { return transmitterEmptyCount_ > 0; }
    std::uint64_t TransmitterEmptyCount() const { return transmitterEmptyCount_; }

    // RFC 2217's values for the settings (parity: 1 none, 2 odd, 3 even, 4 mark, 5 space;
    // stop bits: 1 one, 2 two, 3 one and a half).
    static std::uint8_t ParityValue(TParity parity);
    static std::uint8_t DataSizeValue(TDatabits bits);
    static std::uint8_t StopSizeValue(TStopbits bits);

private:
    enum class Read { Data, Iac, Option, Sub, SubIac };
    // What this side has said about an option, so that each answer is given once.
    struct Said {
        bool will = false; // WILL sent (our side)
        bool doo = false;  // DO sent (their side)
        bool wont = false; // WONT sent
        bool dont = false; // DONT sent
    };

    void OnOption(unsigned char verb, unsigned char option, Bytes &reply);
    void OnSubnegotiation(Bytes &reply);
    void OnComPortAnswer(unsigned char command, const unsigned char *value, std::size_t size);
    void AskSettings(Bytes &out);
    void Fail(Failure failure, std::uint32_t value);
    static void Send(Bytes &out, unsigned char verb, unsigned char option);

    LineSettings settings_;
    Stage stage_ = Stage::Negotiating;
    Failure failure_ = Failure::None;
    std::uint32_t refusedValue_ = 0;
    bool heardTelnet_ = false;
    bool comPortAgreed_ = false;
    unsigned pendingAnswers_ = 0; // bit (1 << command) for each setting not yet acknowledged
    std::uint64_t transmitterEmptyCount_ = 0;

    Read read_ = Read::Data;
    unsigned char verb_ = 0;
    Bytes sub_; // the subnegotiation being read, without IAC SB and IAC SE
    Said said_[256];
};

} // namespace telnet
