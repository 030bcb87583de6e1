// A line behind a device server: see network_port.h.
#include "network_port.h"

#include "net_socket.h"
#include "telnet_rfc2217.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

namespace sysport::network
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr char kSocketScheme[] = "socket://";

// What the output may hold before Offer says it has no room: a few key presses' worth is plenty,
// and a server that stops reading must not make it grow.
constexpr std::size_t kOutboxLimit = 4096;
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerPump = 16;

// A server that has said nothing of telnet this long after the connection is taken for one that
// speaks none (a raw port, or some other service).
constexpr int kFirstTelnetMs = 5000;

bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

struct Address {
    bool telnet = false;
    std::string host;
    std::string port;
};

// "rfc2217://HOST:PORT" or "socket://HOST:PORT"; HOST may be an IPv6 address in brackets.
std::optional<Address> ParseName(const std::string &name)
{
    Address a;
    std::string rest;
    if (StartsWithNoCase(name, kRfc2217Scheme)) {
        a.telnet = true;
        rest = name.substr(std::strlen(kRfc2217Scheme));
    } else if (StartsWithNoCase(name, kSocketScheme)) {
        rest = name.substr(std::strlen(kSocketScheme));
    } else {
        return std::nullopt;
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    a.host = rest.substr(0, colon);
    a.port = rest.substr(colon + 1);
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
    else if (a.host.find(':') != std::string::npos)
        return std::nullopt; // an IPv6 address needs its brackets
    const bool hostOk = !a.host.empty() && std::none_of(a.host.begin(), a.host.end(), [](char c) {
        return c == '/' || c == '[' || c == ']' || unsigned(c) <= ' ' || c == 0x7f;
    });
    const bool portDigits =
        !a.port.empty() && a.port.size() <= 5 && a.port[0] != '0' &&
        std::all_of(a.port.begin(), a.port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!hostOk || !portDigits || std::stol(a.port) > 65535)
        return std::nullopt;
    return a;
}

int FailureCode(telnet::Failure failure, const LineSettings &settings)
{
    switch (failure) {
    case telnet::Failure::NoComPort:
        return kNoComPort;
    case telnet::Failure::BaudRefused:
        return kBaudRefused;
    case telnet::Failure::DataSizeRefused:
        return kDataSizeRefused;
    case telnet::Failure::ParityRefused:
        return kParityRefused + int(settings.parity);
    case telnet::Failure::StopSizeRefused:
        return kStopSizeRefused;
    case telnet::Failure::None:
        break;
    }
    return kNoAcknowledgement;
}

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

} // namespace

bool IsNetworkName(const std::string &name)
{
    return StartsWithNoCase(name, kRfc2217Scheme) || StartsWithNoCase(name, kSocketScheme);
}

bool IsNetworkCode(int code)
{
    return code > kCodeBase && code <= kCodeEnd;
}

std::string CodeText(int code)
{
    static const char *const kParities[] = {"no", "odd", "even", "mark", "space"};
    if (code >= kParityRefused && code < kParityRefused + 5)
        return std::string("the server refused ") + kParities[code - kParityRefused] + " parity";
    switch (code) {
    case kUnknownHost:
        return "no such host: the resolver knows no address for it";
    case kBadName:
        return "not a network port name: give rfc2217://HOST:PORT or socket://HOST:PORT, with "
               "PORT from 1 to 65535";
    case kClosed:
        return "the server closed the connection";
    case kNoTelnet:
        return "the server speaks no telnet (nothing of RFC 2217 within 5 s; for a raw TCP "
               "port give socket://)";
    case kNoComPort:
        return "the server refused RFC 2217's COM-PORT-OPTION, so the line settings can't be set";
    case kNoAcknowledgement:
        return "the server did not acknowledge the line settings within 10 s";
    case kBaudRefused:
        return "the server refused the speed";
    case kDataSizeRefused:
        return "the server refused the data bits";
    case kStopSizeRefused:
        return "the server refused the stop bits";
    case kUnsupportedSetting:
        return "the setting can't be had over the network";
    case kServerBusy:
        return "the server sent a message instead of the line and closed the connection (ser2net "
               "does so while another client holds the line)";
    default:
        return {};
    }
}

