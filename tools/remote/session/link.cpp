// The port's Link: TComm opened as the console opens it, read by the console's receiver.
#include "link.h"

#include "system_text.h"
#include "visible_text.h"

#include <QEventLoop>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace remote
{

namespace
{

// How often a port that is not there (yet, or again) is tried: often enough that a replugged
// adapter is taken within a fraction of a second, seldom enough to cost nothing while it is away.
constexpr int kRetryMs = 200;

} // namespace

// The port as the receiver reads it, keeping a copy of every byte taken for the log.
class Link::Source : public trevalo::ByteSource
{
public:
    explicit Source(TComm &comm) : comm_(comm) {}
    int InQueCount() override { return comm_.InQueCount(); }
    int Read(void *buffer, int count) override
    {
        const int n = comm_.Read(buffer, count);
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        for (int i = 0; i < n; ++i)
            taken.push_back(bytes[i]);
        return n;
    }
    std::vector<std::uint8_t> taken;

private:
    TComm &comm_;
};

Link::Link(ByteLog &log, QObject *parent) : QObject(parent), log_(log)
{
    connect(&comm_, &TComm::OnRxChar, this, [this] { Receive(); });
    // The port reports a loss here once (unless a write met it first: Send reports that one).
    comm_.SetErrorHandler([this](const std::exception &error) {
        if (dynamic_cast<const EPortLost *>(&error) != nullptr)
            Lose(error.what());
        else
            tooltext::PrintLine(stderr, std::string("trevalo-remote: ") + error.what());
    });
}

Link::~Link()
{
    Close();
}

bool Link::Open(const std::string &device, std::string &error)
{
    const std::optional<std::string> path =
        IsNetworkPortName(device) ? std::optional<std::string>(device) : HostPortName(device);
    std::string named = "the port " + device;
    if (path && *path != device)
        named += " (" + *path + ")";
    if (device.empty() || !path) {
        error = "no port given: --port needs a device, like /dev/ttyUSB0 or Com1";
        return false;
    }
    comm_.SetDeviceName(QString::fromLocal8Bit(device.c_str()));
    comm_.SetNetworkNames(true);
    try {
        comm_.Open();
    } catch (const ECommError &e) {
        const std::string refused = comm_.LastRefusedSetting();
        comm_.Close();
        // The port object's text ends in a blank, which reads as a stray one inside brackets.
        std::string what = e.what();
        while (!what.empty() && what.back() == ' ')
            what.pop_back();
        error = "can't use " + named + ": it refused " +
                (refused.empty() ? "the line settings" : refused) + " (" + what + ")";
        return false;
    }
    if (!comm_.Enabled()) {
        error = OpenError(named);
        return false;
    }
    device_ = device;
    lost_ = false;
    if (log_.IsOpen())
        log_.Note("port " + device + (path && *path != device ? " (" + *path + ")" : "") +
                  (device.rfind("socket://", 0) == 0
                       ? " open: raw TCP, the line as the server has set it"
                       : " open: 4800 baud, 8 data bits, space parity, 1 stop bit"));
    return true;
}

std::string Link::OpenError(const std::string &named) const
{
#ifdef _WIN32
    const std::string text =
        IsNetworkPortName(comm_.DeviceName().toStdString())
            ? TComm::ErrorText(comm_.LastOpenError())
            : tooltext::WindowsErrorText(static_cast<unsigned long>(comm_.LastOpenError()));
#else
    const std::string text = TComm::ErrorText(comm_.LastOpenError());
#endif
    switch (comm_.LastOpenFailure()) {
    case OpenFailure::NotSerialLine:
        return "can't use " + named + ": it is not a serial line";
    case OpenFailure::Busy:
        return "can't open " + named + ": " + text + " (is another program using it?)";
    case OpenFailure::NoPermission: {
        const std::string group = comm_.LastOpenDeviceGroup();
        if (group.empty())
            return "can't open " + named + ": " + text;
        return "can't open " + named + ": " + text + " (members of the group " + group +
               " may use it, and this user is not one: add the user to " + group +
               " and log in again)";
    }
    case OpenFailure::LockFile:
        return "can't open " + named + ": its lock file can't be made: " + text;
    case OpenFailure::UnreadableLock:
        return "can't open " + named + ": " + comm_.LastOpenDetail();
    case OpenFailure::NoSuchDevice:
        // A server that can't be reached is no line of this machine's, so the listing can't help.
        if (IsNetworkPortName(comm_.DeviceName().toStdString()))
            break;
        return "can't open " + named + ": " + text + " (trevalo-remote ports lists the lines here)";
    case OpenFailure::None:
    case OpenFailure::Other:
        break;
    }
    return "can't open " + named + ": " + text;
}

bool Link::OpenWaiting(const std::string &device, std::int64_t waitMs, std::string &error)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (Open(device, error))
            return true;
        const OpenFailure failure = comm_.LastOpenFailure();
        const bool worthWaiting =
            failure == OpenFailure::NoSuchDevice || failure == OpenFailure::Busy;
        if (!worthWaiting || waited.elapsed() >= waitMs || waitStopped_)
            return false;
        // The event loop runs meanwhile, so that a stop request is taken, and ends the pause.
        QEventLoop pause;
        QTimer::singleShot(kRetryMs, &pause, &QEventLoop::quit);
        pause_ = &pause;
        pause.exec();
        pause_ = nullptr;
        if (waitStopped_)
            return false;
    }
}

