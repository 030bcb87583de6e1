/*
 * Turns a completed status frame into at most one label change. DecodeStatusFrame reads two digits
 * at positions 0 and 1 as the item and two at positions 3 and 4 as the value, and keeps both in
 * the FormState. Items 1 to 6 look their text up in constant tables, items 7 to 11 show the
 * value's digits as a decimal number, and any other item changes no label. RxFrame is read as it
 * stands, so the receiver calls this once the terminator is in.
 */
#include "receiver.h"

#include <charconv>
#include <iterator>

namespace trevalo
{

namespace
{

// Positions in a frame that the decoder reads.
constexpr int kItemHigh = 0;
constexpr int kItemLow = 1;
constexpr int kValueHigh = 3;
constexpr int kValueLow = 4;

// Unsigned so that an argument outside a byte's range wraps instead of overflowing.
constexpr std::uint32_t DigitValue(std::int32_t c)
{
    // '9' gives 9 and 'C' (0x43) gives 12; lower case is not folded, so 'a' (0x61) gives 42.
    const auto u = static_cast<std::uint32_t>(c);
    return (c >= 0x30 && c <= 0x39) ? u - 0x30u : u - 0x37u;
}

struct ValueText {
    std::int32_t value;
    const char *text;
};

// A word item: its listed values, and the text for any other value (nullptr: label unchanged).
struct WordItem {
    // Points at one of the constant arrays below, so nothing here is owned or freed.
    const ValueText *rows;
    std::size_t rowCount;
    const char *otherwise;
};

constexpr ValueText kTrayRows[] = {{0, "Open"}};
// The values are decimal here but arrive as hex digits: 44 comes as '2' and 'C', 2 * 16 + 12.
constexpr ValueText kDiscRows[] = {{2, "No Disc"}, {3, "Read"}, {4, "DVD"}, {5, "VCD"},
                                   {6, "MP3"},     {7, "CDDA"}, {44, "JPG"}};
constexpr ValueText kPlayRows[] = {
    {8, "Function Not available"},
    {9, "Play"},
    {10, "Stop"},
    {11, "Pause"},
    {12, "Step"},
    {13, "Fast Forward *2"},
    {14, "Fast Forward *4"},
    {15, "Fast Forward *8"},
    {16, "Rewind *2"},
    {17, "Rewind *4"},
    {18, "Rewind *8"},
    {19, "Slow Forward"},
    {20, "Slow Backward"},
    {21, "Mute"},
    {22, "UnMute"},
    {23, "Zoom On"},
    {24, "Zoom Off"},
    {35, "Root Menu"},
};
constexpr ValueText kPcbRows[] = {{25, "PCB On"}};
constexpr ValueText kPowerRows[] = {{27, "Power On"}};
constexpr ValueText kRepeatRows[] = {{29, "Off"},  {30, "Chapter"}, {31, "Title"},
                                     {32, "Disc"}, {33, "A-B On"},  {34, "A-B Off"}};

// Items 1 to 6, in item order.
constexpr WordItem kWordItems[] = {
    {kTrayRows, std::size(kTrayRows), "Close"},
    {kDiscRows, std::size(kDiscRows), nullptr},
    {kPlayRows, std::size(kPlayRows), nullptr},
    {kPcbRows, std::size(kPcbRows), "PCB Off"},
    {kPowerRows, std::size(kPowerRows), "Power Off"},
    {kRepeatRows, std::size(kRepeatRows), nullptr},
};
constexpr std::int32_t kFirstNumberItem = 7;
constexpr std::int32_t kLastNumberItem = 11;

const char *WordText(const WordItem &item, std::int32_t value)
{
    for (std::size_t i = 0; i < item.rowCount; ++i) {
        if (item.rows[i].value == value)
            return item.rows[i].text;
    }
    return item.otherwise;
}

} // namespace

const char *StatusLabelName(StatusLabel label)
{
    static constexpr const char *kNames[kStatusLabelCount] = {
        "Tray_Status",  "Disc_Type",      "Play_Mode",     "PCB_Status",
        "Power_Status", "Repeat_Status",  "Title_Number",  "Chapter_Number",
        "Hours_Number", "Minutes_Number", "Seconds_Number"};
    // A value past the last name gives an empty string instead of a read beyond the array.
    const auto i = static_cast<std::size_t>(label);
    return i < std::size(kNames) ? kNames[i] : "";
}

std::int32_t HexPairValue(std::int32_t first, std::int32_t second)
{
    return static_cast<std::int32_t>(16u * DigitValue(first) + DigitValue(second));
}

void DecodeStatusFrame(FormState &state, RxSink &sink)
{
    const std::int32_t *frame = state.RxFrame;
    // Both are stored before the item is judged, so they change even when no label does.
    state.StatusItem = HexPairValue(frame[kItemHigh], frame[kItemLow]);
    state.StatusValue = HexPairValue(frame[kValueHigh], frame[kValueLow]);

    const std::int32_t item = state.StatusItem;
    // An item code is one more than its table index and its enum value, so kWordItems must keep
    // the order of StatusLabel.
    if (item >= 1 && item <= static_cast<std::int32_t>(std::size(kWordItems))) {
        if (const char *text = WordText(kWordItems[item - 1], state.StatusValue))
            sink.SetStatusText(static_cast<StatusLabel>(item - 1), text);
    } else if (item >= kFirstNumberItem && item <= kLastNumberItem) {
        // The two bytes are taken as decimal digits without checking that they are digits; 64 bits
        // keep the arithmetic defined for any element value.
        const std::int64_t number =
            (std::int64_t{frame[kValueHigh]} - 0x30) * 10 + (std::int64_t{frame[kValueLow]} - 0x30);
        // to_chars writes no terminator, so the length comes from result.ptr. The digits '0' and
        // '5' show as "5", without the leading zero.
        char text[24];
        const auto result = std::to_chars(std::begin(text), std::end(text), number);
        sink.SetStatusText(static_cast<StatusLabel>(item - 1),
                           std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
    }
}

} // namespace trevalo
