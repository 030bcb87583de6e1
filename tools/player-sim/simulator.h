// The program's event loop: serves the line, runs the commands of stdin and of a script, keeps
// the player's clock and sends its reports, until a signal, a quit or the end of the line. POSIX.
#pragma once

#include "commands.h"
#include "line.h"
#include "options.h"
#include "output_queue.h"
#include "player.h"
#include "replay.h"
#include "sim_log.h"
#include "stable_name.h"
#include "stop_signals.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace playersim
{

class Simulator
{
public:
    Simulator(const Options &options, Log &log)
        : options_(options), log_(log), player_(options.player), splitMs_(options.splitMs),
          random_(options.seed != 0 ? options.seed : 0x9E3779B9u)
    {
    }

    // Queues the commands of a script; returns false with error naming the line at fault.
    bool LoadScript(const std::string &path, std::string &error);

    // Reads the recordings of --replay; returns false with a one-line error for the first it
    // refuses.
    bool LoadReplay(std::string &error);

    // Opens the line, prints its device alone on stdout and serves it; returns the program's exit
    // status.
    int Run();

private:
    struct Queued {
        Command command;
        std::string text;
    };

    // The steps of Run: start-up, then one turn of the loop after another.
    int OpenLine(); // 0, or the exit status
    void WatchStdin();
    void RunDueWork(Millis now);
    bool DoneQuitting(Millis now, bool &draining);
    bool OutputDue(Millis now) const;
    int PollTimeout(Millis now, bool draining) const;
    bool ServeLine(short revents, Millis now);
    void ServeStdin(short revents, Millis now);

    void RunDueCommands(Millis now);
    void Execute(const Queued &queued, Millis now);
    void Send(const std::vector<StatusReport> &reports);
    void QueueFrame(const std::string &frame);
    void Queue(Chunk chunk);
    bool ReadLine(Millis now, bool hangUp);
    void ReadStdin(Millis now);
    void TakeCommandLine(std::string line, Millis now);
    void ReplayByte(std::uint8_t byte, Millis now);
    void SendReplayed(const std::vector<std::string> &frames, Millis now);

    const Options &options_;
    Log &log_;
    // Before the line: its handlers stay until the line has been closed and its settings put back.
    stopsignals::StopSignals stop_;
    int stopSignal_ = 0;
    SerialLine line_;
    StableName link_; // after the line: the name goes before the line closes
    Player player_;
    Replay replay_;
    bool replaying_ = false;
    OutputQueue out_;
    std::deque<Queued> commands_;
    Millis commandsResumeAt_ = 0;
    bool quitting_ = false;
    std::optional<Millis> drainDeadline_;
    int splitMs_;
    std::uint32_t random_;
    bool watchStdin_ = false;
    std::string stdinPending_;
    bool skippingLongLine_ = false;
};

} // namespace playersim
