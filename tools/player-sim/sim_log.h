// The operator's log: every received byte with its time and meaning, what went out, and notes.
#pragma once

#include "player.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace playersim
{

// Milliseconds on the steady clock since the first call (made at start-up).
Millis SinceStart();

// "0xCC key 4 Open/Close", "0x80 keypad 128", "0xFF not a key or keypad code".
std::string DescribeByte(std::uint8_t byte);

// What the console shows for a frame ("Play Mode: Play"), found by running its own decoder on it;
// "console shows nothing" when the decoder sets no field.
std::string DescribeFrame(std::string_view frame);

class Log
{
public:
    // Writes to file, which must stay open while the log is used; the log does not close it.
    explicit Log(std::FILE *file) : file_(file) {}

    // One line per received byte, with the gap since the byte before.
    void Received(Millis now, std::uint8_t byte);
    // One line per finished write; bytes are shown in hex unless note says otherwise.
    void Sent(Millis now, std::string_view bytes, std::string_view note);
    void Note(Millis now, std::string_view text);

    void SetShowSent(bool show) { showSent_ = show; }

private:
    void Line(Millis now, std::string_view text);

    std::FILE *file_;
    std::optional<Millis> lastReceived_;
    bool showSent_ = true;
};

} // namespace playersim
