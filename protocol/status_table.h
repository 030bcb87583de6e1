// The player's status protocol in one place: the eleven status items with the label that shows
// each, and the value codes of the word items with their texts. The decoder, the frame encoder,
// the simulated player, the window's label list and the tests all read these two tables; the named
// codes below are looked up in them, so a code is written down exactly once.
#pragma once

#include <cstddef>
#include <iterator>

namespace trevalo
{

// One status item: item code (bytes 0 and 1 of a frame) and where the console shows it.
struct StatusItemRow {
    int code;              // 1 to 11
    const char *label;     // objectName of the label that shows it
    const char *name;      // a short English name, for logs
    bool isNumber;         // bytes 3 and 4 carry a two-digit decimal number, shown as it is
    const char *otherwise; // word items: text for a value without a row; nullptr: label unchanged
};

// One value of a word item: value code (bytes 3 and 4 of a frame) and the text shown for it.
struct StatusValueRow {
    int item;
    int code;
    const char *text;
};

// The text every status label shows until a frame first sets it.
inline constexpr const char *kStatusUnknownText = "Unknown";

// In item-code order: row i has code i + 1.
inline constexpr StatusItemRow kStatusItems[] = {
    {1, "Tray_Status", "Tray", false, "Close"},
    {2, "Disc_Type", "Disc Type", false, nullptr},
    {3, "Play_Mode", "Play Mode", false, nullptr},
    {4, "PCB_Status", "PCB", false, "PCB Off"},
    {5, "Power_Status", "Power", false, "Power Off"},
    {6, "Repeat_Status", "Repeat", false, nullptr},
    {7, "Title_Number", "Title", true, nullptr},
    {8, "Chapter_Number", "Chapter", true, nullptr},
    {9, "Hours_Number", "Hours", true, nullptr},
    {10, "Minutes_Number", "Minutes", true, nullptr},
    {11, "Seconds_Number", "Seconds", true, nullptr},
};
inline constexpr int kStatusItemCount = static_cast<int>(std::size(kStatusItems));

// Every value a word item has a text for. The rows whose text is also the item's `otherwise`
// text (Close, PCB Off, Power Off) are the codes a player sends for that state; the console shows
// the same text for any value without a row.
inline constexpr StatusValueRow kStatusValues[] = {
    {1, 0x00, "Open"},
    {1, 0x01, "Close"},
    {2, 0x02, "No Disc"},
    {2, 0x03, "Read"},
    {2, 0x04, "DVD"},
    {2, 0x05, "VCD"},
    {2, 0x06, "MP3"},
    {2, 0x07, "CDDA"},
    {2, 0x2C, "JPG"},
    {3, 0x08, "Function Not available"},
    {3, 0x09, "Play"},
    {3, 0x0A, "Stop"},
    {3, 0x0B, "Pause"},
    {3, 0x0C, "Step"},
    {3, 0x0D, "Fast Forward *2"},
    {3, 0x0E, "Fast Forward *4"},
    {3, 0x0F, "Fast Forward *8"},
    {3, 0x10, "Rewind *2"},
    {3, 0x11, "Rewind *4"},
    {3, 0x12, "Rewind *8"},
    {3, 0x13, "Slow Forward"},
    {3, 0x14, "Slow Backward"},
    {3, 0x15, "Mute"},
    {3, 0x16, "UnMute"},
    {3, 0x17, "Zoom On"},
    {3, 0x18, "Zoom Off"},
    {3, 0x23, "Root Menu"},
    {4, 0x19, "PCB On"},
    {4, 0x1A, "PCB Off"},
    {5, 0x1B, "Power On"},
    {5, 0x1C, "Power Off"},
    {6, 0x1D, "Off"},
    {6, 0x1E, "Chapter"},
    {6, 0x1F, "Title"},
    {6, 0x20, "Disc"},
    {6, 0x21, "A-B On"},
    {6, 0x22, "A-B Off"},
};

// The row of an item code; nullptr for any code outside 1 to 11.
constexpr const StatusItemRow *FindStatusItem(int code)
{
    return code >= 1 && code <= kStatusItemCount ? &kStatusItems[code - 1] : nullptr;
}

// Position of an item's row in kStatusItems, 0 to 10.
constexpr std::size_t StatusIndex(const StatusItemRow &item)
{
    return static_cast<std::size_t>(&item - kStatusItems);
}

// What a word item shows for a value code: its row's text, else the item's `otherwise` text
// (nullptr: the label stays as it is). nullptr for number items.
constexpr const char *StatusValueText(const StatusItemRow &item, int value)
{
    if (item.isNumber)
        return nullptr;
    for (const StatusValueRow &row : kStatusValues) {
        if (row.item == item.code && row.code == value)
            return row.text;
    }
    return item.otherwise;
}

namespace status_detail
{

constexpr bool Same(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Compile-time lookups: a name that is not in the tables is a compile error (a throw in a
// constant expression), not a wrong code.
constexpr int ItemCode(const char *label)
{
    for (const StatusItemRow &row : kStatusItems) {
        if (Same(row.label, label))
            return row.code;
    }
    throw "no status item with this label";
}

constexpr int ValueCode(int item, const char *text)
{
    for (const StatusValueRow &row : kStatusValues) {
        if (row.item == item && Same(row.text, text))
            return row.code;
    }
    throw "no value with this text for this item";
}

} // namespace status_detail

// Item codes by name.
namespace status_item
{
inline constexpr int kTray = status_detail::ItemCode("Tray_Status");
inline constexpr int kDiscType = status_detail::ItemCode("Disc_Type");
inline constexpr int kPlayMode = status_detail::ItemCode("Play_Mode");
inline constexpr int kPcb = status_detail::ItemCode("PCB_Status");
inline constexpr int kPower = status_detail::ItemCode("Power_Status");
inline constexpr int kRepeat = status_detail::ItemCode("Repeat_Status");
inline constexpr int kTitle = status_detail::ItemCode("Title_Number");
inline constexpr int kChapter = status_detail::ItemCode("Chapter_Number");
inline constexpr int kHours = status_detail::ItemCode("Hours_Number");
inline constexpr int kMinutes = status_detail::ItemCode("Minutes_Number");
inline constexpr int kSeconds = status_detail::ItemCode("Seconds_Number");
} // namespace status_item

// Value codes of the word items by name, for whoever builds frames.
namespace status_value
{
namespace item = status_item;
using status_detail::ValueCode;
inline constexpr int kTrayOpen = ValueCode(item::kTray, "Open");
inline constexpr int kTrayClose = ValueCode(item::kTray, "Close");
inline constexpr int kNoDisc = ValueCode(item::kDiscType, "No Disc");
inline constexpr int kDiscRead = ValueCode(item::kDiscType, "Read");
inline constexpr int kDvd = ValueCode(item::kDiscType, "DVD");
inline constexpr int kVcd = ValueCode(item::kDiscType, "VCD");
inline constexpr int kMp3 = ValueCode(item::kDiscType, "MP3");
inline constexpr int kCdda = ValueCode(item::kDiscType, "CDDA");
inline constexpr int kJpg = ValueCode(item::kDiscType, "JPG");
inline constexpr int kNotAvailable = ValueCode(item::kPlayMode, "Function Not available");
inline constexpr int kPlay = ValueCode(item::kPlayMode, "Play");
inline constexpr int kStop = ValueCode(item::kPlayMode, "Stop");
inline constexpr int kPause = ValueCode(item::kPlayMode, "Pause");
inline constexpr int kStep = ValueCode(item::kPlayMode, "Step");
inline constexpr int kForward2 = ValueCode(item::kPlayMode, "Fast Forward *2");
inline constexpr int kForward4 = ValueCode(item::kPlayMode, "Fast Forward *4");
inline constexpr int kForward8 = ValueCode(item::kPlayMode, "Fast Forward *8");
inline constexpr int kRewind2 = ValueCode(item::kPlayMode, "Rewind *2");
inline constexpr int kRewind4 = ValueCode(item::kPlayMode, "Rewind *4");
inline constexpr int kRewind8 = ValueCode(item::kPlayMode, "Rewind *8");
inline constexpr int kSlowForward = ValueCode(item::kPlayMode, "Slow Forward");
inline constexpr int kSlowBackward = ValueCode(item::kPlayMode, "Slow Backward");
inline constexpr int kMute = ValueCode(item::kPlayMode, "Mute");
inline constexpr int kUnMute = ValueCode(item::kPlayMode, "UnMute");
inline constexpr int kZoomOn = ValueCode(item::kPlayMode, "Zoom On");
inline constexpr int kZoomOff = ValueCode(item::kPlayMode, "Zoom Off");
inline constexpr int kRootMenu = ValueCode(item::kPlayMode, "Root Menu");
inline constexpr int kPcbOn = ValueCode(item::kPcb, "PCB On");
inline constexpr int kPcbOff = ValueCode(item::kPcb, "PCB Off");
inline constexpr int kPowerOn = ValueCode(item::kPower, "Power On");
inline constexpr int kPowerOff = ValueCode(item::kPower, "Power Off");
inline constexpr int kRepeatOff = ValueCode(item::kRepeat, "Off");
inline constexpr int kRepeatChapter = ValueCode(item::kRepeat, "Chapter");
inline constexpr int kRepeatTitle = ValueCode(item::kRepeat, "Title");
inline constexpr int kRepeatDisc = ValueCode(item::kRepeat, "Disc");
inline constexpr int kAbOn = ValueCode(item::kRepeat, "A-B On");
inline constexpr int kAbOff = ValueCode(item::kRepeat, "A-B Off");
} // namespace status_value

} // namespace trevalo
