/*
 * Models a disc player as a state machine driven by remote keys and the passing of time, and
 * answers both by appending status reports to a list that the caller sends. PressKey lets Advance
 * run what is already due, hands the key to its handler, then runs Advance again; Advance finishes
 * a disc read and calls Tick for the clock periods that have passed. The handlers keep one rule:
 * nextTick_ is set exactly while the mode is Playing, Forward or Rewind. Entering Stopped also
 * puts elapsed_ back to 0, whereas the menu and a pause keep the position.
 */
#include "player.h"

#include "keys.h"
#include "status_frame.h"

namespace playersim
{

namespace item = trevalo::status_item;
namespace key = trevalo::key;
namespace value = trevalo::status_value;

namespace
{

// A player that was stalled (suspended, or the machine overloaded) catches up at most this many
// ticks, so that it does not flood the line with a backlog of time reports.
constexpr int kMaxCatchUpTicks = 5;

} // namespace

// The disc counts as already read, because discReadyAt_ starts empty: a player that is on with its
// tray closed can play from the first key. chapterSeconds and tickMs must be above 0, as Chapter
// divides by the one and Advance steps by the other.
Player::Player(const PlayerSettings &settings)
    : settings_(settings), powerOn_(settings.powerOn), trayOpen_(settings.trayOpen)
{
}

bool Player::DiscReady() const
{
    return powerOn_ && !trayOpen_ && !discReadyAt_ && settings_.discType != value::kNoDisc;
}

int Player::Chapter() const
{
    // With 300 s chapters, 299 s is in chapter 1 and 300 s in chapter 2. The cap is needed at the
    // end of the title: with 20 chapters, 6000 s would give 21, and Tick can ask before it has
    // handled the end.
    const std::int64_t chapter = elapsed_ / settings_.chapterSeconds + 1;
    return static_cast<int>(chapter < settings_.chapterCount ? chapter : settings_.chapterCount);
}

int Player::PlayModeValue() const
{
    switch (mode_) {
    case Mode::Playing:
        return value::kPlay;
    case Mode::Paused:
        return value::kPause;
    case Mode::Forward:
        // Scan keeps speed_ at 2, 4 or 8 in these modes, so what is neither 2 nor 4 is 8.
        return speed_ == 2 ? value::kForward2 : speed_ == 4 ? value::kForward4 : value::kForward8;
    case Mode::Rewind:
        return speed_ == 2 ? value::kRewind2 : speed_ == 4 ? value::kRewind4 : value::kRewind8;
    case Mode::Menu:
        return value::kRootMenu;
    case Mode::Stopped:
        break;
    }
    return value::kStop;
}

int Player::RepeatValue() const
{
    // Relies on the repeat codes following kRepeatOff in the order of repeat_.
    return value::kRepeatOff + repeat_;
}

void Player::ForgetTime()
{
    // No real time value is -1, so the next ReportTime sends all five fields even without its all
    // flag.
    for (int &last : lastTime_)
        last = -1;
}

void Player::ReportTime(bool all, std::vector<StatusReport> &out)
{
    // The order must match lastTime_ and the item codes counted up from kTitle. With 300 s
    // chapters, 3725 s gives title 1, chapter 13, 1 h, 2 min, 5 s.
    const int now[5] = {1, Chapter(), static_cast<int>(elapsed_ / 3600),
                        static_cast<int>(elapsed_ / 60 % 60), static_cast<int>(elapsed_ % 60)};
    for (int i = 0; i < 5; ++i) {
        // The seconds go out on every report: that is the heartbeat the console sees.
        if (all || i == 4 || now[i] != lastTime_[i])
            out.push_back({item::kTitle + i, now[i] > 99 ? 99 : now[i]});
        // Remembers the value before the cap at 99, so a step from chapter 100 to 101 still counts
        // as a change and sends 99 again.
        lastTime_[i] = now[i];
    }
}

void Player::Tick(std::vector<StatusReport> &out)
{
    // Taken before the position moves, so that chapter repeat can tell whether this tick crossed a
    // boundary.
    const int chapterBefore = Chapter();
    const std::int64_t titleSeconds =
        static_cast<std::int64_t>(settings_.chapterSeconds) * settings_.chapterCount;
    if (mode_ == Mode::Rewind) {
        elapsed_ -= speed_;
        if (elapsed_ <= 0) {
            // Rewinding into the start of the title resumes normal play, as players do.
            elapsed_ = 0;
            mode_ = Mode::Playing;
            speed_ = 1;
            out.push_back({item::kPlayMode, value::kPlay});
        }
    } else {
        elapsed_ += mode_ == Mode::Forward ? speed_ : 1;
        // Chapter repeat: at x8 from 298 s the tick lands on 306 s, in chapter 2, and goes back to
        // 0 s, the start of chapter 1.
        if (repeat_ == 1 && Chapter() != chapterBefore)
            elapsed_ = static_cast<std::int64_t>(chapterBefore - 1) * settings_.chapterSeconds;
        if (elapsed_ >= titleSeconds) {
            if (repeat_ >= 2) {
                elapsed_ = 0;
            } else {
                // Stopping the clock also ends the loop in Advance. The return skips ReportTime,
                // which would fill lastTime_ again and send a time after the stop.
                mode_ = Mode::Stopped;
                speed_ = 1;
                elapsed_ = 0;
                StopClock();
                ForgetTime();
                out.push_back({item::kPlayMode, value::kStop});
                return;
            }
        }
    }
    ReportTime(false, out);
}

void Player::Advance(Millis now, std::vector<StatusReport> &out)
{
    if (discReadyAt_ && now >= *discReadyAt_) {
        discReadyAt_.reset();
        out.push_back({item::kDiscType, settings_.discType});
    }
    if (!nextTick_)
        return;
    // With 1000 ms ticks, a tick due at 1000 and now at 20000, the next tick moves to 15000. The
    // ticks passed over are lost to elapsed_, so play falls behind real time instead of jumping.
    if (now - *nextTick_ > static_cast<Millis>(kMaxCatchUpTicks) * settings_.tickMs)
        *nextTick_ = now - static_cast<Millis>(kMaxCatchUpTicks) * settings_.tickMs;
    // The due time moves on before Tick runs, because Tick may empty nextTick_. Adding to the old
    // due time rather than to now keeps late calls from making the clock drift.
    while (nextTick_ && now >= *nextTick_) {
        *nextTick_ += settings_.tickMs;
        Tick(out);
    }
}

std::optional<Millis> Player::NextDeadline() const
{
    // The result may already be in the past when Advance has not run since; a caller must then not
    // wait at all.
    if (discReadyAt_ && (!nextTick_ || *discReadyAt_ < *nextTick_))
        return discReadyAt_;
    return nextTick_;
}

void Player::ReportAll(std::vector<StatusReport> &out)
{
    if (!powerOn_) {
        out.push_back({item::kPower, value::kPowerOff});
        out.push_back({item::kPcb, value::kPcbOff});
        return;
    }
    out.push_back({item::kPower, value::kPowerOn});
    out.push_back({item::kPcb, value::kPcbOn});
    out.push_back({item::kTray, trayOpen_ ? value::kTrayOpen : value::kTrayClose});
    if (!trayOpen_) {
        out.push_back({item::kDiscType, discReadyAt_ ? value::kDiscRead : settings_.discType});
    }
    // Both reports use the same item, so the repeat mode, sent second, is the one that stands.
    out.push_back({item::kRepeat, ab_ ? value::kAbOn : value::kAbOff});
    out.push_back({item::kRepeat, RepeatValue()});
    out.push_back({item::kPlayMode, muted_ ? value::kMute : value::kUnMute});
    out.push_back({item::kPlayMode, zoomed_ ? value::kZoomOn : value::kZoomOff});
    // The play mode goes last among the play-mode reports, so that the console ends up showing it.
    out.push_back({item::kPlayMode, PlayModeValue()});
    if (mode_ != Mode::Stopped && mode_ != Mode::Menu)
        ReportTime(true, out);
}

std::string Player::PressKey(int keyNumber, Millis now, std::vector<StatusReport> &out)
{
    // Runs first so that overdue events are reported ahead of the key and under the old state. If
    // a disc is due at 500 ms and Play comes at 520 ms, the disc type goes out and Play then finds
    // the disc ready.
    Advance(now, out);
    if (!powerOn_ && keyNumber != key::kStandby)
        return "in standby: only Standby answers";
    std::string note;
    switch (keyNumber) {
    case key::kStandby:
        note = Standby(out);
        break;
    case key::kOpenClose:
        note = OpenClose(now, out);
        break;
    case key::kPlay:
        note = Play(now, out);
        break;
    case key::kStop:
        note = Stop(out);
        break;
    case key::kPause:
        note = Pause(now, out);
        break;
    case key::kForward:
        note = Scan(true, now, out);
        break;
    case key::kRewind:
        note = Scan(false, now, out);
        break;
    case key::kNext:
        note = Skip(true, out);
        break;
    case key::kPrev:
        note = Skip(false, out);
        break;
    case key::kMenu:
    case key::kTitle:
        note = Menu(out);
        break;
    case key::kEnter:
        // Menu keeps elapsed_, so Enter goes on from where the menu was called up.
        if (mode_ != Mode::Menu)
            return "Enter answers only in the menu";
        note = Play(now, out);
        break;
    // Mute, zoom and A-B flip a flag and report it, with or without a disc; Tick does not look at
    // them.
    case key::kMute:
        muted_ = !muted_;
        out.push_back({item::kPlayMode, muted_ ? value::kMute : value::kUnMute});
        note = muted_ ? "muted" : "sound on";
        break;
    case key::kZoom:
        zoomed_ = !zoomed_;
        out.push_back({item::kPlayMode, zoomed_ ? value::kZoomOn : value::kZoomOff});
        note = zoomed_ ? "zoom on" : "zoom off";
        break;
    case key::kRepeat:
        repeat_ = (repeat_ + 1) % 4;
        out.push_back({item::kRepeat, RepeatValue()});
        note = "repeat mode " + std::to_string(repeat_);
        break;
    case key::kAb:
        ab_ = !ab_;
        out.push_back({item::kRepeat, ab_ ? value::kAbOn : value::kAbOff});
        note = ab_ ? "A-B repeat on" : "A-B repeat off";
        break;
    case key::kDisplay:
        ReportAll(out);
        note = "reports every status";
        break;
    default:
        return "no status for this key";
    }
    // A disc read of zero length is finished at once.
    Advance(now, out);
    return note;
}

std::string Player::Standby(std::vector<StatusReport> &out)
{
    // Playback state is reset in both directions, while repeat, A-B, mute and zoom survive
    // standby.
    powerOn_ = !powerOn_;
    mode_ = Mode::Stopped;
    speed_ = 1;
    elapsed_ = 0;
    StopClock();
    ForgetTime();
    if (!powerOn_) {
        // Whatever was being read is forgotten; waking up finds the disc already known.
        discReadyAt_.reset();
        out.push_back({item::kPower, value::kPowerOff});
        out.push_back({item::kPcb, value::kPcbOff});
        return "standby";
    }
    out.push_back({item::kPower, value::kPowerOn});
    out.push_back({item::kPcb, value::kPcbOn});
    out.push_back({item::kTray, trayOpen_ ? value::kTrayOpen : value::kTrayClose});
    if (!trayOpen_)
        out.push_back({item::kDiscType, settings_.discType});
    out.push_back({item::kRepeat, RepeatValue()});
    out.push_back({item::kPlayMode, value::kStop});
    return "power on";
}

std::string Player::OpenClose(Millis now, std::vector<StatusReport> &out)
{
    trayOpen_ = !trayOpen_;
    if (trayOpen_) {
        mode_ = Mode::Stopped;
        speed_ = 1;
        elapsed_ = 0;
        StopClock();
        ForgetTime();
        discReadyAt_.reset();
        out.push_back({item::kTray, value::kTrayOpen});
        return "tray open";
    }
    out.push_back({item::kTray, value::kTrayClose});
    out.push_back({item::kDiscType, value::kDiscRead});
    // Until Advance clears this, DiscReady is false and Play answers "not available". An empty
    // tray goes through the same wait before kNoDisc is reported.
    discReadyAt_ = now + settings_.discLoadMs;
    return "tray closed, reading the disc";
}

std::string Player::Play(Millis now, std::vector<StatusReport> &out)
{
    if (!DiscReady()) {
        out.push_back({item::kPlayMode, value::kNotAvailable});
        return "nothing to play";
    }
    const Mode before = mode_;
    // Returns before StartClock, which would push the next tick a whole period away at every
    // press.
    if (before == Mode::Playing) {
        out.push_back({item::kPlayMode, value::kPlay});
        return "already playing";
    }
    mode_ = Mode::Playing;
    speed_ = 1;
    StartClock(now);
    out.push_back({item::kPlayMode, value::kPlay});
    if (before == Mode::Stopped || before == Mode::Menu) {
        ReportTime(true, out);
        return "playing from " + std::to_string(elapsed_) + " s";
    }
    return "playing";
}

std::string Player::Stop(std::vector<StatusReport> &out)
{
    if (!DiscReady()) {
        out.push_back({item::kPlayMode, value::kNotAvailable});
        return "nothing to stop";
    }
    mode_ = Mode::Stopped;
    speed_ = 1;
    elapsed_ = 0;
    StopClock();
    ForgetTime();
    out.push_back({item::kPlayMode, value::kStop});
    return "stopped";
}

std::string Player::Pause(Millis now, std::vector<StatusReport> &out)
{
    if (DiscReady() &&
        (mode_ == Mode::Playing || mode_ == Mode::Forward || mode_ == Mode::Rewind)) {
        // A paused scan forgets its speed: the next press resumes normal play.
        mode_ = Mode::Paused;
        speed_ = 1;
        StopClock();
        out.push_back({item::kPlayMode, value::kPause});
        return "paused";
    }
    if (DiscReady() && mode_ == Mode::Paused) {
        mode_ = Mode::Playing;
        StartClock(now);
        out.push_back({item::kPlayMode, value::kPlay});
        return "playing";
    }
    out.push_back({item::kPlayMode, value::kNotAvailable});
    return "pause needs a playing disc";
}

std::string Player::Scan(bool forward, Millis now, std::vector<StatusReport> &out)
{
    if (!DiscReady() || mode_ == Mode::Stopped || mode_ == Mode::Menu) {
        out.push_back({item::kPlayMode, value::kNotAvailable});
        return "scanning needs a playing disc";
    }
    const Mode wanted = forward ? Mode::Forward : Mode::Rewind;
    // Must come before the doubling, which would otherwise make the speed 16. Presses in one
    // direction give x2, x4, x8, then play; the other direction starts at x2 again.
    if (mode_ == wanted && speed_ == 8) {
        // The fourth press returns to normal speed.
        mode_ = Mode::Playing;
        speed_ = 1;
    } else if (mode_ == wanted) {
        speed_ *= 2;
    } else {
        // Only a pause has stopped the clock here; a scan begun during play keeps the tick already
        // scheduled.
        if (mode_ == Mode::Paused)
            StartClock(now);
        mode_ = wanted;
        speed_ = 2;
    }
    out.push_back({item::kPlayMode, PlayModeValue()});
    return mode_ == Mode::Playing
               ? std::string("playing")
               : (forward ? "fast forward x" : "rewind x") + std::to_string(speed_);
}

std::string Player::Skip(bool forward, std::vector<StatusReport> &out)
{
    if (!DiscReady() || mode_ == Mode::Stopped || mode_ == Mode::Menu) {
        out.push_back({item::kPlayMode, value::kNotAvailable});
        return "chapter skip needs a playing disc";
    }
    const int chapter = Chapter();
    if (forward && chapter >= settings_.chapterCount) {
        out.push_back({item::kPlayMode, value::kNotAvailable});
        return "already in the last chapter";
    }
    // Previous goes a whole chapter back even from mid-chapter: 700 s is in chapter 3, so it lands
    // on 300 s. Mode and clock stay as they are, so a paused player stays paused.
    const int target = forward ? chapter + 1 : (chapter > 1 ? chapter - 1 : 1);
    elapsed_ = static_cast<std::int64_t>(target - 1) * settings_.chapterSeconds;
    ReportTime(false, out);
    return "chapter " + std::to_string(target);
}

std::string Player::Menu(std::vector<StatusReport> &out)
{
    if (!DiscReady()) {
        out.push_back({item::kPlayMode, value::kNotAvailable});
        return "no disc menu";
    }
    // Works from Stopped too. Pause, scan and skip are refused until Play or Enter leaves the
    // menu.
    mode_ = Mode::Menu;
    speed_ = 1;
    StopClock();
    ForgetTime();
    out.push_back({item::kPlayMode, value::kRootMenu});
    return "root menu";
}

} // namespace playersim
