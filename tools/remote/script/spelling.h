// How trevalo-remote's command line and scripts name keys, keypad codes, status fields and times.
// Plain C++ over the protocol library; every function reports a bad spelling as a one-line reason
// that names what was wrong.
#pragma once

#include "receiver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace remote
{

// A key is named as the key table names it, in any letter case ("Play", "open/close", "Up Arror",
// "1" is the keypad digit 1, key 6), or by its number with the prefix "key:" ("key:47"). A bare
// number is always a name, so "1" can never mean key 1. Names that several keys share ("NC",
// "nc") are refused: they need the number. Returns the key number 1 to 51, or nothing with
// `error` set.
std::optional<int> ParseKey(std::string_view spelling, std::string &error);

// The spelling that names key N unambiguously: its name, or "key:N" for a shared name.
std::string KeySpelling(int key);

// A keypad code as the console's field reads it (decimal, or hexadecimal after "$", "x" or "0x";
// leading blanks and a sign allowed). A number outside 1 to 200 is brought into range as the field
// does; `clamped` says whether that happened. A text that is no integer is refused.
std::optional<std::int32_t> ParseKeypad(std::string_view text, bool &clamped, std::string &error);

// A status field by its label's name, in any letter case ("Play_Mode", "seconds_number").
const trevalo::StatusItemRow *ParseField(std::string_view name, std::string &error);

// Whether a status field can ever read `text`: a word field one of the texts the decoder gives it,
// a number field a decimal integer; every field reads "Unknown" until first set. When not,
// `error` says what it can read.
bool FieldCanRead(const trevalo::StatusItemRow &field, std::string_view text, std::string &error);

// A time: "3 s", "3s", "1.5 s", "500 ms", "500ms" (up to a day). `text` is the number and its
// unit, with or without a blank between them. Returns milliseconds.
std::optional<std::int64_t> ParseDuration(std::string_view text, std::string &error);
// "3 s", "1.5 s", "500 ms": the way results print a time.
std::string FormatDuration(std::int64_t ms);

// A whole decimal number of milliseconds from 0 to `max` (for --pause).
std::optional<int> ParseMilliseconds(std::string_view text, int max, std::string &error);

// The frame that `expect frame "..."` waits for, as the hex line the console lists for it
// (" 30 33 20 30 39 FF"), from a spelling with or without the leading blank, in any letter case,
// groups separated by blanks. Refuses anything but two-digit groups and a line that does not end
// in FF, or has FF before its end (no frame could match it).
std::optional<std::string> ParseExpectedFrameLine(std::string_view text, std::string &error);

} // namespace remote
