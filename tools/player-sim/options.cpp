#include "options.h"

#include "commands.h"
#include "keys.h"
#include "status_frame.h"
#include "trevalo_version.h"

#include <cstring>

namespace playersim
{

namespace
{

// Ends with the "Options:" heading, because HelpText puts the lines made from kOptions straight
// after it.
const char *const kUsage = R"(Usage: trevalo-player-sim [options]

A simulated DVD player for the Trevalo test console. It answers the console's key
bytes (0xC9-0xFB) with the status frames a player sends, and logs every byte that
comes in. By default it creates a pseudo-terminal and prints the device to open on
the first line of stdout; paste that into the console's port list.

Line: 4800 baud, 8 data bits, space parity, 1 stop bit, raw. A frame is the item
code as two upper-case hex characters, a blank, the value code as two upper-case
hex characters (two decimal digits for items 07-0B) and FF, e.g. "03 09" FF.

Options:
)";

// The rest of the usage, after the options.
const char *const kUsageTail = R"(
Start state: power on, tray closed, disc read (DVD), stopped, repeat off,
A-B off, sound on, zoom off, time 0:00:00, title 1 chapter 1.

Keys (key number and name; frames as item value; "n/a" is 03 08, Function Not
available, the answer when there is nothing to act on):
  1  Standby       power off: 05 1C Power Off, 04 1A PCB Off. In standby every
                   other key is ignored.
                   power on: 05 1B, 04 19, 01 tray, 02 disc (tray closed),
                   06 repeat, 03 0A Stop
  4  Open/Close    open: 01 00 Open (playback stops)
                   close: 01 01 Close, 02 03 Read, then after --disc-load-ms
                   02 04 DVD (02 05 VCD, 02 06 MP3, 02 07 CDDA, 02 2C JPG,
                   02 02 No Disc)
  47 Play          03 09 Play; from Stop or the menu also 07 title, 08 chapter,
                   09 hours, 0A minutes, 0B seconds. While playing, every tick
                   sends 0B seconds, and 07-0A when they change. No disc, tray
                   open or disc still reading: n/a
  46 Puser         03 0B Pause (the clock halts) / 03 09 Play; n/a when stopped
  45 Stop          03 0A Stop; the time goes back to 0:00:00
  42 FF            03 0D, 0E, 0F Fast Forward *2, *4, *8, a fourth press 03 09
                   Play; the clock runs 2, 4, 8 seconds per tick; n/a when stopped
  41 FB            03 10, 11, 12 Rewind *2, *4, *8, a fourth press 03 09 Play;
                   reaching 0:00:00 plays on (03 09); n/a when stopped
  44 Next          start of the next chapter: 08 chapter and the time that changed
                   (0B always); n/a when stopped or in the last chapter
  43 Prev          start of the previous chapter (of chapter 1 in chapter 1)
  23 Menu, 21 Title  03 23 Root Menu, the clock halts; Play or 25 Enter plays on
  18 Mute          03 15 Mute / 03 16 UnMute
  36 Zoom          03 17 Zoom On / 03 18 Zoom Off
  29 Repeat        06 1E Chapter, 06 1F Title, 06 20 Disc, 06 1D Off, in turn
  39 A-B           06 21 A-B On / 06 22 A-B Off
  32 Display       every status: 05, 04, 01, 02, 06 A-B, 06 repeat, 03 mute,
                   03 zoom, 03 play mode, and the time while playing
  other keys       no answer
At the end of the title (20 chapters) the player stops (03 0A) unless repeat is
Title or Disc; repeat Chapter replays the chapter. Keypad codes (0x01-0xC8) and
other bytes are logged and get no answer.

)";

const char *const kLogFormat = R"(
Log (stderr or --log FILE), one line per event:
  +12.345s 2025-06-01 14:03:07.250 rx 0xCC key 4 Open/Close  gap 1520 ms
  +12.345s 2025-06-01 14:03:07.250 -- key 4: tray open
  +12.346s 2025-06-01 14:03:07.251 tx 30 31 20 30 30 FF  (Tray: Open)
  +13.000s 2025-06-01 14:03:07.905 rx 0x80 keypad 128  gap 655 ms
The first time is the monotonic time since start, the second the wall clock; gap is
the time since the byte before. Bytes that arrive in one read share a time.
Exit status: 0 after a signal (INT, TERM, HUP), quit or the end of stdin; 1 when the
line fails; 2 for a bad command line, script or recording.
)";

const char *const kReplayHelp = R"(
Replay (--replay RECORDING, a file trevalo-remote run --record wrote): the player
is the recorded one. A byte that is the recording's next key gets the frames that
followed that key, at their recorded gaps from it; frames the player sent on its
own (the clock) keep their recorded times from the key before them. When a key
comes early, what the recording has before it goes at once, so the order of keys
and frames always holds. A byte that is not the next key is logged and printed on
stderr (which byte came, which key was expected, at which FILE:LINE) and gets no
answer; the replay still waits for the expected key. With --replay-lenient it
skips ahead to that byte's next occurrence instead, leaving out the answers to the
keys between. Several --replay play their recordings one after another; a
recording cut in the middle of a line plays up to its last whole line. A file that
is no recording, of a format this version does not read, or with no key sent is
refused with one line and exit status 2. The simulated player's own options
(--tick-ms, --disc, --standby, ...) do not change a replay; commands still work.
)";

