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

const char *const kUsage = R"(Usage: trevalo-player-sim [options]

A simulated DVD player for the Trevalo test console. It answers the console's key
bytes (0xC9-0xFB) with the status frames a player sends, and logs every byte that
comes in. By default it creates a pseudo-terminal and prints the device to open on
the first line of stdout; paste that into the console's port list.

Line: 4800 baud, 8 data bits, space parity, 1 stop bit, raw. A frame is the item
code as two upper-case hex characters, a blank, the value code as two upper-case
hex characters (two decimal digits for items 07-0B) and FF, e.g. "03 09" FF.

Options:
  --port DEVICE          serve this serial device instead of a new pseudo-terminal
  --log FILE             append the log to FILE instead of writing it to stderr
  --script FILE          run the commands in FILE at start-up (see Commands)
  --stdin-commands       the end of stdin ends the program, as quit does; without
                         it, commands are still read from stdin but its end is
                         ignored, so the player can run in the background
  --tick-ms N            clock period in ms; each tick is one second of play
                         (default 1000)
  --disc KIND            dvd, vcd, mp3, cdda, jpg or none (default dvd)
  --disc-load-ms N       time from "tray closed" to the disc type (default 500)
  --chapter-seconds N    length of each of the 20 chapters (default 300)
  --split-ms N           send every frame one byte per write, N ms apart
  --standby              start in standby (power off)
  --tray-open            start with the tray open
  --seed N               seed of the garbage bytes (default 1)
  --no-tx-log            log received bytes and notes only, not what is sent
  -h, --help             show this text
  --version              print the version and exit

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
line fails; 2 for a bad command line or script.
)";

bool Integer(const char *text, int min, int max, int &out)
{
    std::int32_t value = 0;
    if (!trevalo::TryStrToInt(text, &value) || value < min || value > max)
        return false;
    out = value;
    return true;
}

} // namespace

std::string HelpText()
{
    return std::string(kUsage) + kCommandHelp + kLogFormat;
}

std::string VersionText()
{
    return std::string("trevalo-player-sim ") + TREVALO_VERSION + "\n";
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
            hasInline = true;
        }
        // Fetches the option's value, from "--name=value" or from the next argument.
        auto value = [&](const char *&out) {
            if (hasInline) {
                out = argv[i] + (eq + 1);
                return true;
            }
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto number = [&](int min, int max, int &out) {
            const char *text = nullptr;
            if (!value(text))
                return false;
            if (!Integer(text, min, max, out)) {
                error = "option " + name + " wants a number from " + std::to_string(min) + " to " +
                        std::to_string(max) + ", not '" + text + "'";
                return false;
            }
            return true;
        };
        auto flag = [&]() {
            if (!hasInline)
                return true;
            error = "option " + name + " takes no value";
            return false;
        };
        const char *text = nullptr;
        if (name == "-h" || name == "--help") {
            if (!flag())
                return false;
            options.help = true;
        } else if (name == "--version") {
            if (!flag())
                return false;
            options.version = true;
        } else if (name == "--port") {
            if (!value(text))
                return false;
            options.port = text;
            if (options.port.empty()) {
                error = "option --port needs a device";
                return false;
            }
        } else if (name == "--log") {
            if (!value(text))
                return false;
            options.logPath = text;
        } else if (name == "--script") {
            if (!value(text))
                return false;
            options.scriptPath = text;
        } else if (name == "--stdin-commands") {
            if (!flag())
                return false;
            options.stdinCommands = true;
        } else if (name == "--tick-ms") {
            if (!number(1, kMaxDelayMs, options.player.tickMs))
                return false;
        } else if (name == "--disc-load-ms") {
            if (!number(0, kMaxDelayMs, options.player.discLoadMs))
                return false;
        } else if (name == "--chapter-seconds") {
            // 20 chapters of at most an hour keep the hours within two digits.
            if (!number(1, 3600, options.player.chapterSeconds))
                return false;
        } else if (name == "--split-ms") {
            if (!number(0, kMaxDelayMs, options.splitMs))
                return false;
        } else if (name == "--seed") {
            int seed = 0;
            if (!number(0, 2147483647, seed))
                return false;
            options.seed = static_cast<std::uint32_t>(seed);
        } else if (name == "--disc") {
            if (!value(text))
                return false;
            namespace value_code = trevalo::status_value;
            static const struct {
                const char *name;
                int code;
            } kDiscs[] = {{"dvd", value_code::kDvd}, {"vcd", value_code::kVcd},
                          {"mp3", value_code::kMp3}, {"cdda", value_code::kCdda},
                          {"jpg", value_code::kJpg}, {"none", value_code::kNoDisc}};
            bool found = false;
            for (const auto &disc : kDiscs) {
                if (std::strcmp(text, disc.name) == 0) {
                    options.player.discType = disc.code;
                    found = true;
                }
            }
            if (!found) {
                error = std::string("option --disc wants dvd, vcd, mp3, cdda, jpg or none, not '") +
                        text + "'";
                return false;
            }
        } else if (name == "--standby") {
            if (!flag())
                return false;
            options.player.powerOn = false;
        } else if (name == "--tray-open") {
            if (!flag())
                return false;
            options.player.trayOpen = true;
        } else if (name == "--no-tx-log") {
            if (!flag())
                return false;
            options.showSent = false;
        } else {
            error = "unknown option '" + std::string(argv[i]) + "'; try --help";
            return false;
        }
    }
    return true;
}

} // namespace playersim