void Link::StopWaiting()
{
    waitStopped_ = true;
    if (pause_ != nullptr)
        pause_->quit();
}

void Link::TryReconnect()
{
    std::string error;
    if (Open(device_, error)) {
        retry_->stop();
        state_ = trevalo::FormState(); // a frame cut by the loss is no frame
        log_.Note("port " + device_ + " back after " + std::to_string(awayFor_.elapsed()) + " ms");
        if (OnBack)
            OnBack();
        return;
    }
    if (awayFor_.elapsed() < reconnectMs_)
        return;
    retry_->stop();
    const std::string message = awayMessage_ + "; not back within " +
                                std::to_string(reconnectMs_ / 1000) + " s (" + error + ")";
    log_.Note(message);
    if (OnLost)
        OnLost(message);
}

void Link::Close()
{
    if (retry_ != nullptr)
        retry_->stop();
    if (comm_.Enabled() && log_.IsOpen())
        log_.Note("port " + device_ + " closed");
    comm_.Close();
}

Link::WriteResult Link::Send(std::uint8_t byte, const std::string &what, std::string &error)
{
    if (lost_ || !comm_.Enabled()) {
        error = "the port " + device_ + " is not open";
        return WriteResult::Lost;
    }
    int written = 0;
    try {
        written = comm_.Write(&byte, 1);
    } catch (const ECommError &e) {
        error = "the port " + device_ + " failed on writing: " + e.what();
        while (!error.empty() && error.back() == ' ')
            error.pop_back();
        log_.Note("not sent: " + what + ": " + error);
        // The adapter reports a lost device once more from the event loop; a write it merely
        // refused would not be reported at all. Either way the line is of no more use.
        QMetaObject::invokeMethod(
            this, [this, error] { Lose(error); }, Qt::QueuedConnection);
        return WriteResult::Lost;
    }
    const WallClock::time_point now = WallClock::now();
    if (written != 1) {
        error = "the port " + device_ + " did not take the byte within " +
                std::to_string(comm_.WriteTimeout()) + " ms; it was dropped";
        log_.Note("not sent: " + what + ": " + error);
        return WriteResult::TimedOut;
    }
    log_.Sent(now, byte, what);
    return WriteResult::Sent;
}

void Link::Receive()
{
    const WallClock::time_point arrived = WallClock::now();
    Source source(comm_);
    FrameSink sink(arrived);
    try {
        trevalo::Comm1RxChar(state_, source, sink);
    } catch (const std::exception &e) {
        tooltext::PrintLine(stderr, std::string("trevalo-remote: receiving: ") + e.what());
    }
    log_.Received(arrived, source.taken);
    for (const Frame &frame : sink.frames) {
        if (OnFrame)
            OnFrame(frame);
    }
}

void Link::Lose(const std::string &message)
{
    if (lost_)
        return;
    lost_ = true;
    log_.Note(message);
    comm_.Close();
    if (reconnectMs_ > 0) {
        awayMessage_ = message;
        awayFor_.start();
        if (retry_ == nullptr) {
            retry_ = new QTimer(this);
            retry_->setInterval(kRetryMs);
            connect(retry_, &QTimer::timeout, this, [this] { TryReconnect(); });
        }
        retry_->start();
        if (OnAway)
            OnAway(message);
        return;
    }
    if (OnLost)
        OnLost(message);
}

} // namespace remote