// An option that takes a number from min to max; name is the option as typed.
bool SetNumber(const char *name, const char *text, int min, int max, int &out, std::string &error)
{
    // text must not be null. ParseOptions sees to that, as it calls a row that names an argument
    // only once it has a value.
    std::int32_t value = 0;
    // The conversion is tested before the range, so text that isn't a number is refused even where
    // 0 would be in range.
    if (!trevalo::TryStrToInt(text, &value) || value < min || value > max) {
        error = std::string("option ") + name + " wants a number from " + std::to_string(min) +
                " to " + std::to_string(max) + ", not '" + text + "'";
        return false;
    }
    // Written only on success; after an error the option keeps the value it had.
    out = value;
    return true;
}

// The names are matched exactly, so "DVD" is refused. A new kind of disc needs a row in the table
// below and also its name in the error text and in the help of --disc, which are written by hand.
bool SetDisc(const char *text, int &out, std::string &error)
{
    namespace value_code = trevalo::status_value;
    static const struct {
        const char *name;
        int code;
    } kDiscs[] = {{"dvd", value_code::kDvd}, {"vcd", value_code::kVcd},
                  {"mp3", value_code::kMp3}, {"cdda", value_code::kCdda},
                  {"jpg", value_code::kJpg}, {"none", value_code::kNoDisc}};
    for (const auto &disc : kDiscs) {
        if (std::strcmp(text, disc.name) == 0) {
            out = disc.code;
            return true;
        }
    }
    error = std::string("option --disc wants dvd, vcd, mp3, cdda, jpg or none, not '") + text + "'";
    return false;
}

// One option: its spellings, the name of its value (none for a switch), its lines of --help (a
// '\n' starts a line of its own) and what it sets. `set` gets the option as typed, and its value
// (nullptr for a switch).
struct OptionRow {
    // Null for most rows, so it must be tested before it is compared or printed.
    const char *shortName; // or nullptr
    const char *name;
    // Does two jobs: it is the word shown in --help, and whether it is null tells ParseOptions to
    // demand a value or to refuse one.
    const char *argument; // nullptr: a switch, which takes no value
    const char *help;
    // A plain function pointer, which a lambda converts to only if it captures nothing. What a row
    // changes therefore has to go through options, and a refused value is reported with false and
    // error.
    bool (*set)(const char *name, const char *value, Options &options, std::string &error);
};