// One piece of what goes to the server: line data, or telnet's own (answers, settings). Pieces
// go out whole and in order; only line data not yet begun may be thrown away.
struct Piece {
    telnet::Bytes bytes;
    std::size_t sent = 0;
    bool data = false;
};

struct Port::Impl final : public PortOutput {
    net::Handle socket = net::kNoSocket;
    bool telnetLine = false;
    std::optional<telnet::Client> client;
    LineSettings settings;
    PortEvents events;
    std::unique_ptr<QSocketNotifier> notifier;
    // Counts opens and closes: an event's callback may close the port under the reader's feet.
    unsigned long session = 0;

    std::deque<Piece> outbox;
    // Line data taken from the server and not yet handed to the owner (it came while the owner
    // waited in Open or Write, or ahead of a loss).
    telnet::Bytes received;
    bool flushQueued = false;
    int lossCode = 0; // the connection's failure, once found
    bool lossReported = false;
    // Whether the press just written waits for the server's word that its transmitter is empty,
    // and how many such words had come before it.
    bool awaitingEmpty = false;
    std::uint64_t emptyCountAtWrite = 0;

    ~Impl() override { Shut(); }

    void Shut()
    {
        notifier.reset();
        net::Close(socket);
        socket = net::kNoSocket;
        client.reset();
        outbox.clear();
        received.clear();
        flushQueued = false;
        lossCode = 0;
        lossReported = false;
        awaitingEmpty = false;
        ++session;
    }

    std::size_t OutboxBytes() const
    {
        std::size_t n = 0;
        for (const Piece &p : outbox)
            n += p.bytes.size() - p.sent;
        return n;
    }

    void Queue(telnet::Bytes bytes, bool data)
    {
        if (!bytes.empty())
            outbox.push_back({std::move(bytes), 0, data});
    }

    void Lose(int code)
    {
        if (lossCode != 0)
            return;
        lossCode = code;
        if (notifier)
            notifier->setEnabled(false);
    }

    // Sends what the system takes now.
    void SendQueued()
    {
        while (!outbox.empty() && lossCode == 0) {
            Piece &p = outbox.front();
            int error = 0;
            const long n =
                net::Send(socket, p.bytes.data() + p.sent, long(p.bytes.size() - p.sent), &error);
            if (n < 0) {
                Lose(error);
                return;
            }
            p.sent += std::size_t(n);
            if (p.sent < p.bytes.size())
                return;
            outbox.pop_front();
        }
    }

    // Reads what the server has sent, bounded, without waiting: line data into `received`,
    // telnet's answers into the outbox.
    void Pump()
    {
        unsigned char buffer[kReadChunk];
        for (int round = 0; round < kReadsPerPump && lossCode == 0; ++round) {
            int error = 0;
            const long n = net::Receive(socket, buffer, long(sizeof buffer), &error);
            if (n == 0) {
                Lose(kClosed);
                return;
            }
            if (n < 0) {
                if (error != 0)
                    Lose(error);
                return;
            }
            if (client) {
                telnet::Bytes reply;
                client->Feed(buffer, std::size_t(n), received, reply);
                Queue(std::move(reply), false);
            } else {
                received.insert(received.end(), buffer, buffer + n);
            }
            if (std::size_t(n) < sizeof buffer)
                break;
        }
        SendQueued();
    }

    // Hands the owner what came and, once, the loss; from the event loop only.
    void Flush()
    {
        flushQueued = false;
        const unsigned long mine = session;
        if (!received.empty()) {
            telnet::Bytes bytes;
            bytes.swap(received);
            if (events.received)
                events.received(bytes.data(), bytes.size());
            if (session != mine)
                return;
        }
        if (lossCode != 0 && !lossReported) {
            lossReported = true;
            if (events.lost)
                events.lost(lossCode);
        }
    }

    void ScheduleFlush()
    {
        if (flushQueued || !notifier || (received.empty() && (lossCode == 0 || lossReported)))
            return;
        flushQueued = true;
        const unsigned long mine = session;
        QTimer::singleShot(0, notifier.get(), [this, mine] {
            if (session == mine)
                Flush();
        });
    }

