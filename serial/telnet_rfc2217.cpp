// The telnet side of a line behind a device server: see telnet_rfc2217.h.
#include "telnet_rfc2217.h"

namespace telnet
{

namespace
{

// A subnegotiation longer than any COM-PORT-OPTION answer is read to its end and kept no longer:
// a server that never ends one costs no memory.
constexpr std::size_t kLongestSub = 64;

// Options this side agrees to perform when the server sends DO. Any other option gets WONT.
bool WeOffer(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// COM-PORT is missing here on purpose: this side offers that option and the server agrees with DO,
// so a server's own WILL for it is answered with DONT.
bool WeAccept(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

// Reads at most the first four bytes, most significant first: 00 00 25 80 gives 9600. An empty
// value gives 0, so callers have to check the size separately.
std::uint32_t BigEndian(const unsigned char *value, std::size_t size)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i)
        v = (v << 8) | value[i];
    return v;
}

// Only the value is escaped. The head and the closing IAC SE are framing and must go out as they
// are, while an undoubled 0xFF inside the value would be read as the start of a command.
void AppendSub(Bytes &out, unsigned char command, const Bytes &value)
{
    const unsigned char head[] = {kIac, kSb, kComPort, command};
    for (const unsigned char c : head)
        out.push_back(c);
    EscapeData(value.data(), value.size(), out);
    out.push_back(kIac);
    out.push_back(kSe);
}

} // namespace

// Doubles each 0xFF so that the peer takes it for data: 41 FF 42 becomes 41 FF FF 42. Appends to
// `out` and keeps what is already there.
void EscapeData(const unsigned char *bytes, std::size_t count, Bytes &out)
{
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == kIac)
            out.push_back(kIac);
    }
}

// Sends nothing. Start() gives the opening offers, and the line settings follow once the server
// has agreed to COM-PORT.
Client::Client(const LineSettings &settings) : settings_(settings) {}

std::uint8_t Client::ParityValue(TParity parity)
{
    switch (parity) {
    case paNone:
        return 1;
    case paOdd:
        return 2;
    case paEven:
        return 3;
    case paMark:
        return 4;
    case paSpace:
        return 5;
    }
    return 1;
}

// RFC 2217 has no size below 5, so da4 is sent as 5; OnComPortAnswer then refuses da4 even when
// the server confirms the 5.
std::uint8_t Client::DataSizeValue(TDatabits bits)
{
    return bits == da4 ? 5 : std::uint8_t(4 + int(bits));
}

// The result is a code, not a count: 2 is two stop bits, but 3 is one and a half.
std::uint8_t Client::StopSizeValue(TStopbits bits)
{
    switch (bits) {
    case sb10:
        return 1;
    case sb20:
        return 2;
    case sb15:
        return 3;
    }
    return 1;
}

void Client::Send(Bytes &out, unsigned char verb, unsigned char option)
{
    // One byte at a time: GCC 12 at -O3 takes a three-byte insert for an overflow.
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

// What is offered here is noted in said_, so the server's matching DO or WILL counts as its answer
// and draws no further reply. Without that, each side could keep acknowledging the other.
Bytes Client::Start()
{
    Bytes out;
    for (const unsigned char option : {kBinary, kSuppressGoAhead}) {
        Send(out, kWill, option);
        Send(out, kDo, option);
        said_[option].will = true;
        said_[option].doo = true;
    }
    Send(out, kWill, kComPort);
    said_[kComPort].will = true;
    return out;
}

// Before the server has agreed to COM-PORT the settings are only stored, and OnOption sends them
// when the DO arrives. A failed negotiation is final: later requests send nothing.
void Client::Request(const LineSettings &settings, Bytes &out)
{
    settings_ = settings;
    if (stage_ == Stage::Failed)
        return;
    stage_ = Stage::Negotiating;
    if (comPortAgreed_)
        AskSettings(out);
}

void Client::AskSettings(Bytes &out)
{
    const auto baud = std::uint32_t(settings_.baudRate);
    AppendSub(out, kSetBaudRate,
              {std::uint8_t(baud >> 24), std::uint8_t(baud >> 16), std::uint8_t(baud >> 8),
               std::uint8_t(baud)});
    AppendSub(out, kSetDataSize, {DataSizeValue(settings_.databits)});
    AppendSub(out, kSetParity, {ParityValue(settings_.parity)});
    AppendSub(out, kSetStopSize, {StopSizeValue(settings_.stopbits)});
    // Only asks to hear when the transmitter runs empty; the server need not acknowledge it.
    AppendSub(out, kSetLineStateMask, {kTransmitterEmpty});
    // One bit per command whose answer is awaited. The line state mask has no bit, so a server
    // that ignores it doesn't keep the stage from reaching Ready.
    pendingAnswers_ =
        (1u << kSetBaudRate) | (1u << kSetDataSize) | (1u << kSetParity) | (1u << kSetStopSize);
}

// The first failure stands; later ones don't overwrite its cause or value. A client that was
// already Ready can still fail.
void Client::Fail(Failure failure, std::uint32_t value)
{
    if (stage_ == Stage::Failed)
        return;
    stage_ = Stage::Failed;
    failure_ = failure;
    refusedValue_ = value;
}

// Splits the stream into line data and telnet commands, appending to `data` and `reply`. The
// position is kept in read_, verb_ and sub_ between calls, so a command cut in two by the network
// continues with the next call's bytes. For example, 41 FF FF 42 yields the data 41 FF 42.
void Client::Feed(const unsigned char *bytes, std::size_t count, Bytes &data, Bytes &reply)
{
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        switch (read_) {
        case Read::Data:
            if (c == kIac)
                read_ = Read::Iac;
            else
                data.push_back(c);
            break;
        case Read::Iac:
            if (c == kIac) {
                data.push_back(kIac);
                read_ = Read::Data;
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                verb_ = c;
                read_ = Read::Option;
            } else if (c == kSb) {
                sub_.clear();
                read_ = Read::Sub;
            } else {
                read_ = Read::Data; // NOP, GA, a stray SE and the like carry nothing here
            }
            break;
        case Read::Option:
            // Set only by a complete option command or subnegotiation; a doubled 0xFF in the data
            // is no sign of telnet.
            heardTelnet_ = true;
            OnOption(verb_, c, reply);
            read_ = Read::Data;
            break;
        case Read::Sub:
            if (c == kIac)
                read_ = Read::SubIac;
            else if (sub_.size() < kLongestSub)
                sub_.push_back(c);
            break;
        case Read::SubIac:
            if (c == kSe) {
                heardTelnet_ = true;
                OnSubnegotiation(reply);
                read_ = Read::Data;
            } else {
                // IAC IAC is a 0xFF of the value; anything else is taken as part of it too.
                if (sub_.size() < kLongestSub)
                    sub_.push_back(c);
                read_ = Read::Sub;
            }
            break;
        }
    }
}

