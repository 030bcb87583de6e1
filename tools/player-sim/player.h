// The simulated player's behaviour: what each remote key does to its state and which statuses it
// reports, and the running clock. No input or output here: the caller feeds keys and time in and
// sends the reports out, so the behaviour does not depend on how the line is reached.
#pragma once

#include "status_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace playersim
{

using Millis = std::int64_t; // milliseconds on the steady clock since the program started

struct StatusReport {
    int item;
    int value;
};

struct PlayerSettings {
    int tickMs = 1000;                          // clock period; each tick is one second of play
    int discLoadMs = 500;                       // from "tray closed" to the disc type
    int chapterSeconds = 300;                   // length of every chapter
    int chapterCount = 20;                      // chapters of the one title on the disc
    int discType = trevalo::status_value::kDvd; // disc type code; kNoDisc: the tray is empty
    bool powerOn = true;
    bool trayOpen = false;
};

class Player
{
public:
    explicit Player(const PlayerSettings &settings);

    // Acts on remote key 1 to 51 (trevalo::KeyOfByte of the byte received) at time now and
    // appends the statuses the player reports, in the order it sends them. Returns a short note of
    // what happened, for the log.
    std::string PressKey(int key, Millis now, std::vector<StatusReport> &out);

    // Runs the clock ticks and the disc reading that are due by now.
    void Advance(Millis now, std::vector<StatusReport> &out);

    // When Advance next has something to do; empty while nothing is pending.
    std::optional<Millis> NextDeadline() const;

    // Every status the player has, the way the Display key reports them.
    void ReportAll(std::vector<StatusReport> &out);

private:
    enum class Mode { Stopped, Playing, Paused, Forward, Rewind, Menu };

    bool DiscReady() const;
    int Chapter() const;
    int PlayModeValue() const;
    int RepeatValue() const;
    void StartClock(Millis now) { nextTick_ = now + settings_.tickMs; }
    void StopClock() { nextTick_.reset(); }
    void ForgetTime();
    void ReportTime(bool all, std::vector<StatusReport> &out);
    void Tick(std::vector<StatusReport> &out);

    std::string Standby(std::vector<StatusReport> &out);
    std::string OpenClose(Millis now, std::vector<StatusReport> &out);
    std::string Play(Millis now, std::vector<StatusReport> &out);
    std::string Stop(std::vector<StatusReport> &out);
    std::string Pause(Millis now, std::vector<StatusReport> &out);
    std::string Scan(bool forward, Millis now, std::vector<StatusReport> &out);
    std::string Skip(bool forward, std::vector<StatusReport> &out);
    std::string Menu(std::vector<StatusReport> &out);

    PlayerSettings settings_;
    bool powerOn_;
    bool trayOpen_;
    std::optional<Millis> discReadyAt_; // set while the disc is being read
    Mode mode_ = Mode::Stopped;
    int speed_ = 1;            // 2, 4 or 8 while scanning
    std::int64_t elapsed_ = 0; // seconds into the title
    int repeat_ = 0;           // 0 off, 1 chapter, 2 title, 3 disc
    bool ab_ = false;
    bool muted_ = false;
    bool zoomed_ = false;
    std::optional<Millis> nextTick_;
    // What was last sent for title, chapter, hours, minutes, seconds (-1: nothing yet), so that a
    // tick sends only what changed besides the seconds.
    int lastTime_[5] = {-1, -1, -1, -1, -1};
};

} // namespace playersim
