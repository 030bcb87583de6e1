// The remote-control keys, the code-text conversion and what one key press does.
#pragma once

#include "form_state.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trevalo
{

struct KeyRow {
    int number;       // 1 to 51, also the number of the key's button
    const char *name; // caption of the key's name label
    const char *code; // the code text its code edit shows
};

constexpr int kKeyCount = 51;
extern const std::array<KeyRow, kKeyCount> KeyTable;

// Designer numbers of the controls of key N (1 to 51): no label is numbered 6 to 8, those belong
// to the first page, so from key 6 on the name label is Label(N+3); the code edit is Edit(N+6).
constexpr int NameLabelNumber(int key)
{
    return key <= 5 ? key : key + 3;
}
constexpr int CodeEditNumber(int key)
{
    return key + 6;
}

// Texts the key sender shows.
inline constexpr const char *kCharErrorText = "char error";
inline constexpr const char *kComboFullText = "輸入的組合鍵已超過10個"; // UTF-8

// A text that is not a signed 32-bit integer. what() is the text the operator sees.
class ConvertError : public std::runtime_error
{
public:
    explicit ConvertError(std::string_view text);
};

// Reads a signed 32-bit integer: leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Returns false for anything else (empty
// text, other characters, trailing blanks, a value out of range) and leaves *out untouched.
bool TryStrToInt(std::string_view text, std::int32_t *out);
// The same, throwing ConvertError "'<text>' is not a valid integer value" on failure.
std::int32_t StrToInt(std::string_view text);

// The key byte rule. A key press reads its code edit's text as an integer and adds 200: that is
// the key value, kept in the combination buffer and the command slots. What goes out on the line
// is the value's low 8 bits, with no range check.
constexpr std::int32_t kKeyValueOffset = 200;
// The key value of a code; wraps like the 32-bit addition it stands for.
constexpr std::int32_t KeyValueOf(std::int32_t code)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(code) +
                                     static_cast<std::uint32_t>(kKeyValueOffset));
}
constexpr std::uint8_t KeyByte(std::int32_t keyValue)
{
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(keyValue) & 0xFFu);
}
// The byte key N (1 to 51) sends with the code text the key table gives it, which is N itself:
// key 1 sends 0xC9, key 51 0xFB.
constexpr std::uint8_t KeyByteOf(int key)
{
    return KeyByte(KeyValueOf(key));
}
// The inverse: the key (1 to 51) whose press sends byte, or 0 for any other byte (a keypad code,
// a byte above the keys).
constexpr int KeyOfByte(std::uint8_t byte)
{
    const int key = static_cast<int>(byte) - kKeyValueOffset;
    return key >= 1 && key <= kKeyCount ? key : 0;
}

// The keys that programs and tests name, by their numbers in the key table (whose names, spelt as
// the console shows them, are in the comments where they differ).
namespace key
{
constexpr int kStandby = 1;
constexpr int kOpenClose = 4;
constexpr int kMute = 18;
constexpr int kTitle = 21;
constexpr int kMenu = 23;
constexpr int kEnter = 25;
constexpr int kRepeat = 29;
constexpr int kDisplay = 32;
constexpr int kZoom = 36;
constexpr int kAb = 39;      // "A-B"
constexpr int kRewind = 41;  // "FB"
constexpr int kForward = 42; // "FF"
constexpr int kPrev = 43;
constexpr int kNext = 44;
constexpr int kStop = 45;
constexpr int kPause = 46; // "Puser"
constexpr int kPlay = 47;
} // namespace key

// What the key sender needs of the window and the port. WriteByte is the port's synchronous
// one-byte write; it may throw (a refused write), which ends the running operation.
class SenderIo
{
public:
    virtual ~SenderIo() = default;
    virtual void WriteByte(std::uint8_t byte) = 0;
    virtual void PlainMessage(const std::string &text) = 0; // "char error"
    virtual void Warning(const std::string &text) = 0;      // buffer full
    virtual bool PauseSelected() = 0;                       // true unless "0mSec" is checked
    virtual void Pause() = 0;                               // the 50 ms pause after a byte
};

// One press of a key whose code edit shows codeText. In immediate mode writes the key byte; in
// combination mode hands the key to AppendKey (comboText is the text of the combination display).
// Throws ConvertError for a code text that is not an integer.
void PressKey(FormState &state, std::string_view codeText, bool immediateMode,
              std::string &comboText, SenderIo &io);

// The combination buffer and the command slots (k is 1 to 5).
void AppendKey(FormState &state, std::int32_t keyValue, std::string_view codeText,
               std::string &comboText, SenderIo &io);
void ClearCombination(FormState &state, std::string &comboText);
void CopyToSlot(FormState &state, int k, const std::string &comboText, std::string &slotText);
// Writes slot k byte by byte, each followed by the pause when PauseSelected() says so. A throwing
// write ends the replay at that byte.
void ReplaySlot(const FormState &state, int k, SenderIo &io);

// Sleeps until the given time has passed on the steady clock; never spins.
void SleepMilliseconds(int ms);

// The keypad code field's range: what "Send KeyPad" sends lies in it.
constexpr std::int32_t kKeypadMin = 1;
constexpr std::int32_t kKeypadMax = 200;
// A keypad number brought into the field's range, as the field does when it loses the focus.
constexpr std::int32_t ClampKeypadValue(std::int32_t value)
{
    return value < kKeypadMin ? kKeypadMin : value > kKeypadMax ? kKeypadMax : value;
}

// The byte "Send KeyPad" writes for a keypad value.
constexpr std::uint8_t KeypadByte(std::int32_t value)
{
    return KeyByte(value);
}
// Whether byte is one "Send KeyPad" writes for a value in the field's range: 0x01 to 0xC8, just
// below the keys.
constexpr bool IsKeypadByte(std::uint8_t byte)
{
    return byte >= kKeypadMin && byte <= kKeypadMax;
}

} // namespace trevalo