// Answers a given verb for an option at most once, with said_ as the memory, so repeated requests
// can't start an endless exchange.
void Client::OnOption(unsigned char verb, unsigned char option, Bytes &reply)
{
    Said &said = said_[option];
    switch (verb) {
    case kWill: // the server offers to do something on its side
        if (WeAccept(option)) {
            if (!said.doo)
                Send(reply, kDo, option);
            said.doo = true;
        } else if (!said.dont) {
            Send(reply, kDont, option);
            said.dont = true;
        }
        break;
    case kWont:
        break; // its answer to our DO, or a refusal: nothing to answer
    case kDo:  // the server asks this side to do something
        if (WeOffer(option)) {
            if (!said.will)
                Send(reply, kWill, option);
            said.will = true;
            if (option == kComPort && !comPortAgreed_) {
                // Set once, so a repeated DO doesn't send the settings a second time.
                comPortAgreed_ = true;
                if (stage_ == Stage::Negotiating)
                    AskSettings(reply);
            }
        } else if (!said.wont) {
            Send(reply, kWont, option);
            said.wont = true;
        }
        break;
    case kDont:
        // Without COM-PORT the line can't be set at all, so this ends the negotiation; a DONT for
        // another option is ignored.
        if (option == kComPort)
            Fail(Failure::NoComPort, 0);
        break;
    default:
        break;
    }
}

void Client::OnSubnegotiation(Bytes &reply)
{
    (void)reply;
    // The first byte is the option and the second the command; the rest, possibly nothing, is the
    // value.
    if (sub_.size() < 2 || sub_[0] != kComPort)
        return;
    OnComPortAnswer(sub_[1], sub_.data() + 2, sub_.size() - 2);
}

void Client::OnComPortAnswer(unsigned char command, const unsigned char *value, std::size_t size)
{
    if (command == kNotifyLineState) {
        // Counted in any stage, even after a failure, since this check comes before those on stage
        // and pending answers.
        if (size >= 1 && (value[0] & kTransmitterEmpty) != 0)
            ++transmitterEmptyCount_;
        return;
    }
    // Also bounds the shift below: `asked` lies between 1 and kSetStopSize.
    if (command <= kServerOffset || command > kServerOffset + kSetStopSize)
        return; // modem state and the rest: not asked for, nothing to check
    const unsigned asked = command - kServerOffset;
    if ((pendingAnswers_ & (1u << asked)) == 0 || stage_ != Stage::Negotiating)
        return; // an answer to nothing outstanding
    const std::uint32_t got = BigEndian(value, size);
    std::uint32_t wanted = 0;
    Failure failure = Failure::None;
    switch (asked) {
    case kSetBaudRate:
        wanted = std::uint32_t(settings_.baudRate);
        failure = Failure::BaudRefused;
        break;
    case kSetDataSize:
        wanted = DataSizeValue(settings_.databits);
        failure = Failure::DataSizeRefused;
        break;
    case kSetParity:
        wanted = ParityValue(settings_.parity);
        failure = Failure::ParityRefused;
        break;
    // Only the stop size can get here, as the pending check has let through just the four commands
    // AskSettings marked.
    default:
        wanted = StopSizeValue(settings_.stopbits);
        failure = Failure::StopSizeRefused;
        break;
    }
    const std::size_t expectedSize = asked == kSetBaudRate ? 4 : 1;
    // The server answers with the value now in force, so anything but the requested one is a
    // refusal. The size must fit too: an empty answer would otherwise read as 0.
    if (size != expectedSize || got != wanted ||
        (asked == kSetDataSize && settings_.databits == da4)) {
        Fail(failure, got);
        return;
    }
    // Answers may come in any order; the stage becomes Ready with the last of the four.
    pendingAnswers_ &= ~(1u << asked);
    if (pendingAnswers_ == 0)
        stage_ = Stage::Ready;
}

} // namespace telnet