    void OnReadable()
    {
        Pump();
        Flush();
    }

    // Waits, bounded, until `done` holds, reading and sending meanwhile. False on the deadline or
    // a loss.
    template <typename Done> bool WaitUntil(Done done, Clock::time_point deadline)
    {
        for (;;) {
            Pump();
            if (done())
                return true;
            if (lossCode != 0)
                return false;
            const int left = MillisecondsLeft(deadline);
            if (left == 0)
                return false;
            int error = 0;
            const bool writing = OutboxBytes() > 0;
            if (!net::Wait(socket, writing, long(std::min(left, 100)) * 1000, &error)) {
                Lose(error);
                return false;
            }
        }
    }

    // Why a connection that ended before it was of use ended: a server that sent words of its own
    // first turned this client away; one that merely closed (whether a read or a write found
    // it) closed.
    int EarlyEnd() const
    {
        if (!received.empty())
            return kServerBusy;
        return net::ClosedByPeer(lossCode) ? int(kClosed) : lossCode;
    }

    // A raw line is of use once the server has not turned it away at once: 0, or why it did.
    int Settle()
    {
        WaitUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(kRawSettleMs));
        return lossCode != 0 ? EarlyEnd() : 0;
    }

    // The negotiation of a telnet line: 0, or why it failed.
    int Negotiate(Clock::time_point deadline)
    {
        const auto firstTelnet = Clock::now() + std::chrono::milliseconds(kFirstTelnetMs);
        const bool settled = WaitUntil(
            [this, firstTelnet] {
                return client->GetStage() != telnet::Stage::Negotiating ||
                       (!client->HeardTelnet() && Clock::now() >= firstTelnet);
            },
            deadline);
        if (lossCode != 0)
            return EarlyEnd();
        if (!client->HeardTelnet())
            return kNoTelnet;
        if (!settled)
            return kNoAcknowledgement;
        if (client->GetStage() == telnet::Stage::Failed)
            return FailureCode(client->GetFailure(), settings);
        return 0;
    }

    // PortOutput.
    long Offer(const unsigned char *bytes, long count, int *error) override
    {
        // What the server has said so far decides whether it tells of an empty transmitter.
        Pump();
        ScheduleFlush();
        if (lossCode != 0) {
            *error = lossCode;
            return -1;
        }
        if (OutboxBytes() >= kOutboxLimit)
            return 0;
        telnet::Bytes piece;
        if (telnetLine)
            telnet::EscapeData(bytes, std::size_t(count), piece);
        else
            piece.assign(bytes, bytes + count);
        Queue(std::move(piece), true);
        awaitingEmpty = client && client->ReportsTransmitterEmpty();
        emptyCountAtWrite = client ? client->TransmitterEmptyCount() : 0;
        SendQueued();
        return count;
    }

    long Unsent(int *error) override
    {
        Pump();
        ScheduleFlush();
        if (lossCode != 0) {
            *error = lossCode;
            return -1;
        }
        long unsent = long(OutboxBytes());
        if (unsent == 0 && awaitingEmpty) {
            if (client->TransmitterEmptyCount() > emptyCountAtWrite)
                awaitingEmpty = false;
            else
                unsent = 1;
        }
        return unsent;
    }

    bool WaitForRoom(long microseconds, int *error) override
    {
        if (!net::Wait(socket, true, microseconds, error))
            return false;
        Pump();
        ScheduleFlush();
        *error = lossCode;
        return lossCode == 0;
    }

    void WaitForDrain(long microseconds) override
    {
        int error = 0;
        if (net::Wait(socket, OutboxBytes() > 0, microseconds, &error))
            Pump();
        else
            Lose(error);
        ScheduleFlush();
    }

    void DiscardUnsent() override
    {
        outbox.erase(std::remove_if(outbox.begin(), outbox.end(),
                                    [](const Piece &p) { return p.data && p.sent == 0; }),
                     outbox.end());
        awaitingEmpty = false;
    }
};