const OptionRow kOptions[] = {
    {nullptr, "--port", "DEVICE", "serve this serial device instead of a new pseudo-terminal",
     [](const char *, const char *value, Options &o, std::string &error) {
         o.port = value;
         // "--port=" arrives here as an empty value. It is refused, so that a forgotten device
         // name is reported at once.
         if (o.port.empty())
             error = "option --port needs a device";
         return !o.port.empty();
     }},
    {nullptr, "--link", "PATH",
     "keep a symbolic link at PATH to the line while running\n"
     "(removed at exit; a restarted player takes it back), as\n"
     "/dev/serial/by-id names stand for an adapter",
     [](const char *, const char *value, Options &o, std::string &error) {
         o.linkPath = value;
         if (o.linkPath.empty())
             error = "option --link needs a path";
         return !o.linkPath.empty();
     }},
    {nullptr, "--log", "FILE", "append the log to FILE instead of writing it to stderr",
     [](const char *, const char *value, Options &o, std::string &) {
         // An empty value is the same as leaving the option out: main opens a file only when
         // logPath isn't empty, and otherwise logs to stderr.
         o.logPath = value;
         return true;
     }},
    {nullptr, "--script", "FILE", "run the commands in FILE at start-up (see Commands)",
     [](const char *, const char *value, Options &o, std::string &) {
         o.scriptPath = value;
         return true;
     }},
    {nullptr, "--stdin-commands", nullptr,
     "the end of stdin ends the program, as quit does; without\n"
     "it, commands are still read from stdin but its end is\n"
     "ignored, so the player can run in the background",
     [](const char *, const char *, Options &o, std::string &) {
         o.stdinCommands = true;
         return true;
     }},
    {nullptr, "--tick-ms", "N",
     "clock period in ms; each tick is one second of play\n(default 1000)",
     [](const char *name, const char *value, Options &o, std::string &error) {
         return SetNumber(name, value, 1, kMaxDelayMs, o.player.tickMs, error);
     }},
    {nullptr, "--disc", "KIND", "dvd, vcd, mp3, cdda, jpg or none (default dvd)",
     [](const char *, const char *value, Options &o, std::string &error) {
         return SetDisc(value, o.player.discType, error);
     }},
    {nullptr, "--disc-load-ms", "N", "time from \"tray closed\" to the disc type (default 500)",
     [](const char *name, const char *value, Options &o, std::string &error) {
         return SetNumber(name, value, 0, kMaxDelayMs, o.player.discLoadMs, error);
     }},
    // 20 chapters of at most an hour keep the hours within two digits.
    {nullptr, "--chapter-seconds", "N", "length of each of the 20 chapters (default 300)",
     [](const char *name, const char *value, Options &o, std::string &error) {
         return SetNumber(name, value, 1, 3600, o.player.chapterSeconds, error);
     }},
    {nullptr, "--split-ms", "N", "send every frame one byte per write, N ms apart",
     [](const char *name, const char *value, Options &o, std::string &error) {
         return SetNumber(name, value, 0, kMaxDelayMs, o.splitMs, error);
     }},
    {nullptr, "--standby", nullptr, "start in standby (power off)",
     [](const char *, const char *, Options &o, std::string &) {
         o.player.powerOn = false;
         return true;
     }},
    {nullptr, "--tray-open", nullptr, "start with the tray open",
     [](const char *, const char *, Options &o, std::string &) {
         o.player.trayOpen = true;
         return true;
     }},
    {nullptr, "--seed", "N", "seed of the garbage bytes (default 1)",
     [](const char *name, const char *value, Options &o, std::string &error) {
         int seed = 0;
         if (!SetNumber(name, value, 0, 2147483647, seed, error))
             return false;
         o.seed = static_cast<std::uint32_t>(seed);
         return true;
     }},
    {nullptr, "--no-tx-log", nullptr, "log received bytes and notes only, not what is sent",
     [](const char *, const char *, Options &o, std::string &) {
         o.showSent = false;
         return true;
     }},
    {nullptr, "--replay", "RECORDING",
     "play the player of a trevalo-remote recording instead:\n"
     "each key that is the recording's next key gets the\n"
     "frames that followed it, at their recorded gaps; give it\n"
     "again to play several recordings in order",
     [](const char *, const char *value, Options &o, std::string &error) {
         if (*value == '\0') {
             error = "option --replay needs a recording";
             return false;
         }
         o.replay.emplace_back(value);
         return true;
     }},
    {nullptr, "--replay-lenient", nullptr,
     "a key that is not the recording's next one skips ahead\n"
     "to its next occurrence instead of getting no answer",
     [](const char *, const char *, Options &o, std::string &) {
         o.replayLenient = true;
         return true;
     }},
    {"-h", "--help", nullptr, "show this text",
     [](const char *, const char *, Options &o, std::string &) {
         o.help = true;
         return true;
     }},
    {nullptr, "--version", nullptr, "print the version and exit",
     [](const char *, const char *, Options &o, std::string &) {
         o.version = true;
         return true;
     }},
};

// The options part of --help: each option's spellings and value name in a column of their own,
// its help beside them.
std::string OptionLines()
{
    // The column where the help text starts. Spellings and value name must stay shorter than this,
    // since the resize below cuts longer ones off; the longest now, "  --chapter-seconds N", has
    // 21 characters.
    constexpr std::size_t kHelpColumn = 25;
    std::string text;
    for (const OptionRow &row : kOptions) {
        std::string line = "  ";
        if (row.shortName)
            line += std::string(row.shortName) + ", ";
        line += row.name;
        if (row.argument)
            line += std::string(" ") + row.argument;
        // One turn for each line of the help text; the exit is in the middle, after the part that
        // has no '\n' behind it.
        for (const char *help = row.help;;) {
            // On the first turn this pads the option's name up to the column. On later turns line
            // has been emptied, so it gives 25 blanks: the "(default 1000)" of --tick-ms lands
            // right below the start of its help.
            line.resize(kHelpColumn, ' ');
            const char *end = std::strchr(help, '\n');
            line.append(help, end ? std::size_t(end - help) : std::strlen(help));
            text += line + "\n";
            if (!end)
                break;
            // Steps over the '\n' itself, which was replaced by the one added to text.
            help = end + 1;
            line.clear();
        }
    }
    return text;
}

// Needs the full spelling, as shortened names are not matched. The pointer leads into the constant
// table, so it stays valid and must not be freed; null means there is no such option.
const OptionRow *FindOption(const std::string &name)
{
    for (const OptionRow &row : kOptions) {
        if (name == row.name || (row.shortName && name == row.shortName))
            return &row;
    }
    return nullptr;
}

} // namespace

std::string HelpText()
{
    return std::string(kUsage) + OptionLines() + kUsageTail + kCommandHelp + kReplayHelp +
           kLogFormat;
}

std::string VersionText()
{
    return std::string("trevalo-player-sim ") + TREVALO_VERSION + "\n";
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        // "--name=value" gives the value in the same argument.
        std::string name = argv[i];
        const char *value = nullptr;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = argv[i] + eq + 1;
            name.resize(eq);
        }
        const OptionRow *row = FindOption(name);
        if (!row) {
            error = "unknown option '" + std::string(argv[i]) + "'; try --help";
            return false;
        }
        if (row->argument && !value) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!row->argument && value) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (!row->set(name.c_str(), value, options, error))
            return false;
    }
    if (options.replayLenient && options.replay.empty()) {
        error = "option --replay-lenient needs --replay";
        return false;
    }
    return true;
}

} // namespace playersim
