/*
 * Turns key presses into bytes for the line, either at once or through stored combinations.
 * PressKey converts the code text to a key value, then writes its byte or has AppendKey buffer it
 * in the FormState. CopyToSlot copies that buffer into a command slot, and ReplaySlot later writes
 * the slot out through SenderIo. Buffer and slots hold key values; KeyByte cuts them to a byte
 * only when they are written.
 */
#include "keys.h"

#include "hex.h"

#include <chrono>
#include <limits>
#include <thread>

namespace trevalo
{

// Row i holds key i + 1. The codes are two digits wide, which satisfies PressKey's even-length
// check. Names repeat ("NC"), so only the number identifies a key.
const std::array<KeyRow, kKeyCount> KeyTable = {{
    {1, "Standby", "01"},    {2, "NC", "02"},
    {3, "NC", "03"},         {4, "Open/Close", "04"},
    {5, "Audio", "05"},      {6, "1", "06"},
    {7, "2", "07"},          {8, "3", "08"},
    {9, "Angle", "09"},      {10, "4", "10"},
    {11, "5", "11"},         {12, "6", "12"},
    {13, "Subtitle", "13"},  {14, "7", "14"},
    {15, "8", "15"},         {16, "9", "16"},
    {17, "Search", "17"},    {18, "Mute", "18"},
    {19, "CLR", "19"},       {20, "0", "20"},
    {21, "Title", "21"},     {22, "Up Arror", "22"},
    {23, "Menu", "23"},      {24, "Left Arror", "24"},
    {25, "Enter", "25"},     {26, "Right Arror", "26"},
    {27, "NC", "27"},        {28, "Down Arror", "28"},
    {29, "Repeat", "29"},    {30, "Return", "30"},
    {31, "Setup", "31"},     {32, "Display", "32"},
    {33, "Volumn +", "33"},  {34, "First Track", "34"},
    {35, "End Track", "35"}, {36, "Zoom", "36"},
    {37, "Volumn -", "37"},  {38, "3D", "38"},
    {39, "A-B", "39"},       {40, "Mode", "40"},
    {41, "FB", "41"},        {42, "FF", "42"},
    {43, "Prev", "43"},      {44, "Next", "44"},
    {45, "Stop", "45"},      {46, "Puser", "46"},
    {47, "Play", "47"},      {48, "nc", "48"},
    {49, "nc", "49"},        {50, "nc", "50"},
    {51, "nc", "51"},
}};

ConvertError::ConvertError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value")
{
}

namespace
{

int DigitValue(char c, bool hex)
{
    if (hex)
        return HexDigitValueAnyCase(c);
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

} // namespace

bool TryStrToInt(std::string_view text, std::int32_t *out)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or hex prefix with no digit after it, such as "-" or "0x", is refused here, as is
    // empty text.
    if (i == text.size())
        return false;
    // Accumulate the magnitude in 64 bits; stop as soon as it can't fit in 32 signed bits.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    // The negative limit is one larger, so "-$80000000" is accepted and "$80000000" is not.
    // Checking after each digit keeps the product far below 64-bit overflow.
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], hex);
        if (d < 0)
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + d;
        if (magnitude > limit)
            return false;
    }
    *out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, &value))
        throw ConvertError(text);
    return value;
}

void PressKey(FormState &state, std::string_view codeText, bool immediateMode,
              std::string &comboText, SenderIo &io)
{
    // Only the conversion, and so the text in a ConvertError, uses the upper-case copy; the
    // combination display gets codeText as typed.
    std::string upper(codeText);
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    // The length is counted in characters, not in UTF-8 bytes.
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the top bits 10 and are skipped. "7" is refused as odd, while
    // empty text counts as even and fails in StrToInt instead.
    for (char c : codeText)
        characters += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    if (characters % 2 != 0) {
        io.PlainMessage(kCharErrorText);
        return;
    }
    // Converting before the mode is looked at means a bad text throws with nothing written or
    // buffered. "07" becomes 207 and goes out as 0xCF.
    const std::int32_t keyValue = KeyValueOf(StrToInt(upper));
    if (immediateMode) {
        io.WriteByte(KeyByte(keyValue));
        return;
    }
    AppendKey(state, keyValue, codeText, comboText, io);
}

void AppendKey(FormState &state, std::int32_t keyValue, std::string_view codeText,
               std::string &comboText, SenderIo &io)
{
    if (state.ComboCount >= kComboCapacity) {
        io.Warning(kComboFullText);
        return;
    }
    // The display text grows first, so if that throws, the codes and their count are unchanged.
    comboText += ' ';
    comboText += codeText;
    state.ComboCodes[state.ComboCount] = keyValue;
    ++state.ComboCount;
}

void ClearCombination(FormState &state, std::string &comboText)
{
    for (std::int32_t &code : state.ComboCodes)
        code = 0;
    state.ComboCount = 0;
    comboText.clear();
}

void CopyToSlot(FormState &state, int k, const std::string &comboText, std::string &slotText)
{
    if (k < 1 || k > kSlotCount)
        return;
    // The combination itself stays as it is. Copying an empty one sets the slot's count to 0, so
    // its replay writes nothing.
    slotText = comboText;
    for (int i = 0; i < kComboCapacity; ++i)
        state.SlotCodes[k - 1][i] = state.ComboCodes[i];
    state.SlotCounts[k - 1] = state.ComboCount;
}

void ReplaySlot(const FormState &state, int k, SenderIo &io)
{
    if (k < 1 || k > kSlotCount)
        return;
    const std::int32_t count = state.SlotCounts[k - 1];
    // The second bound keeps the read inside the slot whatever the count says. PauseSelected is
    // asked again after each byte, so a change takes effect mid-replay, and the last byte is
    // followed by a pause too.
    for (std::int32_t i = 0; i < count && i < kComboCapacity; ++i) {
        io.WriteByte(KeyByte(state.SlotCodes[k - 1][i]));
        if (io.PauseSelected())
            io.Pause();
    }
}

void SleepMilliseconds(int ms)
{
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps repeated sleeps from adding up. Zero or negative ms returns without
    // sleeping.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // sleep_until may return early on a spurious wake-up; go back to sleep until the deadline.
    while (Clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

} // namespace trevalo