Port::Port() : impl_(std::make_unique<Impl>()) {}

Port::~Port() = default;

OpenResult Port::Open(const std::string &name, const LineSettings &settings, PortEvents events)
{
    OpenResult result;
    const std::optional<Address> address = ParseName(name);
    if (!address) {
        result.error = kBadName;
        result.failure = OpenFailure::NoSuchDevice;
        return result;
    }
    if (address->telnet && settings.databits == da4) {
        result.error = kUnsupportedSetting;
        result.failure = OpenFailure::Other;
        return result;
    }
    Impl &p = *impl_;
    p.Shut();
    // The server not there (refused, unreachable, unknown, no answer in time) is what a wait
    // for the port waits out, as for a device that is not there yet.
    const net::Connected connected = net::Connect(address->host, address->port, kConnectMs);
    if (connected.socket == net::kNoSocket) {
        result.error = connected.error;
        result.failure = OpenFailure::NoSuchDevice;
        return result;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kNegotiationMs);
    p.socket = connected.socket;
    p.telnetLine = address->telnet;
    p.settings = settings;
    if (p.telnetLine) {
        p.client.emplace(settings);
        p.Queue(p.client->Start(), false);
    }
    if (const int failed = p.telnetLine ? p.Negotiate(deadline) : p.Settle()) {
        p.Shut();
        result.error = failed;
        result.failure = failed == kServerBusy                     ? OpenFailure::Busy
                         : failed == kClosed || failed < kCodeBase ? OpenFailure::NoSuchDevice
                                                                   : OpenFailure::Other;
        return result;
    }
    p.events = std::move(events);
    p.notifier = std::make_unique<QSocketNotifier>(qintptr(p.socket), QSocketNotifier::Read);
    QObject::connect(p.notifier.get(), &QSocketNotifier::activated, p.notifier.get(),
                     [&p] { p.OnReadable(); });
    // What came with the negotiation is the owner's once the event loop runs.
    p.ScheduleFlush();
    return result;
}

bool Port::IsOpen() const
{
    return impl_->socket != net::kNoSocket;
}

int Port::Apply(const LineSettings &settings)
{
    Impl &p = *impl_;
    if (!p.client)
        return 0; // a raw line's settings are the server's
    if (p.lossCode != 0)
        return p.lossCode;
    if (settings.databits == da4)
        return kUnsupportedSetting;
    const LineSettings &had = p.settings;
    if (settings.baudRate == had.baudRate && settings.parity == had.parity &&
        settings.databits == had.databits && settings.stopbits == had.stopbits)
        return 0;
    telnet::Bytes request;
    p.client->Request(settings, request);
    p.Queue(std::move(request), false);
    p.settings = settings;
    const int failed = p.Negotiate(Clock::now() + std::chrono::milliseconds(kNegotiationMs));
    p.ScheduleFlush();
    return failed;
}

PortOutput &Port::Output()
{
    return *impl_;
}

int Port::Failure()
{
    return impl_->lossCode;
}

void Port::Close(int drainMs)
{
    Impl &p = *impl_;
    if (p.socket == net::kNoSocket)
        return;
    // What was written goes out first, bounded; what the server sends meanwhile is not read.
    p.notifier.reset();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(drainMs, 0));
    while (p.lossCode == 0 && p.OutboxBytes() > 0 && MillisecondsLeft(deadline) > 0) {
        p.SendQueued();
        int error = 0;
        if (p.OutboxBytes() > 0 &&
            !net::Wait(p.socket, true, long(MillisecondsLeft(deadline)) * 1000, &error))
            break;
    }
    p.Shut();
}

} // namespace sysport::network

namespace sysport
{

OpenResult Port::OpenNetwork(const std::string &name, const LineSettings &settings,
                             PortEvents events)
{
    auto port = std::make_unique<network::Port>();
    const OpenResult result = port->Open(name, settings, std::move(events));
    if (result.error == 0)
        network_ = std::move(port);
    return result;
}

void Port::CloseNetwork(int drainMs)
{
    network_->Close(drainMs);
    network_.reset();
}

} // namespace sysport
